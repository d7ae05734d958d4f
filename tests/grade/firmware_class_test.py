#!/usr/bin/env python3
"""pasteurizer-sim grade on a class of Arduino IDE exports, firmware built here by avr-gcc, in one call: a
correct sketch, one that never stops the drain pump (a sketch folder with the IDE's two exports), one that
boils the product and never finishes its batch, one built for the Mega, one exported with the bootloader,
one that crashes and a file that is no firmware. Each gets its outcome, score, reason and a JUnit test case per rule; the
class ends with status 3.

Usage: firmware_class_test.py PROGRAM FIRMWARE_DIR SOURCE_DIR
"""

import csv
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

PROGRAM, FIRMWARE, SOURCE = sys.argv[1:4]
CHECKS = os.path.join(SOURCE, "examples/checks/batch.toml")
UNO_MAP = os.path.join(SOURCE, "examples/firmware/uno.toml")
LIMIT = 280  # seconds the grading may take at most


def with_bootloader(program_hex, out):
    """The IDE's "with_bootloader" export of a program: its records, a bootloader's in the Uno's boot
    section at 0x7E00, its start address record, one end record."""
    def record(address, kind, data):
        body = bytes([len(data), address >> 8, address & 0xFF, kind]) + bytes(data)
        return ":" + (body + bytes([-sum(body) & 0xFF])).hex().upper() + "\n"
    with open(program_hex, encoding="ascii") as plain:
        program = [line for line in plain.read().splitlines(keepends=True) if line.strip() != ":00000001FF"]
    bootloader = [record(address, 0, [0xA5] * 16) for address in range(0x7E00, 0x8000, 16)]
    bootloader.append(record(0, 3, [0, 0, 0x7E, 0]))
    with open(out, "w", encoding="ascii") as file:
        file.write("".join(program + bootloader) + ":00000001FF\n")


class GradeFirmwareClass(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="pasteurizer-grade-firmware-")
        folder = os.path.join(cls.folder, "class")
        os.makedirs(os.path.join(folder, "Bea"))
        shutil.copy(os.path.join(FIRMWARE, "batch.hex"), os.path.join(folder, "Alan.ino.standard.hex"))
        shutil.copy(os.path.join(FIRMWARE, "never-stops-the-pump.hex"),
                    os.path.join(folder, "Bea", "Bea.ino.standard.hex"))
        with_bootloader(os.path.join(FIRMWARE, "never-stops-the-pump.hex"),
                        os.path.join(folder, "Bea", "Bea.ino.with_bootloader.standard.hex"))
        with open(os.path.join(folder, "Bea", "Bea.ino"), "w", encoding="utf-8") as sketch:
            sketch.write("// the sketch\n")
        shutil.copy(os.path.join(FIRMWARE, "faulty.hex"), os.path.join(folder, "Cy.ino.standard.hex"))
        shutil.copy(os.path.join(FIRMWARE, "batch-mega.hex"), os.path.join(folder, "Dora.ino.mega.hex"))
        with_bootloader(os.path.join(FIRMWARE, "batch.hex"),
                        os.path.join(folder, "Eve.ino.with_bootloader.standard.hex"))
        shutil.copy(os.path.join(FIRMWARE, "crash.hex"), os.path.join(folder, "Gus.ino.standard.hex"))
        with open(os.path.join(folder, "Finn.ino.standard.hex"), "w", encoding="utf-8") as notes:
            notes.write("my notes on the lab\n")
        cls.out = os.path.join(cls.folder, "out")
        students = sorted(os.path.join(folder, name) for name in os.listdir(folder))
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
        # The Uno's map for every board: the firmware writes the Uno's port registers, which the Mega has too.
        cls.done = subprocess.run([PROGRAM, "grade", "--check", CHECKS, "--out", cls.out, "--jobs", "2",
                                   "--avr-map", UNO_MAP, "--time-limit", "120", *students], env=env,
                                  capture_output=True, text=True, timeout=LIMIT, check=False)
        with open(os.path.join(cls.out, "grades.csv"), newline="", encoding="utf-8") as file:
            cls.rows = {row["student"]: row for row in csv.DictReader(file)}
        cls.suites = {s.get("name"): s for s in ElementTree.parse(os.path.join(cls.out, "junit.xml")).getroot()}

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder)

    def test_each_export_gets_its_outcome_score_and_reason(self):
        self.assertEqual(self.done.returncode, 3, self.done.stdout + self.done.stderr)
        self.assertIn("7 graded: 3 passed, 3 failed, 1 could not be graded", self.done.stdout)
        outcomes = {name: (row["outcome"], row["score"]) for name, row in self.rows.items()}
        self.assertEqual(outcomes, {"Alan": ("passed", "100"), "Bea": ("failed", "97.9"),
                                    "Cy": ("failed", "50"), "Dora": ("passed", "100"),
                                    "Eve": ("passed", "100"), "Finn": ("error", "0"), "Gus": ("failed", "91.7")})
        # A firmware that stops is the controller's failure, not the grader's.
        self.assertRegex(self.rows["Gus"]["reason"], r"^the firmware stopped: the MCU crashed at PC 0x[0-9A-F]+ .*; "
                                                     r"\d rules failed: phases in order")
        self.assertEqual(self.rows["Bea"]["reason"], "1 rule failed: stops the pump once the tank is empty")
        self.assertRegex(self.rows["Cy"]["reason"],
                         r"^did not finish its batch within 68 s of run time \(--max-run\); \d+ rules failed: .*never boils")
        self.assertRegex(self.rows["Finn"]["reason"], r"^the run could not start: .*Finn\.ino\.standard\.hex")

    def test_each_rule_is_a_test_case_and_an_unfinished_batch_one_more(self):
        self.assertEqual(len(self.suites["Alan"].findall("testcase")), 13)
        failed = [case.get("name") for case in self.suites["Bea"].findall("testcase") if case.find("failure") is not None]
        self.assertEqual(failed, ["stops the pump once the tank is empty"])
        cases = {case.get("name"): case for case in self.suites["Cy"].findall("testcase")}
        self.assertEqual(len(cases), 14)
        self.assertIsNotNone(cases["never boils"].find("failure"))
        self.assertIsNotNone(cases["finishes its batch within 68 s"].find("failure"))
        self.assertEqual(self.suites["Cy"].get("errors"), "0")
        self.assertIsNotNone(self.suites["Finn"].find("testcase/error"))

    def test_the_board_serial_lines_and_page_of_each_student(self):
        with open(os.path.join(self.out, "results.toml"), encoding="utf-8") as results:
            text = results.read()
        self.assertIn("graded on the Arduino Mega 2560 (--avr-mcu atmega2560)", text)
        with open(os.path.join(self.out, "runs", "Alan.serial.txt"), encoding="utf-8") as serial:
            self.assertEqual(serial.read().splitlines()[-2:], ["draining", "batch done"])
        with open(os.path.join(self.out, "runs", "Alan.html"), encoding="utf-8") as page:
            html = page.read()
        self.assertIn("batch done", html)
        self.assertIn('href="Alan.vcd"', html)
        with open(os.path.join(self.out, "report.html"), encoding="utf-8") as page:
            self.assertIn('<a href="runs/Alan.html">Alan</a>', page.read())
        with open(os.path.join(self.out, "gradebook.csv"), newline="", encoding="utf-8") as file:
            grades = {row["student"]: row["grade"] for row in csv.DictReader(file)}
        self.assertEqual((grades["Alan"], grades["Bea"], grades["Finn"]), ("100", "97.9", ""))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)

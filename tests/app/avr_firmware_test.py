#!/usr/bin/env python3
"""The program headless on a simulated AVR board (--port avr), with firmware built from C sources and
an Arduino sketch during the build: a batch controller passes the batch checks and a faulty one fails
the right rule; the traces are the same for HEX and ELF, run after run and at any speed, and with the
bootloader the IDE appends; firmware that stops ends the run with its error; what a firmware does that
the bench does not wire is told once; bad files and options are refused before anything runs.

Usage: avr_firmware_test.py PROGRAM FIRMWARE_DIR SOURCE_DIR [Class.test_method...]
"""

import os
import subprocess
import sys
import tempfile
import unittest

PROGRAM, FIRMWARE, SOURCE = sys.argv[1:4]
CHECKS = os.path.join(SOURCE, "examples/checks/batch.toml")
UNO_MAP = os.path.join(SOURCE, "examples/firmware/uno.toml")
SERIAL_CHECKS = os.path.join(SOURCE, "examples/checks/serial.toml")
LIMIT = 120  # seconds a run may take at most


def firmware(name):
    return os.path.join(FIRMWARE, name)


def run(*arguments):
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    return subprocess.run([PROGRAM, "--headless", *arguments], capture_output=True, text=True, env=env,
                          timeout=LIMIT, check=False)


class Grading(unittest.TestCase):
    def grade(self, image, *more, until="batch"):
        return run("--port", "avr:" + image, "--speed", "max", "--until", until, "--check", CHECKS, *more)

    def test_the_batch_controller_passes_and_tells_its_steps_on_the_serial_line(self):
        for image in ("batch.hex", "batch.elf"):
            with self.subTest(image=image):
                ran = self.grade(firmware(image))
                self.assertEqual(ran.returncode, 0, ran.stdout + ran.stderr)
                self.assertIn("13 of 13 checks passed", ran.stdout)
                serial = [line for line in ran.stderr.splitlines() if line.startswith("serial: ")]
                # The last line comes after the tank drained: the batch's settling ticks see it.
                self.assertEqual(serial, ["serial: batch controller ready", "serial: filling", "serial: heating",
                                          "serial: chilling", "serial: draining", "serial: batch done"])
                ran = run("--port", "avr:" + firmware(image), "--speed", "max", "--until", "batch", "--check",
                          SERIAL_CHECKS)
                self.assertEqual(ran.returncode, 0, ran.stdout + ran.stderr)
                self.assertIn("says the batch is done: passed", ran.stdout)

    def test_the_mega_runs_the_same_batch_on_a_map_file(self):
        ran = self.grade(firmware("batch-mega.hex"), "--avr-mcu", "atmega2560", "--avr-map", UNO_MAP)
        self.assertEqual(ran.returncode, 0, ran.stdout + ran.stderr)

    def test_the_arduino_sketch_passes(self):
        sketch = firmware("sketch/batch_sketch.hex")
        if not os.path.exists(sketch):
            self.skipTest("arduino-mk is not installed")
        ran = self.grade(sketch)
        self.assertEqual(ran.returncode, 0, ran.stdout + ran.stderr)
        self.assertIn("serial: heating", ran.stderr)

    def test_a_controller_that_heats_past_the_limit_fails_by_rule(self):
        ran = self.grade(firmware("faulty.hex"), until="65s")  # it never finishes a batch
        self.assertEqual(ran.returncode, 3, ran.stdout + ran.stderr)
        self.assertIn("never boils: FAILED", ran.stdout)
        self.assertIn("stops heating at the high limit: FAILED", ran.stdout)


    def test_the_serial_rule_passes_on_the_line_and_fails_without_it(self):
        sketch = firmware("sketch/batch_sketch.hex")
        cases = [("batch.hex", 0), ("faulty.hex", 3)] + ([("sketch/batch_sketch.hex", 0)]
                                                        if os.path.exists(sketch) else [])
        for image, status in cases:
            with self.subTest(image=image):
                ran = run("--port", "avr:" + firmware(image), "--speed", "max", "--until", "25s",
                          "--check", SERIAL_CHECKS)
                self.assertEqual(ran.returncode, status, ran.stdout + ran.stderr)
                self.assertIn("says it is ready: passed", ran.stdout)
                self.assertIn("serial: batch done" if status == 0 else "serial: heating", ran.stderr)
                if status != 0:
                    self.assertIn("says the batch is done: FAILED", ran.stdout)
                    self.assertIn('no serial line said "batch done" within 20.00 s', ran.stdout)


class Reproducible(unittest.TestCase):
    def trace(self, image, speed, until="12s"):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "run.csv")
            ran = run("--port", "avr:" + image, "--speed", speed, "--until", until, "--record", path)
            self.assertEqual(ran.returncode, 0, ran.stderr)
            with open(path, "rb") as recorded:
                return recorded.read()

    def test_a_hex_file_with_the_bootloader_runs_as_the_one_without(self):
        # As the IDE's "with_bootloader" export: the program's records, then the bootloader's (from the
        # boot section at 0x7E00 on, past the flash's end as Debian's optiboot runs), its start address
        # record, and one end record. Where arduino-builder is installed, also the sketch it built, both
        # ways, with the setting Debian's avr-gcc needs (docs/firmware.md).
        def record(address, kind, data):
            body = bytes([len(data), address >> 8, address & 0xFF, kind]) + bytes(data)
            return ":" + (body + bytes([-sum(body) & 0xFF])).hex().upper() + "\n"
        with open(firmware("batch.hex"), encoding="ascii") as plain:
            program = [line for line in plain.read().splitlines(keepends=True) if line.strip() != ":00000001FF"]
        bootloader = [record(address, 0, [0xA5] * 16) for address in range(0x7E00, 0x8010, 16)]
        bootloader += [record(0x8010, 0, [0xFF, 0x27, 0x09, 0x94]), record(0, 3, [0, 0, 0x7E, 0])]
        with tempfile.TemporaryDirectory() as folder:
            crafted = os.path.join(folder, "batch.ino.with_bootloader.standard.hex")
            with open(crafted, "w", encoding="ascii") as out:
                out.write("".join(program + bootloader) + ":00000001FF\n")
            pairs = [(crafted, firmware("batch.hex"))]
            if os.path.exists(firmware("ide/batch_sketch.ino.hex")):
                pairs.append((firmware("ide/batch_sketch.ino.with_bootloader.hex"), firmware("ide/batch_sketch.ino.hex")))
            for both, alone in pairs:
                with self.subTest(image=os.path.basename(both)):
                    with_bootloader = self.trace(both, "max", "3s")
                    self.assertEqual(with_bootloader, self.trace(alone, "max", "3s"))
                    self.assertIn(b"serial: filling", with_bootloader, "the batch runs")

    def test_hex_and_elf_runs_and_speeds_give_the_same_trace(self):
        first = self.trace(firmware("batch.hex"), "max")
        self.assertGreater(len(first), 1000)
        self.assertEqual(self.trace(firmware("batch.elf"), "max"), first, "ELF against HEX")
        self.assertEqual(self.trace(firmware("batch.hex"), "max"), first, "a second run")
        self.assertEqual(self.trace(firmware("batch.hex"), "25"), first, "paced at 25 times real time")


class FirmwareThatStops(unittest.TestCase):
    def test_each_stop_is_the_runs_error_with_the_program_counter(self):
        cases = {
            "crash.elf": "the firmware stopped: the MCU crashed at PC 0x",
            "sleep.elf": "the firmware stopped: it went to sleep with interrupts off at PC 0x",
            "watchdog.elf": "the firmware stopped: the watchdog reset it 3 times in a row",
            "recursion.elf": "the firmware stopped: its stack overran the RAM (stack pointer 0x00",
            "wild-store.elf": "the firmware stopped: it wrote outside the RAM, to address 0xF000 (a wild pointer, "
                              "or an array written past its end) at PC 0x",
        }
        for image, message in cases.items():
            with self.subTest(image=image), tempfile.TemporaryDirectory() as folder:
                path = os.path.join(folder, "run.csv")
                ran = run("--port", "avr:" + firmware(image), "--speed", "max", "--until", "5s", "--record", path)
                self.assertEqual(ran.returncode, 2, ran.stderr)
                self.assertIn("pasteurizer-sim: Run-time error '998':\n\n" + message, ran.stderr)
                with open(path, encoding="utf-8") as recorded:
                    self.assertIn("error 998; end", recorded.read(), "the error is recorded")

    def test_an_endless_loop_is_no_error(self):
        ran = run("--port", "avr:" + firmware("busy.elf"), "--speed", "max", "--until", "3s")
        self.assertEqual(ran.returncode, 0, ran.stderr)


class WhatTheBenchDoesNotWire(unittest.TestCase):
    def test_pins_and_a_uart_the_bench_does_not_wire_are_told_once(self):
        cases = [
            ("valve-on-pin-3.hex",
             "pasteurizer-sim: the firmware drives pins 2 and 3, which are not wired (the plant's outputs are "
             "pins 4\u20137)\n"),
            ("no-serial-begin.hex",
             "pasteurizer-sim: the firmware writes to the UART with its transmitter off: Serial.begin missing?\n"),
        ]
        for image, note in cases:
            with self.subTest(image=image):
                ran = run("--port", "avr:" + firmware(image), "--speed", "max", "--until", "1.5s",
                          "--press-start", "0.3s", "--check", CHECKS)
                self.assertEqual(ran.returncode, 3, ran.stdout + ran.stderr)
                self.assertEqual(ran.stderr.count(note), 1, ran.stderr)
                self.assertIn("phases in order: FAILED at t = 1.50 s", ran.stdout)
                self.assertIn("the run ended before valve came", ran.stdout)
        self.assertNotIn("serial: ready", ran.stderr, "nothing leaves a UART whose transmitter is off")

    def test_control_characters_on_the_serial_line_are_shown_not_obeyed(self):
        ran = run("--port", "avr:" + firmware("control-characters.hex"), "--speed", "max", "--until", "1s")
        self.assertEqual(ran.returncode, 0, ran.stderr)
        serial = [line for line in ran.stderr.splitlines() if line.startswith("serial: ")]
        self.assertEqual(serial, ["serial: \\x1b]0;owned\\x07\\x1b[2Jcleared", "serial: A\\x00B"])
        self.assertNotIn("\x1b", ran.stderr)
        self.assertNotIn("\x00", ran.stderr)


class BadInput(unittest.TestCase):
    def test_bad_files_and_options_are_refused_before_the_run(self):
        with tempfile.TemporaryDirectory() as folder:
            text = os.path.join(folder, "notes.hex")
            with open(text, "w", encoding="utf-8") as notes:
                notes.write("hello\n")
            damaged = os.path.join(folder, "damaged.hex")
            with open(firmware("batch.hex"), encoding="utf-8") as good, \
                    open(damaged, "w", encoding="utf-8") as bad:
                lines = good.read().splitlines()
                lines[2] = lines[2][:-2] + ("00" if not lines[2].endswith("00") else "01")
                bad.write("\n".join(lines) + "\n")
            # Copies cut short: the HEX file without its end record, the ELF file after its header.
            cut_hex = os.path.join(folder, "cut.hex")
            with open(firmware("batch.hex"), encoding="utf-8") as good, open(cut_hex, "w", encoding="utf-8") as cut:
                cut.write("".join(good.readlines()[:-1]))
            cut_elf = os.path.join(folder, "cut.elf")
            with open(firmware("batch.elf"), "rb") as good, open(cut_elf, "wb") as cut:
                cut.write(good.read(52))
            cases = [
                (["--port", "avr:" + os.path.join(folder, "missing.hex")], 1,
                 "missing.hex: cannot read the firmware file: No such file or directory"),
                (["--port", "avr:" + text], 1, "notes.hex: not a firmware image (neither ELF nor Intel HEX)"),
                (["--port", "avr:" + sys.executable], 1, "not an AVR program"),
                (["--port", "avr:" + damaged], 1, "damaged.hex:3: wrong checksum"),
                (["--port", "avr:" + firmware("mega-sized.hex")], 1,
                 "more than the 32768 bytes of the atmega328p's flash"),
                (["--port", "avr:" + firmware("batch-mega.elf")], 1,
                 "built for another MCU (avr6, such as the atmega2560) than the atmega328p; give --avr-mcu atmega2560"),
                (["--port", "avr:" + cut_hex], 1,
                 "cut.hex: the Intel HEX file is cut short: it ends without its end-of-file record"),
                (["--port", "avr:" + cut_elf], 1,
                 "cut.elf: the ELF file is cut short or damaged: it ends at byte 52, before the end of its program "
                 "headers"),
                (["--port", "avr:" + firmware("batch-mega.hex")], 1,
                 "batch-mega.hex: the program looks built for another board, the Arduino Mega 2560: its interrupt "
                 "vector table has the atmega2560's 57 entries, not the atmega328p's 26; give --avr-mcu atmega2560"),
                (["--port", "avr:" + firmware("leonardo.hex")], 1,
                 "leonardo.hex: the program looks built for another board, the Arduino Leonardo"),
                (["--port", "avr:" + firmware("batch.hex"), "--avr-mcu", "atmega8"], 1,
                 "--avr-mcu \"atmega8\" is no microcontroller the board can be"),
                (["--port", "avr:" + firmware("batch.hex"), "--avr-map", text], 1, "notes.hex:1:"),
                (["--port", "avr:" + firmware("batch.hex"), "--avr-clock", "fast"], 2,
                 "--avr-clock takes the MCU's clock in Hz"),
                (["--port", "virtual", "--avr-mcu", "atmega2560"], 2, "--avr-mcu needs --port avr"),
                (["--port", "avr:"], 2, "--port avr takes the firmware's ELF or Intel HEX file"),
            ]
            for arguments, status, message in cases:
                with self.subTest(arguments=arguments):
                    record = os.path.join(folder, "run.csv")
                    ran = run(*arguments, "--until", "1s", "--record", record)
                    self.assertEqual(ran.returncode, status, ran.stderr)
                    self.assertIn(message, ran.stderr)
                    self.assertNotIn("serial:", ran.stderr)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1] + sys.argv[4:], verbosity=2)

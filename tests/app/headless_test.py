#!/usr/bin/env python3
"""The program run headless as a child process, with no display: the checks' report on standard output,
the JUnit XML read by a standard XML parser, the exit statuses, a bad rule file, a termination signal
that ends the run with its report and the shutdown's write, and the instructor's fault scenarios of
examples/faults/ graded by the check files beside them.

Usage: headless_test.py PROGRAM FAKE_PARPORT SOURCE_DIR [Class.test_method...]
"""

import os
import re
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import xml.etree.ElementTree as ElementTree

PROGRAM, FAKE_PARPORT, SOURCE = sys.argv[1:4]
CHECKS = os.path.join(SOURCE, "examples/checks/batch.toml")
GOLDEN = os.path.join(SOURCE, "tests/app/golden")
PLANTS = os.path.join(SOURCE, "examples/plants")
CONTROLLERS = os.path.join(SOURCE, "examples/controllers")
FAULTS = os.path.join(SOURCE, "examples/faults")
LIMIT = 60  # seconds a run may take at most


def environment(folder, fake_port=False):
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
    if fake_port:
        env["LD_PRELOAD"] = FAKE_PARPORT
        env["FAKE_PARPORT_LOG"] = os.path.join(folder, "port")
        env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0"
    return env


def port_requests(folder):
    try:
        with open(os.path.join(folder, "port"), encoding="utf-8") as log:
            return log.read().splitlines()
    except FileNotFoundError:
        return []


class Headless(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="pasteurizer-headless-")

    def run_program(self, *arguments, fake_port=False, given=None):
        return subprocess.run([PROGRAM, "--headless", *arguments], env=environment(self.folder, fake_port),
                              capture_output=True, text=True, timeout=LIMIT, check=False, input=given)

    def report(self):
        return ElementTree.parse(os.path.join(self.folder, "out.xml")).getroot()

    def test_a_good_batch_passes_every_check_with_status_0(self):
        done = self.run_program("--port", "virtual", "--speed", "max", "--until", "batch", "--check", CHECKS,
                                "--report", os.path.join(self.folder, "out.xml"),
                                "--record", os.path.join(self.folder, "out.vcd"))
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertIn("13 of 13 checks passed", done.stdout)
        cases = self.report().findall("./testsuite/testcase")
        self.assertEqual(len(cases), 13)
        self.assertIn("never boils", [case.get("name") for case in cases])
        self.assertEqual(self.report().findall(".//failure"), [])
        with open(os.path.join(self.folder, "out.vcd"), encoding="utf-8") as vcd:
            self.assertIn("$enddefinitions", vcd.read())

    def test_a_script_that_boils_fails_never_boils_with_status_3(self):
        script = os.path.join(SOURCE, "examples/controllers/forgets-to-stop-heating.toml")
        done = self.run_program("--port", "virtual:script:" + script, "--speed", "max", "--until", "batch",
                                "--check", CHECKS, "--report", os.path.join(self.folder, "out.xml"))
        self.assertEqual(done.returncode, 3, done.stdout + done.stderr)
        self.assertIn("never boils: FAILED at t = ", done.stdout)
        failed = {case.get("name"): case.find("failure") for case in self.report().iter("testcase")}
        self.assertIsNotNone(failed["never boils"])
        self.assertRegex(failed["never boils"].get("message"), r"failed at t = [0-9.]+ s \(tick [0-9]+\)")
        self.assertIn("boiling=1", failed["never boils"].text)
        self.assertIsNone(failed["never the valve and the pump together"])

    def test_a_bad_rule_file_ends_with_status_2_before_the_port_is_touched(self):
        rules = os.path.join(self.folder, "bad.toml")
        with open(rules, "w", encoding="utf-8") as bad:
            bad.write('[[check]]\nname = "fill"\nnever = "valve && overflow"\n')
        done = self.run_program("--port", "ppdev", "--check", rules, fake_port=True)
        self.assertEqual(done.returncode, 2)
        self.assertIn(rules + ":3: check \"fill\": unknown signal \"overflow\"", done.stderr)
        self.assertEqual(port_requests(self.folder), [], "nothing reached the port")

    def test_speed_is_refused_for_a_controller_in_real_time(self):
        done = self.run_program("--port", "ppdev", "--speed", "max", fake_port=True)
        self.assertEqual(done.returncode, 2)
        self.assertIn("runs in real time", done.stderr)
        self.assertEqual(port_requests(self.folder), [])

    def test_a_termination_signal_ends_the_run_with_the_report_and_the_shutdown(self):
        child = subprocess.Popen([PROGRAM, "--headless", "--port", "ppdev", "--check", CHECKS],
                                 env=environment(self.folder, fake_port=True), stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, text=True)
        deadline = time.monotonic() + LIMIT
        while "PPRSTATUS 120" not in port_requests(self.folder) and time.monotonic() < deadline:
            time.sleep(0.02)
        child.send_signal(signal.SIGTERM)
        out, err = child.communicate(timeout=LIMIT)
        self.assertEqual(child.returncode, 3, out + err)  # the batch never came: eventually failed
        self.assertIn("fills to the level sensor: FAILED", out)
        requests = port_requests(self.folder)
        self.assertIn("PPWDATA 0", requests)
        self.assertEqual(requests[requests.index("PPWDATA 0"):], ["PPWDATA 0", "PPGETMODES", "PPRELEASE", "close"])


    def help_mentions(self, text):
        return text in subprocess.run([PROGRAM, "--help"], env=environment(self.folder), capture_output=True,
                                      text=True, check=False).stdout

    def test_a_termination_signal_ends_a_board_slow_to_simulate_within_a_second(self):
        if not self.help_mentions("avr:FILE"):
            self.skipTest("the simulated board is not built")
        # Firmware that only loops (rjmp .-2), on an MCU clocked at 100 MHz: tens of milliseconds of the
        # PC's time per scan tick, and seconds per 30 s of the run's time.
        firmware = self.write("loop.hex", ":02000000FFCF30\n:00000001FF\n")
        recording = os.path.join(self.folder, "loop.csv")
        child = subprocess.Popen([PROGRAM, "--headless", "--port", "avr:" + firmware, "--avr-clock", "100000000",
                                  "--speed", "max", "--record", recording],
                                 env=environment(self.folder), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                 text=True)
        # The trace grows as the run goes: the run is well inside its first 30 s of run time.
        deadline = time.monotonic() + LIMIT
        while (not os.path.exists(recording) or os.path.getsize(recording) < 2000) and time.monotonic() < deadline:
            self.assertIsNone(child.poll(), child.stderr.read() if child.poll() is not None else "")
            time.sleep(0.02)
        signalled = time.monotonic()
        child.send_signal(signal.SIGTERM)
        out, err = child.communicate(timeout=LIMIT)
        took = time.monotonic() - signalled
        self.assertEqual(child.returncode, 0, out + err)
        self.assertLess(took, 5, "the run ends within a second of the signal, and the program soon after")

    def test_what_is_not_a_regular_file_is_refused_at_once(self):
        fifo = os.path.join(self.folder, "fifo")
        os.mkfifo(fifo)  # nobody ever writes it
        # option and file, the exit status, what the refusal says
        cases = [(["--check", fifo], 2, fifo + ": cannot read the check file: it is a named pipe, not a regular file")]
        if self.help_mentions("avr:FILE"):
            cases.append((["--port", "avr:" + fifo], 1,
                          fifo + ": cannot read the firmware file: it is a named pipe, not a regular file"))
        if self.help_mentions("--lab-password-file"):
            for path, kind in ((fifo, "a named pipe"), ("/dev/zero", "a device")):
                cases.append((["--port", "virtual", "--lab", "mqtt://127.0.0.1", "--bench", "b1", "--lab-password-file",
                               path], 2, f"--lab-password-file {path}: cannot read it: it is {kind}, not a regular file"))
        for arguments, status, says in cases:
            with self.subTest(" ".join(arguments)):
                done = subprocess.run([PROGRAM, "--headless", "--no-defaults", *arguments], env=environment(self.folder),
                                      capture_output=True, text=True, timeout=10, check=False)
                self.assertEqual(done.returncode, status, done.stderr)
                self.assertIn(says, done.stderr)

    def test_a_run_paced_faster_than_the_pc_goes_as_fast_as_it_can_says_so_once_and_still_ends(self):
        child = subprocess.Popen([PROGRAM, "--headless", "--port", "virtual", "--speed", "1e9", "--record",
                                  os.path.join(self.folder, "fast.csv")],
                                 env=environment(self.folder), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                 text=True)
        told = child.stderr.readline()  # written once the run has gone at its own pace for a while
        self.assertRegex(told, r"^run: this PC ticks the run only about \d+ times faster than real time, "
                               r"not the 1000000000 asked for; it runs as fast as it can$")
        child.send_signal(signal.SIGTERM)  # taken between two turns, not after a day of the run's time
        out, err = child.communicate(timeout=LIMIT)
        child.stderr.close()
        child.stdout.close()
        self.assertEqual(child.returncode, 0, out + err)
        self.assertNotIn("run: this PC", err)  # once
        with open(os.path.join(self.folder, "fast.csv"), encoding="utf-8") as trace:
            rows = trace.read().splitlines()
        ticks = [int(row.split(",")[1]) for row in rows[1:] if row.split(",")[1].isdigit()]
        self.assertEqual(sorted(set(ticks)), list(range(min(ticks), max(ticks) + 1)))  # no tick lost

    def test_each_fault_scenario_is_graded_by_its_check_file(self):
        # scenario, --until, the verdict of each rule as the report prints it, the fault in the recording
        scenarios = [
            ("level_sensor_never_comes", "20s", {"never overfills": "FAILED",
                                                 "gives up filling within 5 s": "FAILED"}, "fault d3 stuck0"),
            ("limit_switch_stuck", "30s", {"heater never on for more than 15 s": "FAILED",
                                           "never boils": "FAILED"}, "fault d2 stuck0"),
            ("chiller_does_not_start", "40s", {"chills within 20 s of the high limit": "FAILED",
                                               "never drains a hot batch": "passed"}, "fault chiller stuck off"),
        ]
        for name, until, verdicts, event in scenarios:
            with self.subTest(name):
                recording = os.path.join(self.folder, name + ".csv")
                done = self.run_program("--port", "virtual", "--speed", "max", "--until", until,
                                        "--faults", os.path.join(FAULTS, name + ".toml"),
                                        "--check", os.path.join(FAULTS, name + ".checks.toml"), "--record", recording)
                self.assertEqual(done.returncode, 3, done.stdout + done.stderr)
                for rule, verdict in verdicts.items():
                    self.assertIn(f"  {rule}: {verdict}", done.stdout)
                with open(recording, encoding="utf-8") as csv:
                    text = csv.read()
                self.assertIn(event, text)
                # The last row is the shutdown: 0 written, and 0 on the wires whatever the fault held.
                header, last = [row.split(",") for row in (text.splitlines()[0], text.splitlines()[-1])]
                shutdown = dict(zip(header, last))
                self.assertEqual((shutdown["data"], shutdown["wire_data"]), ("0", "0"), last)
                self.assertTrue(shutdown["writes"].endswith("=0"), last)
                self.assertIn("end", shutdown["events"])

    def test_a_fault_armed_on_a_condition_applies_where_it_holds_and_a_bad_one_starts_nothing(self):
        recording = os.path.join(self.folder, "fill.csv")
        done = self.run_program("--port", "virtual", "--speed", "max", "--until", "20s", "--fault",
                                "d3=stuck0@when:level >= 10", "--check",
                                os.path.join(FAULTS, "level_sensor_never_comes.checks.toml"), "--record", recording)
        self.assertEqual(done.returncode, 3, done.stdout + done.stderr)
        self.assertIn("  never overfills: FAILED", done.stdout)
        with open(recording, encoding="utf-8") as csv:
            rows = [row.split(",") for row in csv.read().splitlines()]
        level = rows[0].index("level")
        fault_rows = [row for row in rows if "fault d3 stuck0" in ",".join(row)]
        self.assertEqual(len(fault_rows), 1)
        self.assertEqual(fault_rows[0][level], "10", "the fault's row at the level of its condition")

        done = self.run_program("--port", "ppdev", "--fault", "d3=stuck0@when:lvl >= 10", fake_port=True)
        self.assertEqual(done.returncode, 2)
        self.assertIn("--fault d3=stuck0@when:lvl >= 10: the condition after @when: unknown signal \"lvl\"",
                      done.stderr)
        self.assertEqual(port_requests(self.folder), [], "nothing reached the port")

        scenario = os.path.join(self.folder, "bad.toml")
        with open(scenario, "w", encoding="utf-8") as bad:
            bad.write('[[fault]]\nline = "d3"\nkind = "stuck0"\nwhen = "level >="\n')
        done = self.run_program("--port", "ppdev", "--faults", scenario, fake_port=True)
        self.assertEqual(done.returncode, 2)
        self.assertIn(f"--faults: {scenario}:4: when: the expression ends too early", done.stderr)
        self.assertEqual(port_requests(self.folder), [], "nothing reached the port")

    def test_faults_from_standard_input_are_armed_and_a_bad_one_starts_nothing(self):
        # Out of sight of ps: the faults come through a pipe, one a line as --fault takes them.
        recording = os.path.join(self.folder, "piped.csv")
        done = self.run_program("--port", "virtual", "--speed", "max", "--until", "20s", "--fault-file", "-",
                                "--check", os.path.join(FAULTS, "level_sensor_never_comes.checks.toml"),
                                "--record", recording, given="# the level sensor fails half way\n\n"
                                                             "d3=stuck0@when:level >= 10\n")
        self.assertEqual(done.returncode, 3, done.stdout + done.stderr)
        self.assertIn("  never overfills: FAILED", done.stdout)
        with open(recording, encoding="utf-8") as csv:
            self.assertIn("fault d3 stuck0", csv.read())
        for given, says in (("d3=stuck0\nd9=stuck0\n", 'standard input:2: d9=stuck0: no line "d9"'),
                            ("# nothing yet\n", "standard input: no fault in it")):
            with self.subTest(says):
                done = self.run_program("--port", "ppdev", "--fault-file", "-", fake_port=True, given=given)
                self.assertEqual(done.returncode, 2, done.stderr)
                self.assertTrue(done.stderr.startswith("pasteurizer-sim: --fault-file: " + says), done.stderr)
                self.assertRegex(done.stderr, r"^[^\n]*\nHow to write a fault list: /.*/docs/faults.md\n$")
                self.assertEqual(port_requests(self.folder), [], "nothing reached the port")

    def write(self, name, text):
        path = os.path.join(self.folder, name)
        with open(path, "w", encoding="utf-8") as file:
            file.write(text)
        return path

    def test_files_that_would_run_without_a_word_are_refused_before_the_port_is_touched(self):
        # option, file name, text, what the refusal says, the guide it points to
        cases = [
            ("--faults", "empty.toml", "", "empty.toml:1: no [[fault]] table", "faults.md"),
            ("--faults", "comments.toml", "# faults to come\n", "comments.toml:1: no [[fault]] table", "faults.md"),
            ("--faults", "at-once.toml", '[[fault]]\nline = "d3"\nkind = "stuck0"\nwhen = ""\n',
             'at-once.toml:4: "when" is empty', "faults.md"),
            ("--check", "nan.toml", '[[check]]\nname = "fills"\neventually = "0/0"\n',
             'nan.toml:3: check "fills": "0/0" divides by zero or gives no number', "grading.md"),
            ("--check", "unnamed.toml", '[[check]]\nname = ""\nnever = "pump"\n',
             "unnamed.toml:2: a check needs a name that is not empty", "grading.md"),
            ("--check", "large.toml", '[[check]]\nname = "a"\nnever = "pump"\n' + "#" * 1_000_001 + "\n",
             "large.toml: cannot read the check file: it is larger than 1 MB", "grading.md"),
        ]
        for option, name, text, says, guide in cases:
            with self.subTest(name):
                path = self.write(name, text)
                done = self.run_program("--port", "ppdev", option, path, fake_port=True)
                self.assertEqual(done.returncode, 2, done.stderr)
                self.assertIn(path.replace(name, says), done.stderr)
                self.assertRegex(done.stderr, r"\nHow to write a [a-z ]+: /.*/docs/" + guide + "\n$")
                self.assertEqual(port_requests(self.folder), [], "nothing reached the port")
        done = self.run_program("--port", "ppdev", "--check", self.folder, fake_port=True)
        self.assertEqual(done.returncode, 2)
        self.assertIn(self.folder + ": cannot read the check file: Is a directory", done.stderr)

    def test_a_batch_that_never_ends_stops_at_the_cap_with_status_3_when_a_rule_failed_else_4(self):
        idle = self.write("idle.toml", '[[state]]\nname = "idle"\n')  # never opens the valve
        recording = os.path.join(self.folder, "idle.csv")
        report = os.path.join(self.folder, "out.xml")
        # "batch finished within 60 s" failed at 60 s, long before the cap: a failed run, as CI keys on it.
        done = self.run_program("--port", "virtual:script:" + idle, "--speed", "max", "--until", "batch",
                                "--check", CHECKS, "--record", recording, "--report", report)
        self.assertEqual(done.returncode, 3, done.stdout + done.stderr)
        self.assertIn("the run reached --max-run (600.00 s of run time) before its end came", done.stderr)
        self.assertIn("fills to the level sensor: FAILED", done.stdout)
        self.assertIn("batch finished within 60 s: FAILED at t = 60.06 s", done.stdout)
        self.assertEqual([p.get("value") for p in self.report().iter("property") if p.get("name") == "max_run_reached"],
                         ["600.000"])
        with open(recording, encoding="utf-8") as csv:
            last = csv.read().splitlines()[-1]
        self.assertTrue(last.startswith("600.000,10000,"), last)

        # Nothing failed before the cap: a rule still waiting then fails in the report, the status says the cap.
        waiting = self.write("waiting.toml", '[[check]]\nname = "fills"\neventually = "d3"\n')
        done = self.run_program("--port", "virtual:script:" + idle, "--speed", "max", "--until", "batch",
                                "--check", waiting, "--max-run", "30s")
        self.assertEqual(done.returncode, 4, done.stdout + done.stderr)
        self.assertIn("fills: FAILED at t = 30.00 s (tick 500): the run ended before d3 held", done.stdout)
        done = self.run_program("--port", "virtual:script:" + idle, "--speed", "max", "--until", "batch",
                                "--max-run", "30s")
        self.assertEqual(done.returncode, 4, done.stderr)
        self.assertIn("(30.00 s of run time)", done.stderr)
        done = self.run_program("--port", "virtual", "--until", "batch", "--until", "20s")
        self.assertEqual(done.returncode, 2)
        self.assertIn("--until is given 2 times: give it once", done.stderr)

    def test_a_report_that_cannot_be_written_is_found_before_the_port_is_touched(self):
        report = os.path.join(self.folder, "no", "such", "folder", "out.xml")
        done = self.run_program("--port", "ppdev", "--check", CHECKS, "--report", report, fake_port=True)
        self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
        self.assertIn(report + ": cannot write the report: No such file or directory", done.stderr)
        self.assertEqual(port_requests(self.folder), [], "nothing reached the port")
        self.assertEqual(done.stdout, "", "no run, no checks' report")

        kept = self.write("kept.xml", "<earlier/>")
        done = self.run_program("--port", "ppdev", "--check", CHECKS, "--report", kept, "--until", "0s",
                                fake_port=True)
        self.assertNotEqual(done.returncode, 1, done.stderr)
        with open(kept, encoding="utf-8") as xml:
            self.assertIn("<testsuites", xml.read(), "the report replaces the earlier file at the end")

    def test_a_recording_that_fails_mid_run_ends_with_status_5(self):
        full = os.path.join(self.folder, "full.csv")
        os.symlink("/dev/full", full)  # a disk that is full
        done = self.run_program("--port", "virtual", "--speed", "max", "--until", "batch", "--record", full)
        self.assertEqual(done.returncode, 5, done.stdout + done.stderr)
        self.assertIn("the recording stopped: cannot write", done.stderr)


    def recorded(self, name, *arguments, until="batch"):
        path = os.path.join(self.folder, name)
        done = self.run_program("--port", "virtual", "--speed", "max", "--until", until, "--record", path,
                                *arguments)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        with open(path, "rb") as trace:
            return done, trace.read()

    def test_the_benchs_own_plant_records_a_batch_byte_for_byte_as_it_always_did(self):
        scenario = os.path.join(FAULTS, "level_sensor_never_comes.toml")
        for name, until, arguments in (("batch.vcd", "batch", ()), ("batch.csv", "batch", ()),
                                       ("level_sensor_never_comes.vcd", "20s", ("--faults", scenario))):
            _, trace = self.recorded(name, *arguments, until=until)
            with open(os.path.join(GOLDEN, name), "rb") as golden:
                expected = golden.read()
            # The program's version is the one thing a trace of the same batch may change.
            version = re.compile(rb"^\$version [^\n]*\$end$", re.MULTILINE)
            self.assertEqual(version.sub(b"", trace), version.sub(b"", expected), name)

    def test_a_variant_is_told_on_standard_error_in_the_recording_and_in_the_report(self):
        plant = os.path.join(PLANTS, "class.toml")
        report = os.path.join(self.folder, "out.xml")
        done, trace = self.recorded("variant.vcd", "--plant", plant, "--variant", "Ada Lovelace",
                                    "--check", CHECKS, "--report", report)
        told = f'{plant}, variant "Ada Lovelace": fill '
        self.assertIn("pasteurizer-sim: plant " + told, done.stderr)
        self.assertIn("  plant: " + told, done.stdout)
        self.assertIn(b"$comment\n  plant: " + told.encode(), trace)
        prop = self.report().find("./testsuite/properties/property[@name='plant']")
        self.assertTrue(prop.get("value").startswith(told))
        again, _ = self.recorded("again.vcd", "--plant", plant, "--variant", "Ada Lovelace")
        self.assertEqual(again.stderr, done.stderr, "the same seed, the same plant")

    def test_the_timing_controller_passes_on_the_benchs_own_plant_and_fails_on_a_variant(self):
        timing = "virtual:script:" + os.path.join(CONTROLLERS, "times-the-batch.toml")
        common = ("--port", timing, "--speed", "max", "--check", CHECKS)
        self.assertEqual(self.run_program(*common, "--until", "batch").returncode, 0)
        # A batch the controller does not finish has no end of its own: the run ends at 60 s.
        done = self.run_program(*common, "--until", "60s", "--variant", "Ada Lovelace")
        self.assertEqual(done.returncode, 3, done.stdout + done.stderr)
        self.assertIn("FAILED", done.stdout)

    def test_a_bad_plant_file_or_seed_starts_nothing(self):
        bad = os.path.join(self.folder, "hot.toml")
        with open(bad, "w", encoding="utf-8") as plant:
            plant.write("# too hot\n\nheating_per_tick = 90\n")
        done = self.run_program("--port", "ppdev", "--plant", bad, fake_port=True)
        self.assertEqual(done.returncode, 2)
        self.assertIn(f'--plant {bad}:3: "heating_per_tick" takes a number from 0.01 to 50', done.stderr)
        self.assertEqual(port_requests(self.folder), [], "nothing reached the port")
        done = self.run_program("--port", "ppdev", "--variant", "", fake_port=True)
        self.assertEqual(done.returncode, 2)
        self.assertIn("--variant takes a seed", done.stderr)
        self.assertEqual(port_requests(self.folder), [], "nothing reached the port")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1] + sys.argv[4:], verbosity=2)

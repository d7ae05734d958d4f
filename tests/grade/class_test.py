#!/usr/bin/env python3
"""pasteurizer-sim grade on a class of six, as an instructor runs it: a good controller, a faulty one, a
script with a mistake, one that never finishes its batch, a file that is not a controller and a controller
that times its batch (in a folder). Each gets its row and reason in grades.csv (read back by Python's csv
module), report.html (checked by tidy) and junit.xml; the exit status says the class did not all pass; the
shards of the class, merged, give the same reports as the class graded at once. Names from a zip made on
Windows (not UTF-8) are graded and keep the reports well-formed, and a runs' folder the grader cannot write
is the grader's failure, not the students'.

Usage: class_test.py PROGRAM SOURCE_DIR TIDY
"""

import csv
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

PROGRAM, SOURCE, TIDY = sys.argv[1:4]
CHECKS = os.path.join(SOURCE, "examples/checks/batch.toml")
FIXTURES = os.path.join(SOURCE, "tests/grade/class")
LIMIT = 280  # seconds a whole grading may take at most


def environment():
    return {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}


def grade(*arguments):
    return subprocess.run([PROGRAM, "grade", *arguments], env=environment(), capture_output=True,
                          encoding="utf-8", errors="surrogateescape", timeout=LIMIT, check=False)


def make_class(folder):
    """The six submissions, in a folder of their own; their paths."""
    shutil.copy(os.path.join(SOURCE, "examples/controllers/batch.toml"), os.path.join(folder, "good.toml"))
    shutil.copy(os.path.join(SOURCE, "examples/controllers/forgets-to-stop-heating.toml"),
                os.path.join(folder, "faulty.toml"))
    for name in ("broken.toml", "hangs.toml", "notes.txt"):
        shutil.copy(os.path.join(FIXTURES, name), folder)
    shutil.copytree(os.path.join(FIXTURES, "timing"), os.path.join(folder, "timing"))
    return [os.path.join(folder, name)
            for name in ("good.toml", "faulty.toml", "broken.toml", "hangs.toml", "notes.txt", "timing")]


def rows_of(out):
    with open(os.path.join(out, "grades.csv"), newline="", encoding="utf-8") as file:
        return {row["student"]: row for row in csv.DictReader(file)}


def read(path):
    with open(path, "rb") as file:
        return file.read()


class GradeClass(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="pasteurizer-grade-")
        os.mkdir(os.path.join(cls.folder, "class"))
        cls.students = make_class(os.path.join(cls.folder, "class"))
        cls.out = os.path.join(cls.folder, "out")
        cls.done = grade("--check", CHECKS, "--out", cls.out, "--jobs", "2", "--time-limit", "100", *cls.students)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder)

    def test_each_student_gets_the_row_and_reason_of_their_run(self):
        self.assertEqual(self.done.returncode, 3, self.done.stderr)
        self.assertIn("6 graded: 2 passed, 2 failed, 2 could not be graded", self.done.stdout,
                      read(os.path.join(self.out, "grades.csv")).decode("utf-8"))
        with open(os.path.join(self.out, "grades.csv"), newline="", encoding="utf-8") as file:
            self.assertEqual(next(csv.reader(file)), ["student", "outcome", "passed", "failed", "score", "reason"])
        rows = rows_of(self.out)
        self.assertEqual(sorted(rows), ["broken", "faulty", "good", "hangs", "notes", "timing"])
        expected = {
            "good": ("passed", "13", "0", "100", ""),
            "timing": ("passed", "13", "0", "100", ""),
            # Never boils weighs 20 of the 48: a controller that boils the product cannot score well.
            "faulty": ("failed", "11", "2", "56.3",
                       "2 rules failed: stops heating at the high limit; never boils"),
        }
        for student, (outcome, passed, failed, score, reason) in expected.items():
            row = rows[student]
            self.assertEqual((row["outcome"], row["passed"], row["failed"], row["score"], row["reason"]),
                             (outcome, passed, failed, score, reason), student)
        self.assertEqual(rows["broken"]["outcome"], "error")
        self.assertRegex(rows["broken"]["reason"], r"broken\.toml:\d+: .*filing")
        # At full speed a controller that never finishes reaches the run's cap long before the time limit: it
        # failed, each rule judged on what happened until then, and its score is its rules' weights.
        self.assertEqual(rows["hangs"]["reason"], "did not finish its batch within 600 s of run time (--max-run); "
                                                  "4 rules failed: phases in order; fills to the level sensor; "
                                                  "heats to the high limit; batch finished within 60 s")
        self.assertEqual((rows["hangs"]["outcome"], rows["hangs"]["score"]), ("failed", "91.7"))
        self.assertEqual(rows["notes"]["reason"], "not a controller: a submission is a controller script (.toml), "
                                                  "a firmware image (.hex, .elf), or a folder holding one")
        for student in ("broken", "notes"):
            row = rows[student]
            self.assertEqual((row["outcome"], row["passed"], row["failed"], row["score"]), ("error", "0", "0", "0"),
                             student)

    def test_the_html_report_is_valid_self_contained_and_links_each_trace(self):
        page = os.path.join(self.out, "report.html")
        tidy = subprocess.run([TIDY, "-errors", "-q", page], capture_output=True, text=True, check=False)
        self.assertEqual(tidy.returncode, 0, tidy.stdout + tidy.stderr)
        self.assertEqual(tidy.stderr + tidy.stdout, "")
        html = read(page).decode("utf-8")
        self.assertEqual(html.count("src=\"data:image/png;base64,iVBORw0KGgo"), 4,
                         "a picture for every run that ran: good, faulty, timing and the one stopped at its limit")
        self.assertNotIn("src=\"runs/", html)
        for student in ("good", "faulty", "timing", "hangs"):
            self.assertIn(f"<a href=\"runs/{student}.vcd\">trace</a>", html)
            self.assertGreater(os.path.getsize(os.path.join(self.out, "runs", f"{student}.vcd")), 0)
        self.assertIn("56.3", html)
        # Each student's own page, linked from the class's, is valid on its own and names files beside it.
        for student in ("good", "faulty", "hangs", "notes"):
            self.assertIn(f'<a href="runs/{student}.html">{student}</a>', html)
            tidy = subprocess.run([TIDY, "-errors", "-q", os.path.join(self.out, "runs", f"{student}.html")],
                                  capture_output=True, text=True, check=False)
            self.assertEqual((tidy.returncode, tidy.stderr + tidy.stdout), (0, ""), student)
        faulty = read(os.path.join(self.out, "runs", "faulty.html")).decode("utf-8")
        self.assertIn('src="faulty.png"', faulty)
        self.assertIn("✗ failed at t = 9.72 s (tick 162): boiling holds", faulty)

    def test_the_junit_report_has_a_suite_per_student(self):
        suites = {s.get("name"): s for s in ElementTree.parse(os.path.join(self.out, "junit.xml")).getroot()}
        self.assertEqual(sorted(suites), ["broken", "faulty", "good", "hangs", "notes", "timing"])
        self.assertEqual(suites["faulty"].get("failures"), "2")
        self.assertEqual(len(suites["good"].findall("testcase")), 13)
        hangs = {case.get("name"): case for case in suites["hangs"].findall("testcase")}
        self.assertEqual(len(hangs), 14, "a test case per rule, and the batch's own")
        self.assertIsNotNone(hangs["finishes its batch within 600 s"].find("failure"))
        self.assertIsNotNone(hangs["fills to the level sensor"].find("failure"))
        self.assertEqual(suites["hangs"].get("errors"), "0")
        self.assertEqual(suites["notes"].find("testcase/error").get("message")[:16], "not a controller")

    def test_shards_merged_give_the_report_of_the_whole_class(self):
        shards = []
        for k in (1, 2, 3):
            shard = os.path.join(self.folder, f"shard{k}")
            done = grade("--check", CHECKS, "--out", shard, "--time-limit", "100", "--shard", f"{k}/3",
                         *reversed(self.students))
            self.assertIn(done.returncode, (0, 3), done.stderr)
            shards.append(shard)
        self.assertEqual(len(rows_of(shards[0])), 2)
        merged = os.path.join(self.folder, "merged")
        done = grade("--merge", "--out", merged, shards[2], shards[0], shards[1])
        self.assertEqual(done.returncode, 3, done.stderr)
        for name in ("grades.csv", "junit.xml", "results.toml", "runs/good.png", "runs/faulty.vcd"):
            self.assertEqual(read(os.path.join(merged, name)), read(os.path.join(self.out, name)), name)
        # The picture of the run stopped at its limit shows how far it got, which differs from one grading
        # to the next; everything else in the page is the same.
        hangs = re.compile(rb'(alt="the run of hangs" src="data:image/png;base64,)[^"]*"')
        self.assertEqual(hangs.sub(rb"\1", read(os.path.join(merged, "report.html"))),
                         hangs.sub(rb"\1", read(os.path.join(self.out, "report.html"))))
        self.assertTrue(os.path.exists(os.path.join(merged, "runs", "good.vcd")))
        missing = grade("--merge", "--out", os.path.join(self.folder, "half"), shards[0], shards[2])
        self.assertEqual(missing.returncode, 1)
        self.assertIn("shards missing of 3: 2", missing.stderr)

    def test_a_class_that_all_passes_ends_with_0(self):
        done = grade("--check", CHECKS, "--out", os.path.join(self.folder, "good"), self.students[0])
        self.assertEqual(done.returncode, 0, done.stderr)

    def test_a_class_that_cannot_be_graded_ends_with_1_and_says_why(self):
        bad_checks = os.path.join(self.folder, "bad.toml")
        with open(bad_checks, "w", encoding="utf-8") as file:
            file.write("[[check]]\nname = \"a\"\nnever = \"overflow\"\n")
        blocker = os.path.join(self.folder, "a-file")
        with open(blocker, "w", encoding="utf-8") as file:
            file.write("")
        cases = [
            (["--check", bad_checks, "--out", os.path.join(self.folder, "x"), self.students[0]],
             "bad.toml:3: check \"a\": unknown signal \"overflow\""),
            (["--check", CHECKS, "--out", os.path.join(self.folder, "x")], "no submissions"),
            (["--check", CHECKS, "--out", os.path.join(blocker, "out"), self.students[0]],
             "cannot write the report's folder"),
            (["--check", CHECKS, "--jobs", "0", "--out", "x", self.students[0]], "--jobs takes"),
            (["--check", CHECKS, "--plant", bad_checks, "--out", os.path.join(self.folder, "x"), self.students[0]],
             "grade: --plant " + bad_checks + ":1:"),
            (["--check", CHECKS, "--avr-map", blocker, "--out", os.path.join(self.folder, "x"), self.students[0]],
             "grade: --avr-map " + blocker),
        ]
        for arguments, message in cases:
            done = grade(*arguments)
            self.assertEqual(done.returncode, 1, arguments)
            self.assertIn(message, done.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.folder, "x", "report.html")))

    def test_names_that_are_not_utf8_are_graded_and_every_report_stays_well_formed(self):
        # A class unpacked from a zip made on Windows: Latin-1 bytes in the names.
        folder = os.fsencode(os.path.join(self.folder, "latin1"))
        os.makedirs(os.path.join(folder, b"two"))
        shutil.copy(os.path.join(SOURCE, "examples/controllers/batch.toml"), os.path.join(folder, b"caf\xe9.toml"))
        for name in (b"a\xff.toml", b"b\xfe.toml"):
            shutil.copy(os.path.join(FIXTURES, "broken.toml"), os.path.join(folder, b"two", name))
        out = os.path.join(self.folder, "latin1-out")
        done = grade("--check", CHECKS, "--out", out, os.path.join(folder, b"caf\xe9.toml"), os.path.join(folder, b"two"))
        self.assertEqual(done.returncode, 3, done.stderr)
        rows = rows_of(out)
        self.assertEqual(rows["caf\ufffd"]["outcome"], "passed", rows["caf\ufffd"]["reason"])
        self.assertEqual(rows["two"]["reason"],
                         "the folder holds 2 controllers (a\ufffd.toml, b\ufffd.toml): it should hold one")
        suites = ElementTree.parse(os.path.join(out, "junit.xml")).getroot()  # well-formed, or it raises
        self.assertEqual(sorted(suite.get("name") for suite in suites), ["caf\ufffd", "two"])
        read(os.path.join(out, "report.html")).decode("utf-8")  # UTF-8 throughout, or it raises

    def test_a_runs_folder_the_grader_cannot_write_is_its_own_failure(self):
        folder = tempfile.mkdtemp(prefix="pasteurizer-grade-read-only-")
        try:
            os.chmod(folder, 0o755)
            out = os.path.join(folder, "out")
            os.makedirs(os.path.join(out, "runs"))
            student = shutil.copy(os.path.join(SOURCE, "examples/controllers/batch.toml"), folder)
            # Permissions do not hold root back: the grader then runs as nobody, the owner of the folder.
            user = None
            if os.geteuid() == 0:
                user = "nobody"
                shutil.chown(out, user)
            os.chmod(os.path.join(out, "runs"), 0o555)
            done = subprocess.run([PROGRAM, "grade", "--check", CHECKS, "--out", out, student], env=environment(),
                                  capture_output=True, text=True, timeout=LIMIT, check=False, user=user)
            self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
            self.assertEqual(done.stderr, f"pasteurizer-sim: grade: {out}/runs: cannot write the runs' folder: "
                                          "Permission denied\n")
            self.assertFalse(os.path.exists(os.path.join(out, "report.html")))
        finally:
            os.chmod(os.path.join(folder, "out", "runs"), 0o755)
            shutil.rmtree(folder)

    def test_a_variant_per_submission_reaches_each_run(self):
        out = os.path.join(self.folder, "variants")
        done = grade("--check", CHECKS, "--out", out, "--variant-per-submission", self.students[0],
                     self.students[5])
        rows = rows_of(out)
        html = read(os.path.join(out, "report.html")).decode("utf-8")
        self.assertIn("<td>timing</td><td>", html, "the variant column names the student's variant")
        takes_variant = "--variant <" in subprocess.run([PROGRAM, "--help"], env=environment(), capture_output=True,
                                                      text=True, check=False).stdout
        if not takes_variant:
            self.assertEqual(done.returncode, 3)
            for row in rows.values():
                self.assertEqual(row["outcome"], "error")
                self.assertIn("does not take --variant", row["reason"])
        else:
            self.assertEqual(rows["good"]["outcome"], "passed", "the correct controller watches its sensors")

    def test_a_variant_per_submission_is_the_plant_of_plant_file_and_variant_name(self):
        plant = os.path.join(SOURCE, "examples/plants/class.toml")
        out = os.path.join(self.folder, "variant-plant")
        done = grade("--check", CHECKS, "--out", out, "--plant", plant, "--variant-per-submission", self.students[0])
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        alone = os.path.join(self.folder, "alone.xml")
        ran = subprocess.run([PROGRAM, "--headless", "--no-defaults", "--port", "virtual:script:" + self.students[0],
                              "--speed", "max", "--until", "batch", "--check", CHECKS, "--report", alone,
                              "--plant", plant, "--variant", "good"],
                             env=environment(), capture_output=True, text=True, timeout=LIMIT, check=False)
        self.assertEqual(ran.returncode, 0, ran.stdout + ran.stderr)

        def plant_of(report):
            properties = ElementTree.parse(report).getroot().iter("property")
            return dict(field.split(" ", 1) for field in
                        next(p.get("value") for p in properties if p.get("name") == "plant").split(": ", 1)[1].split(", "))
        graded = plant_of(os.path.join(out, "runs", "good.xml"))
        self.assertEqual(graded, plant_of(alone))
        self.assertGreater(len(graded), 4, graded)
        with open(os.path.join(out, "report.html"), encoding="utf-8") as page:
            self.assertIn(f"--plant={plant} --variant=STUDENT", page.read())


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)

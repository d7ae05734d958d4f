#!/usr/bin/env python3
"""The project's licence as the source and the package state it: LICENSE is the GNU GPL version 3 as Debian
ships it, and packaging/copyright is a machine-readable copyright file (DEP-5) that names the GPL, version
3 or later, for everything but the libraries the lab page bundles, with the text of every licence it
names.

Usage: copyright_test.py SOURCE_DIR [Class.test_method...]
"""

import json
import os
import re
import sys
import unittest

SOURCE = sys.argv[1]
COMMON_GPL = "/usr/share/common-licenses/GPL-3"


def paragraphs(path):
    """The copyright file's paragraphs, each a dict of field to value (a continued field's lines joined by
    newlines, without their leading space), in their order."""
    with open(path, encoding="utf-8") as text:
        blocks = re.split(r"\n\s*\n", text.read().strip("\n"))
    found = []
    for block in blocks:
        fields = {}
        name = None
        for line in block.split("\n"):
            if line.startswith((" ", "\t")):
                if name is None:
                    raise AssertionError(f"a continuation line before any field: {line!r}")
                fields[name] += "\n" + line[1:]
                continue
            match = re.fullmatch(r"([A-Za-z][A-Za-z0-9-]*):\s*(.*)", line)
            if match is None:
                raise AssertionError(f"not a field: {line!r}")
            name = match.group(1)
            if name in fields:
                raise AssertionError(f"the field {name} twice in one paragraph")
            fields[name] = match.group(2)
        found.append(fields)
    return found


class Licence(unittest.TestCase):
    def test_the_licence_file_is_the_gpl_version_3(self):
        with open(os.path.join(SOURCE, "LICENSE"), encoding="utf-8") as text:
            licence = text.read()
        self.assertEqual(licence.split("\n")[:2], [" " * 20 + "GNU GENERAL PUBLIC LICENSE",
                                                   " " * 23 + "Version 3, 29 June 2007"])
        if os.path.exists(COMMON_GPL):
            with open(COMMON_GPL, encoding="utf-8") as common:
                self.assertEqual(licence, common.read(), "the GPL's text as Debian ships it")

    def test_the_copyright_file_is_machine_readable_and_names_the_gpl(self):
        found = paragraphs(os.path.join(SOURCE, "packaging", "copyright"))
        header, rest = found[0], found[1:]
        self.assertEqual(header.get("Format"), "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/")
        self.assertEqual(header.get("Upstream-Name"), "pasteurizer-sim")
        files = [p for p in rest if "Files" in p]
        standalone = {p["License"].split("\n")[0]: p["License"] for p in rest if "Files" not in p}
        self.assertEqual(len(files) + len(standalone), len(rest), "every other paragraph is a licence's text")
        self.assertEqual(files[0]["Files"], "*", "the first Files paragraph covers everything")
        self.assertEqual(files[0]["License"], "GPL-3+")
        for paragraph in files:
            self.assertTrue(paragraph.get("Copyright", "").strip(), paragraph["Files"])
            name = paragraph["License"].split("\n")[0]
            self.assertIn(name, standalone, f"{paragraph['Files']}: no text of the licence {name}")
        gpl = " ".join(standalone["GPL-3+"].split())
        self.assertIn("either version 3 of the License, or (at your option) any later version", gpl)
        self.assertIn('"/usr/share/common-licenses/GPL-3"', gpl)
        for name, text in standalone.items():
            self.assertGreater(len(text.split("\n")), 3, f"the licence {name} has no text")
        self.assertNotIn("unspecified", json.dumps(found))

    def test_the_lab_pages_package_names_the_same_licence(self):
        page = os.path.join(SOURCE, "lab", "page")
        with open(os.path.join(page, "package.json"), encoding="utf-8") as text:
            self.assertEqual(json.load(text)["license"], "GPL-3.0-or-later")
        with open(os.path.join(page, "package-lock.json"), encoding="utf-8") as text:
            self.assertEqual(json.load(text)["packages"][""]["license"], "GPL-3.0-or-later")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1] + sys.argv[2:], verbosity=2)

#!/usr/bin/env python3
"""Keeps docs/ARCHITECTURE.md a true map: every folder under internal/ that
holds code is named in it, and every folder it names still exists."""

import os
import re
import unittest

SOURCE_DIR = os.environ.get("VERDANTH_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
MAP = os.path.join(SOURCE_DIR, "docs", "ARCHITECTURE.md")


def code_folders():
    root = os.path.join(SOURCE_DIR, "internal")
    for path, _, files in os.walk(root):
        if any(name.endswith((".cpp", ".h")) for name in files):
            yield os.path.relpath(path, SOURCE_DIR)


class ArchitectureMap(unittest.TestCase):
    def setUp(self):
        with open(MAP, encoding="utf-8") as f:
            self.text = f.read()
        self.named = set(re.findall(r"`(internal(?:/[a-z_]+)+)/?`", self.text))

    def test_every_folder_is_named(self):
        missing = sorted(f for f in code_folders() if f not in self.named)
        self.assertEqual(missing, [], "folders of internal/ missing from docs/ARCHITECTURE.md")

    def test_every_named_folder_exists(self):
        gone = sorted(f for f in self.named if not os.path.isdir(os.path.join(SOURCE_DIR, f)))
        self.assertEqual(gone, [], "docs/ARCHITECTURE.md names folders that no longer exist")


if __name__ == "__main__":
    unittest.main()

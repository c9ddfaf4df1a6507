#!/usr/bin/env python3
"""Holds the code to the layer table of docs/ARCHITECTURE.md: every quoted
include in cmd/ and internal/ names a file from the repository root that the
including folder may reach. The rules are read from the map itself (the
table's rows, top to bottom, and the order of the platform's sub-folders), so
the map and the code cannot drift apart."""

import os
import re
import unittest

SOURCE_DIR = os.environ.get("VERDANTH_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
MAP = os.path.join(SOURCE_DIR, "docs", "ARCHITECTURE.md")
PLATFORM = "internal/platform"
CODE_ROOTS = ("cmd", "internal")
QUOTED_INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.MULTILINE)
FOLDER = re.compile(r"`((?:cmd|internal)(?:/[a-z_]+)+)/?`")


def table_rows(text):
    """The layer table's rows, highest layer first: (folders, may-include cell)."""
    lines = iter(text.splitlines())
    for line in lines:
        if re.match(r"\|\s*layer\s*\|\s*folders\s*\|\s*may include\s*\|", line):
            break
    else:
        raise AssertionError("docs/ARCHITECTURE.md has no layer table (| layer | folders | may include |)")
    next(lines)  # the |---| line
    rows = []
    for line in lines:
        if not line.startswith("|"):
            break
        cells = [cell.strip() for cell in line.strip().strip("|").split("|")]
        rows.append((FOLDER.findall(cells[1]), cells[2]))
    return rows


def platform_order(text):
    """The platform's sub-folders in the order the map lists them, lowest first."""
    return re.findall(r"^\s*- `(" + PLATFORM + r"/[a-z_]+)`", text, re.MULTILINE)


class LayerRule:
    def __init__(self, text):
        rows = table_rows(text)
        self.facilities = platform_order(text)
        self.allowed = {}
        for index, (folders, cell) in enumerate(rows):
            below = [folder for lower, _ in rows[index + 1:] for folder in lower]
            # The cell can only narrow "downward": a folder it names above or
            # beside its own row is no permission.
            if "everything below" in cell:
                reach = set(below)
            else:
                words = set(re.findall(r"[a-z_]+", cell))
                reach = {folder for folder in below if folder.rsplit("/", 1)[-1] in words}
            for folder in folders:
                self.allowed[folder] = reach

    def unit(self, path):
        """The table folder or platform sub-folder a file belongs to, or None."""
        for facility in self.facilities:
            if path.startswith(facility + "/"):
                return facility
        for folder in self.allowed:
            if path.startswith(folder + "/") and folder != PLATFORM:
                return folder
        return None

    def layer(self, unit):
        return PLATFORM if unit in self.facilities else unit

    def refusal(self, source, target):
        """Why `source` may not include `target` (both from the repository
        root, as includes are written), or None when it may."""
        here, there = self.unit(source), self.unit(target)
        if there is None:
            return "is not written from the repository root, or reaches outside the layers of the map"
        if here == there:
            return None
        if here in self.facilities and there in self.facilities:
            if self.facilities.index(there) < self.facilities.index(here):
                return None
            return f"{here} may include only the platform folders listed before it"
        if self.layer(there) in self.allowed[self.layer(here)]:
            return None
        return f"{self.layer(here)} may not include {self.layer(there)}"


def code_files():
    for root in CODE_ROOTS:
        for path, _, files in os.walk(os.path.join(SOURCE_DIR, root)):
            for name in sorted(files):
                if name.endswith((".cpp", ".h")):
                    yield os.path.relpath(os.path.join(path, name), SOURCE_DIR)


def quoted_includes(path):
    with open(os.path.join(SOURCE_DIR, path), encoding="utf-8") as f:
        text = f.read()
    for match in QUOTED_INCLUDE.finditer(text):
        yield text.count("\n", 0, match.start()) + 1, match.group(1)


class IncludeLayers(unittest.TestCase):
    def setUp(self):
        with open(MAP, encoding="utf-8") as f:
            self.rule = LayerRule(f.read())

    def test_every_file_of_the_code_has_a_place_in_the_table(self):
        homeless = [path for path in code_files() if self.rule.unit(path) is None]
        self.assertFalse(homeless, "under no row of the layer table, or no platform sub-folder:\n" + "\n".join(homeless))

    def test_every_include_runs_down_the_table(self):
        refused = [
            f"{path}:{line}: includes {target}: {why}"
            for path in code_files()
            for line, target in quoted_includes(path)
            if (why := self.rule.refusal(path, target)) is not None
        ]
        self.assertFalse(refused, "against the layer table of docs/ARCHITECTURE.md:\n" + "\n".join(refused))

    def test_the_table_reads_as_the_rule_it_states(self):
        cases = [
            ("cmd/agent/a.cpp", "internal/collector/b.h", True),
            ("cmd/agent/a.cpp", "internal/platform/sql/b.h", True),
            ("internal/collector/a.cpp", "internal/collector/b.h", True),
            ("internal/collector/a.cpp", "internal/config/b.h", True),
            ("internal/collector/a.cpp", "internal/platform/net/b.h", True),
            ("internal/collector/a.cpp", "internal/sender/b.h", False),
            ("internal/sender/a.cpp", "internal/collector/b.h", False),
            ("internal/config/a.cpp", "internal/payload/b.h", False),
            ("internal/config/a.cpp", "cmd/agent/b.h", False),
            ("internal/platform/net/a.cpp", "internal/config/b.h", False),
            ("internal/platform/sql/a.cpp", "internal/platform/net/b.h", True),
            ("internal/platform/net/a.cpp", "internal/platform/os/b.h", True),
            ("internal/platform/os/a.cpp", "internal/platform/os/b.h", True),
            ("internal/platform/os/a.cpp", "internal/platform/net/b.h", False),
            ("internal/platform/text/a.cpp", "internal/platform/os/b.h", False),
            ("internal/platform/proc/a.cpp", "internal/platform/sql/b.h", False),
            ("internal/collector/a.cpp", "tests/support/b.h", False),
            ("internal/collector/a.cpp", "b.h", False),
        ]
        for source, target, allowed in cases:
            with self.subTest(source=source, target=target):
                self.assertEqual(self.rule.refusal(source, target) is None, allowed, self.rule.refusal(source, target))


if __name__ == "__main__":
    unittest.main()

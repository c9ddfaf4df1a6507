#!/usr/bin/env python3
"""Keeps docs/REPORT.md honest: every key of the golden reports and every
metrics key that a check's tests use is documented there, and so is every
Korean text the agent prints or reports."""

import glob
import json
import os
import re
import unittest

SOURCE_DIR = os.environ.get("VERDANTH_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
# The places where the checks' tests name a metrics key: map.set("key", ...),
# map.find("key"), map->find("key") or .at("key"); a {"key", value} pair with a number, a
# boolean or a metrics value; a helper such as intMetric(result, "key"); a
# list of expected keys, std::vector<std::string>{"a", "b"}.
KEY = r'"([a-z][a-z0-9_]*)"'
METRIC_KEY_USES = [
    # (not a text's own find, as in errorOf(result).find("secret"))
    re.compile(r"(?<!\))(?:\.|->)(?:set|find|at)\(\s*" + KEY),
    re.compile(r"\{\s*" + KEY + r"\s*,\s*(?:-?\d|true\b|false\b|payload::|MetricValue|std::u?int64_t)"),
    re.compile(r"[A-Za-z]*Metric\([^,()]*,\s*" + KEY),
]
KEY_LIST = re.compile(r"std::vector<std::string>\s*\{([^}]*)\}")
# C++ tokens that can hold a quote: raw strings, strings, characters and
# comments; only the strings' text counts.
TOKEN = re.compile(r'R"([^(]*)\((?P<raw>.*?)\)\1"|"(?P<text>(?:[^"\\\n]|\\.)*)"|\'(?:[^\'\\\n]|\\.)+\'|//[^\n]*|/\*.*?\*/',
                   re.DOTALL)
HANGUL = re.compile("[\uac00-\ud7a3]")
# What a literal holds besides its text: printf conversions and escapes.
CONVERSION = re.compile(r"%[-+ #0]*\d*(?:\.\d+)?(?:hh|h|ll|l|z|j|t)?[diouxXeEfgGcsp]|\\.")


def read(path):
    with open(path, encoding="utf-8") as text:
        return text.read()


def reference():
    return read(os.path.join(SOURCE_DIR, "docs", "REPORT.md"))


def json_keys(value):
    if isinstance(value, dict):
        for key, member in value.items():
            yield key
            yield from json_keys(member)
    elif isinstance(value, list):
        for member in value:
            yield from json_keys(member)


def metric_keys(source):
    for pattern in METRIC_KEY_USES:
        yield from pattern.findall(source)
    for keys in KEY_LIST.findall(source):
        yield from re.findall(KEY, keys)


def korean_fragments(source):
    """The fixed pieces of every string literal holding Korean text."""
    for token in TOKEN.finditer(source):
        literal = token.group("raw") if token.group("raw") is not None else token.group("text")
        if literal is not None and HANGUL.search(literal):
            for piece in CONVERSION.split(literal.replace("%%", "\0")):
                piece = piece.replace("\0", "%").strip("\n")
                if piece.strip():
                    yield piece


class ReferenceTest(unittest.TestCase):
    def assert_documented(self, names, where):
        documented = set(re.findall(r"`([a-z][a-z0-9_]*)`", reference()))
        missing = sorted(set(names) - documented)
        self.assertEqual(missing, [], "keys from %s missing in docs/REPORT.md" % where)

    def test_every_key_of_the_golden_reports_is_documented(self):
        keys = set()
        for path in glob.glob(os.path.join(SOURCE_DIR, "tests", "fixtures", "golden", "*.json")):
            keys.update(json_keys(json.loads(read(path))))
        self.assertIn("disk_write_bps", keys)
        self.assert_documented(keys, "the golden reports")

    def test_every_metrics_key_of_the_checks_tests_is_documented(self):
        keys = set()
        for path in glob.glob(os.path.join(SOURCE_DIR, "tests", "collector", "*_test.cpp")):
            keys.update(metric_keys(read(path)))
        self.assertTrue({"latency_ms", "waiting"} <= keys, keys)
        self.assert_documented(keys, "tests/collector")

    def test_every_korean_text_of_the_code_is_documented(self):
        text = reference()
        sources = [path for folder in ("cmd", "internal") for extension in ("cpp", "h")
                   for path in glob.glob(os.path.join(SOURCE_DIR, folder, "**", "*." + extension), recursive=True)]
        fragments = {piece for path in sources for piece in korean_fragments(read(path))}
        self.assertIn("전송 성공 (host=", fragments)
        missing = sorted(piece for piece in fragments if piece not in text)
        self.assertEqual(missing, [], "texts of the code missing in docs/REPORT.md")


if __name__ == "__main__":
    unittest.main(verbosity=2)

#!/usr/bin/env python3
"""Tests of what an operator installs: `cmake --install`, the Debian package
that `make package` builds (made here with cpack from the test build tree)
and the systemd unit inside it."""

import os
import re
import shutil
import stat
import subprocess
import tempfile
import unittest

BUILD_DIR = os.environ["VERDANTH_BUILD_DIR"]
SOURCE_DIR = os.environ["VERDANTH_SOURCE_DIR"]
VERSION = os.environ["VERDANTH_VERSION"]
UNIT = "usr/lib/systemd/system/verdanth-agent.service"
CONFFILES = ["/etc/default/verdanth-agent", "/etc/verdanth/services.json"]
LIMIT_SEC = 120


def run(*command, **options):
    return subprocess.run(command, capture_output=True, text=True, timeout=LIMIT_SEC, **options)


def has_symbols(binary):
    sections = run("readelf", "-S", "-W", binary).stdout
    return ".symtab" in sections or ".debug_info" in sections


def readme():
    """README.md with its line breaks taken as blanks."""
    with open(os.path.join(SOURCE_DIR, "README.md"), encoding="utf-8") as text:
        return " ".join(text.read().split())


class MaintainerRoot:
    """Installs and removes the package's unit in a temporary root the way
    dpkg would, running its maintainer scripts there."""

    SYSTEMCTL = shutil.which("systemctl") or "/usr/bin/systemctl"

    def __init__(self, work, control, unit_source, test):
        self.root = os.path.join(work, "root")
        self.control = control
        self.unit_source = unit_source
        self.unit = os.path.join(self.root, UNIT)
        self.wants = os.path.join(self.root, "etc/systemd/system/multi-user.target.wants/verdanth-agent.service")
        self.mask = os.path.join(self.root, "etc/systemd/system/verdanth-agent.service")
        self.test = test
        fakes = os.path.join(work, "fakes")
        os.makedirs(fakes)
        os.makedirs(self.root)
        self.calls_file = os.path.join(work, "calls")
        open(self.calls_file, "w").close()
        for tool in ("adduser", "systemctl", "deb-systemd-invoke", "chgrp"):
            with open(os.path.join(fakes, tool), "w") as script:
                script.write('#!/bin/sh\necho "%s $*" >> "%s"\n' % (tool, self.calls_file))
            os.chmod(os.path.join(fakes, tool), 0o755)
        # What dpkg sets for a maintainer script; deb-systemd-helper refuses to run without it.
        self.env = {"PATH": fakes + ":/usr/sbin:/usr/bin:/sbin:/bin", "DPKG_ROOT": self.root,
                    "DPKG_MAINTSCRIPT_PACKAGE": "verdanth-agent"}

    def script(self, name, *args):
        result = run("sh", os.path.join(self.control, name), *args, env=dict(self.env, DPKG_MAINTSCRIPT_NAME=name))
        self.test.assertEqual(result.returncode, 0, name + ": " + result.stderr)

    def install(self):
        os.makedirs(os.path.dirname(self.unit), exist_ok=True)
        shutil.copy(self.unit_source, self.unit)
        self.script("postinst", "configure", "")

    def remove(self):
        self.script("prerm", "remove")
        os.remove(self.unit)
        self.script("postrm", "remove")

    def systemctl(self, *args):
        return run(self.SYSTEMCTL, "--root=" + self.root, *args, "verdanth-agent.service")

    def is_enabled(self):
        return self.systemctl("is-enabled").stdout.strip()

    def calls(self):
        with open(self.calls_file) as recorded:
            return recorded.read().splitlines()


class CmakeInstallTest(unittest.TestCase):
    def test_installs_binary_unit_and_examples_and_leaves_etc_alone(self):
        with tempfile.TemporaryDirectory() as destdir:
            result = run("cmake", "--install", BUILD_DIR, "--prefix", "/opt/agent",
                         env=dict(os.environ, DESTDIR=destdir))
            self.assertEqual(result.returncode, 0, result.stderr)
            prefix = os.path.join(destdir, "opt/agent")
            binary = os.path.join(prefix, "bin/verdanth-agent")
            self.assertTrue(has_symbols(os.path.join(BUILD_DIR, "verdanth-agent")), "the build tree keeps symbols")
            self.assertFalse(has_symbols(binary))
            with open(os.path.join(prefix, "lib/systemd/system/verdanth-agent.service")) as unit:
                self.assertIn("\nExecStart=/opt/agent/bin/verdanth-agent\n", unit.read())
            docs = os.path.join(prefix, "share/doc/verdanth-agent")
            for name in ("README.md", "REPORT.md", "examples/settings.env", "examples/services.json"):
                self.assertTrue(os.path.isfile(os.path.join(docs, name)), name)
            self.assertEqual(sorted(os.listdir(destdir)), ["opt"])


class DebianPackageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="verdanth-deb-")
        arch = run("dpkg", "--print-architecture").stdout.strip()
        result = run("cpack", "-G", "DEB", "--config", os.path.join(BUILD_DIR, "CPackConfig.cmake"), "-B", cls.dir)
        if result.returncode != 0:
            raise AssertionError("cpack failed:\n" + result.stdout + result.stderr)
        cls.deb = os.path.join(cls.dir, "verdanth-agent_%s_%s.deb" % (VERSION, arch))
        cls.arch = arch
        cls.root = os.path.join(cls.dir, "root")
        for command in (("dpkg-deb", "-x", cls.deb, cls.root), ("dpkg-deb", "-e", cls.deb, os.path.join(cls.dir, "control"))):
            result = run(*command)
            if result.returncode != 0:
                raise AssertionError(" ".join(command) + ": " + result.stderr)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir)

    def control_file(self, name):
        with open(os.path.join(self.dir, "control", name)) as text:
            return text.read()

    def test_unpacked_binary_answers_its_arguments(self):
        binary = os.path.join(self.root, "usr/bin/verdanth-agent")
        cases = [
            # arguments, status, standard output (pattern), standard error
            (["--version"], 0, r"verdanth-agent %s\nlibcurl \d+\.\d+\.\d+ .*\nc-ares \d+\.\d+\.\d+\n"
             r"libpq (\d+\.\d+(\.\d+)?|not installed)\nlibmariadb (\d+\.\d+\.\d+|not installed)\n" % re.escape(VERSION),
             ""),
            (["--help"], 0, r"Usage: verdanth-agent \[--help \| --version\]\n(.*\n)+", ""),
            (["--verbose"], 2, "", 'verdanth-agent: unknown argument "--verbose"\nUsage: verdanth-agent [--help | --version]\n'),
            (["--version", "--help"], 2, "",
             'verdanth-agent: unexpected argument "--help"\nUsage: verdanth-agent [--help | --version]\n'),
        ]
        for args, status, out, err in cases:
            with self.subTest(args):
                result = run(binary, *args, env={"PATH": "/usr/bin:/bin"})
                self.assertEqual(result.returncode, status)
                self.assertRegex(result.stdout, "^" + out + "$" if out else "^$")
                self.assertEqual(result.stderr, err)

    def test_control_fields(self):
        fields = {}
        for line in run("dpkg-deb", "-f", self.deb).stdout.splitlines():
            if not line.startswith(" "):
                name, _, value = line.partition(": ")
                fields[name] = value
        self.assertEqual(fields["Package"], "verdanth-agent")
        self.assertEqual(fields["Version"], VERSION)
        self.assertEqual(fields["Architecture"], self.arch)
        self.assertEqual(fields["Section"], "admin")
        self.assertTrue(fields["Maintainer"])
        self.assertTrue(fields["Description"])
        # Computed from the binary's libraries, plus the maintainer scripts' adduser.
        depends = [entry.split(" ")[0] for entry in fields["Depends"].split(", ")]
        for library in ("adduser", "libc6", "libcurl4", "libssl3", "libc-ares2"):
            self.assertIn(library, depends)
        self.assertRegex(fields["Depends"], r"libcurl4 \(>= [\d.]+\)")
        self.assertEqual(fields["Suggests"], "libpq5, libmariadb3")

    def test_configuration_is_kept_across_upgrades(self):
        self.assertEqual(self.control_file("conffiles").split(), CONFFILES)
        for path in CONFFILES:
            self.assertTrue(os.path.isfile(os.path.join(self.root, path.lstrip("/"))), path)
        # They may hold the API key and passwords.
        for path, mode in (("etc/default/verdanth-agent", 0o600), ("etc/verdanth/services.json", 0o640)):
            self.assertEqual(stat.S_IMODE(os.stat(os.path.join(self.root, path)).st_mode), mode, path)

    def maintainer_root(self, work):
        """A temporary root for the package's maintainer scripts, run with the
        real deb-systemd-helper (DPKG_ROOT); stand-ins record what would touch
        the running system or the host's users and groups."""
        return MaintainerRoot(work, os.path.join(self.dir, "control"), os.path.join(self.root, UNIT), self)

    def test_install_creates_the_user_and_neither_enables_nor_starts_the_service(self):
        with tempfile.TemporaryDirectory() as work:
            target = self.maintainer_root(work)
            target.install()
            self.assertFalse(os.path.lexists(target.wants))
            self.assertEqual(target.is_enabled(), "disabled")
            self.assertEqual(len(target.calls()), 1, target.calls())
            self.assertRegex(target.calls()[0], r"^adduser --system .* verdanth$")

    def test_remove_keeps_the_choice_and_purge_forgets_it_leaving_no_link(self):
        with tempfile.TemporaryDirectory() as work:
            target = self.maintainer_root(work)
            target.install()
            target.systemctl("enable")
            self.assertTrue(os.path.lexists(target.wants))
            target.remove()
            target.install()  # removed, not purged: the operator's choice holds
            self.assertEqual(target.is_enabled(), "enabled")
            target.remove()
            target.script("postrm", "purge")
            self.assertFalse(os.path.lexists(target.wants), "a dangling link is left")
            self.assertFalse(os.path.lexists(target.mask), "the unit is left masked")
            target.install()
            self.assertEqual(target.is_enabled(), "disabled")
            self.assertFalse(os.path.lexists(target.wants))

    def test_the_service_list_becomes_readable_by_the_agents_group_only(self):
        # The shipped mode, an older package's, and one the operator chose.
        for mode, want, regrouped in ((0o640, 0o640, True), (0o644, 0o640, True), (0o600, 0o600, False)):
            with self.subTest(oct(mode)), tempfile.TemporaryDirectory() as work:
                target = self.maintainer_root(work)
                services = os.path.join(target.root, "etc/verdanth/services.json")
                os.makedirs(os.path.dirname(services))
                with open(services, "w") as text:
                    text.write("[]")
                os.chmod(services, mode)
                target.install()
                self.assertEqual(stat.S_IMODE(os.stat(services).st_mode), want)
                self.assertEqual("chgrp verdanth " + services in target.calls(), regrouped, target.calls())

    def test_lintian_finds_no_error_and_the_readme_lists_its_warnings(self):
        result = run("lintian", "--fail-on", "error", "--display-info", "--no-tag-display-limit", self.deb)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertNotIn("hardening-", result.stdout)
        tags = set(re.findall(r"^W: verdanth-agent: (\S+)", result.stdout, re.MULTILINE))
        text = readme()
        for tag in tags:
            self.assertTrue("`%s`" % tag in text, "lintian warning %s is not listed in README.md" % tag)

    def test_systemd_unit_verifies_and_the_readme_states_its_security_score(self):
        # verify resolves the unit's dependencies and its ExecStart inside
        # the root it is given: the package's files plus the host's units.
        root = os.path.join(self.dir, "verify-root")
        shutil.copytree("/usr/lib/systemd/system", os.path.join(root, "usr/lib/systemd/system"), symlinks=True)
        shutil.copytree(self.root, root, symlinks=True, dirs_exist_ok=True)
        unit = os.path.join(root, UNIT)
        with open(unit) as text:
            unit_text = text.read()
        self.assertIn("\nExecStart=/usr/bin/verdanth-agent\n", unit_text)
        self.assertIn("\nEnvironment=GNUTLS_NO_IMPLICIT_INIT=1\n", unit_text)
        result = run("systemd-analyze", "verify", "--root=" + root, unit)
        self.assertEqual((result.returncode, result.stdout + result.stderr), (0, ""))

        result = run("systemd-analyze", "security", "--offline=yes", "--root=" + root, unit)
        score = re.search(r"Overall exposure level for verdanth-agent\.service: (\d+\.\d+)", result.stdout)
        self.assertIsNotNone(score, result.stdout + result.stderr)
        self.assertTrue("exposure level %s" % score.group(1) in readme(),
                        "README.md does not state the score: exposure level %s" % score.group(1))


if __name__ == "__main__":
    unittest.main(verbosity=2)

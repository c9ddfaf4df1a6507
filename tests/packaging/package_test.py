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
SETTINGS = "/etc/default/verdanth-agent"
SETTINGS_TEMPLATE = "usr/share/verdanth-agent/settings.env"
SERVICES = "/etc/verdanth/services.json"
STATE = "/var/lib/verdanth-agent"
# Builds before this version shipped the settings file as a conffile.
PREVIOUS_VERSION = "0.1.0"
# What the package sets in its unit, where the agent's own defaults differ.
PACKAGE_DEFAULTS = {"CHECK_CONCURRENCY": "4", "SEND_BUFFER_DIR": "/var/lib/verdanth-agent/backlog",
                    "COLLECT_SCHEDULE": "splay", "SEND_RETRY_MAX_SEC": "300", "SEND_RESEND_PER_PASS": "10",
                    "SEND_DROP_STATUS": "400,413,422", "NATIVE_PORT_LOOKUP": "netlink",
                    "RELOAD_ON_SIGHUP": "true", "DB_CONN_MAX_AGE_SEC": "60"}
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


class DpkgRoot:
    """A temporary root in which the real dpkg installs, upgrades, removes and
    purges the package, running its maintainer scripts outside a chroot (they
    see the root as DPKG_ROOT) with the real deb-systemd-helper. Stand-ins
    record what would touch the running system or the host's users and
    groups. Standard input is closed and no --force-conf* is given, so a
    question about a configuration file fails the run, as it would fail an
    unattended upgrade."""

    SYSTEMCTL = shutil.which("systemctl") or "/usr/bin/systemctl"

    def __init__(self, work, test):
        self.root = os.path.join(work, "root")
        self.wants = self.path("etc/systemd/system/multi-user.target.wants/verdanth-agent.service")
        self.mask = self.path("etc/systemd/system/verdanth-agent.service")
        self.test = test
        admin = self.path("var/lib/dpkg")
        for folder in ("info", "updates"):
            os.makedirs(os.path.join(admin, folder))
        open(os.path.join(admin, "status"), "w").close()
        fakes = os.path.join(work, "fakes")
        os.makedirs(fakes)
        self.calls_file = os.path.join(work, "calls")
        open(self.calls_file, "w").close()
        for tool in ("adduser", "systemctl", "deb-systemd-invoke", "chgrp"):
            with open(os.path.join(fakes, tool), "w") as script:
                script.write('#!/bin/sh\necho "%s $*" >> "%s"\n' % (tool, self.calls_file))
            os.chmod(os.path.join(fakes, tool), 0o755)
        self.env = {"PATH": fakes + ":/usr/sbin:/usr/bin:/sbin:/bin"}

    def path(self, path):
        return os.path.join(self.root, path.lstrip("/"))

    def dpkg(self, *args):
        # The package's Depends are not installed in the root.
        result = run("dpkg", "--root=" + self.root, "--force-script-chrootless", "--force-depends", *args,
                     env=self.env, stdin=subprocess.DEVNULL)
        self.test.assertEqual(result.returncode, 0, " ".join(args) + ":\n" + result.stdout + result.stderr)
        return result.stdout + result.stderr

    def systemctl(self, *args):
        return run(self.SYSTEMCTL, "--root=" + self.root, *args, "verdanth-agent.service")

    def is_enabled(self):
        return self.systemctl("is-enabled").stdout.strip()

    def calls(self):
        with open(self.calls_file) as recorded:
            return recorded.read().splitlines()

    def service_environment(self):
        """The settings systemd hands the agent: the unit's Environment=
        lines, then the settings file's NAME=value lines, which win."""
        environment = {}
        with open(self.path(UNIT)) as unit:
            for line in unit:
                if line.startswith("Environment="):
                    name, _, value = line.strip().partition("=")[2].partition("=")
                    environment[name] = value
        with open(self.path(SETTINGS)) as settings:
            for line in settings:
                if line.strip() and not line.startswith("#"):
                    name, _, value = line.strip().partition("=")
                    environment[name] = value
        return environment


def sorts_before(older, newer):
    return run("dpkg", "--compare-versions", older, "lt", newer).returncode == 0


class BuildVersionTest(unittest.TestCase):
    """The version a build takes from its checkout (cmake/VerdanthVersion.cmake),
    in the order dpkg gives it."""

    def version_of(self, checkout):
        result = run("cmake", "-DSOURCE_DIR=" + checkout, "-DRELEASE=0.2.0", "-P",
                     os.path.join(SOURCE_DIR, "cmake", "VerdanthVersion.cmake"))
        self.assertEqual(result.returncode, 0, result.stderr)
        return result.stdout.strip()

    def test_builds_sort_by_commit_and_around_their_release(self):
        with tempfile.TemporaryDirectory() as checkout:
            def git(*args, when="2026-12-18T09:30:00Z"):
                environment = dict(os.environ, GIT_CONFIG_NOSYSTEM="1", HOME=checkout, GIT_AUTHOR_NAME="dev",
                                   GIT_AUTHOR_EMAIL="dev@example", GIT_COMMITTER_NAME="dev",
                                   GIT_COMMITTER_EMAIL="dev@example", GIT_AUTHOR_DATE=when, GIT_COMMITTER_DATE=when)
                result = run("git", "-C", checkout, *args, env=environment)
                self.assertEqual(result.returncode, 0, result.stderr)
                return result.stdout.strip()

            git("init", "-q")
            git("commit", "-q", "--allow-empty", "-m", "one")
            os.makedirs(os.path.join(checkout, "unpacked"))
            self.assertEqual(self.version_of(os.path.join(checkout, "unpacked")), "0.2.0",
                             "a tree inside another checkout takes no commit from it")
            versions = [PREVIOUS_VERSION, self.version_of(checkout)]
            self.assertEqual(versions[-1], "0.2.0~git20261218093000." + git("rev-parse", "--short", "HEAD"))
            git("commit", "-q", "--allow-empty", "-m", "two", when="2026-12-18T12:00:00+02:00")
            versions.append(self.version_of(checkout))
            self.assertEqual(versions[-1], "0.2.0~git20261218100000." + git("rev-parse", "--short", "HEAD"))
            git("tag", "v0.2.0")
            versions.append(self.version_of(checkout))
            self.assertEqual(versions[-1], "0.2.0")
            git("commit", "-q", "--allow-empty", "-m", "three", when="2026-12-19T00:00:00Z")
            versions.append(self.version_of(checkout))
            self.assertEqual(versions[-1], "0.2.0+git20261219000000." + git("rev-parse", "--short", "HEAD"))
            for older, newer in zip(versions, versions[1:]):
                self.assertTrue(sorts_before(older, newer), "%s sorts after %s" % (older, newer))
        # The builds being tested upgrade the ones before this scheme.
        self.assertTrue(sorts_before(PREVIOUS_VERSION, VERSION), VERSION)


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
            self.assertTrue(os.path.isfile(os.path.join(prefix, "share/man/man8/verdanth-agent.8.gz")))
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
            (["--help"], 0, r"Usage: verdanth-agent \[--help \| --version \| --check \| --once\]\n(.*\n)+", ""),
            (["--verbose"], 2, "", 'verdanth-agent: unknown argument "--verbose"\nUsage: verdanth-agent [--help | --version | --check | --once]\n'),
            (["--version", "--help"], 2, "",
             'verdanth-agent: unexpected argument "--help"\nUsage: verdanth-agent [--help | --version | --check | --once]\n'),
        ]
        for args, status, out, err in cases:
            with self.subTest(args):
                result = run(binary, *args, env={"PATH": "/usr/bin:/bin"})
                self.assertEqual(result.returncode, status)
                self.assertRegex(result.stdout, "^" + out + "$" if out else "^$")
                self.assertEqual(result.stderr, err)

    def test_the_manual_page_renders_and_names_every_setting_of_the_help(self):
        page = os.path.join(self.root, "usr/share/man/man8/verdanth-agent.8.gz")
        result = run("man", "--warnings", "--nh", "--nj", "-E", "UTF-8", "-l", page, env=dict(os.environ, MANWIDTH="80"))
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        text = " ".join(result.stdout.split())
        help_text = run(os.path.join(self.root, "usr/bin/verdanth-agent"), "--help").stdout
        # Every setting, and any other upper-case name the help uses.
        names = set(re.findall(r"\b[A-Z][A-Z0-9_]+\b", help_text))
        self.assertIn("PGSSLMODE", names)
        self.assertEqual(sorted(name for name in names if not re.search(r"\b%s\b" % name, text)), [])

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
        libc = re.search(r"libc6 \(>= ([\d.]+)\)", fields["Depends"])
        self.assertIsNotNone(libc, fields["Depends"])
        self.assertIn("(`libc6` %s or later)" % libc.group(1), readme())
        self.assertEqual(fields["Suggests"], "libpq5, libmariadb3")

    def test_only_the_service_list_is_a_conffile_and_the_settings_template_is_all_comments(self):
        self.assertEqual(self.control_file("conffiles").split(), [SERVICES])
        # It may hold passwords.
        self.assertEqual(stat.S_IMODE(os.stat(os.path.join(self.root, SERVICES.lstrip("/"))).st_mode), 0o640)
        self.assertFalse(os.path.exists(os.path.join(self.root, SETTINGS.lstrip("/"))))
        with open(os.path.join(self.root, SETTINGS_TEMPLATE)) as text:
            template = text.read()
        self.assertEqual([line for line in template.splitlines() if line and not line.startswith("#")], [])
        # Each default of the package's own is shown there, to be overridden.
        for name, value in PACKAGE_DEFAULTS.items():
            self.assertIn("\n#%s=%s\n" % (name, value), template)

    def previous_package(self, work):
        """This package as the builds before it were laid out: version 0.1.0,
        the settings file a conffile holding the package's defaults, the
        unit without them, the service list at 0644."""
        tree = os.path.join(work, "previous")
        result = run("dpkg-deb", "-R", self.deb, tree)
        self.assertEqual(result.returncode, 0, result.stderr)
        control = os.path.join(tree, "DEBIAN")
        os.remove(os.path.join(control, "md5sums"))
        with open(os.path.join(control, "control")) as text:
            fields = re.sub(r"(?m)^Version: .*$", "Version: " + PREVIOUS_VERSION, text.read())
        with open(os.path.join(control, "control"), "w") as text:
            text.write(fields)
        with open(os.path.join(control, "conffiles"), "a") as text:
            text.write(SETTINGS + "\n")
        settings = os.path.join(tree, SETTINGS.lstrip("/"))
        os.makedirs(os.path.dirname(settings))
        with open(settings, "w") as text:
            text.write("".join("%s=%s\n" % item for item in PACKAGE_DEFAULTS.items()))
        os.chmod(settings, 0o600)
        os.chmod(os.path.join(tree, SERVICES.lstrip("/")), 0o644)
        shutil.rmtree(os.path.join(tree, os.path.dirname(SETTINGS_TEMPLATE)))
        with open(os.path.join(tree, UNIT)) as text:
            unit = re.sub(r"(?m)^Environment=(%s)=.*\n" % "|".join(PACKAGE_DEFAULTS), "", text.read())
        with open(os.path.join(tree, UNIT), "w") as text:
            text.write(unit)
        deb = os.path.join(work, "previous.deb")
        result = run("dpkg-deb", "--root-owner-group", "-Zgzip", "-b", tree, deb)
        self.assertEqual(result.returncode, 0, result.stderr)
        return deb

    def test_install_makes_the_user_and_the_settings_file_and_neither_enables_nor_starts_the_service(self):
        with tempfile.TemporaryDirectory() as work:
            target = DpkgRoot(work, self)
            target.dpkg("--install", self.deb)
            self.assertFalse(os.path.lexists(target.wants))
            self.assertEqual(target.is_enabled(), "disabled")
            services = target.path(SERVICES)
            self.assertEqual(target.calls()[0].split(" ")[:2], ["adduser", "--system"])
            self.assertRegex(target.calls()[0], r" verdanth$")
            self.assertEqual(target.calls()[1:], ["chgrp verdanth " + services])
            with open(target.path(SETTINGS)) as made, open(os.path.join(self.root, SETTINGS_TEMPLATE)) as template:
                self.assertEqual(made.read(), template.read())
            for path, mode in ((SETTINGS, 0o600), (SERVICES, 0o640)):
                self.assertEqual(stat.S_IMODE(os.stat(target.path(path)).st_mode), mode, path)
            self.assertEqual(target.service_environment(), dict(PACKAGE_DEFAULTS, GNUTLS_NO_IMPLICIT_INIT="1"))

    def test_an_unattended_upgrade_keeps_the_operators_settings_and_brings_the_new_defaults(self):
        operator_settings = ("# set by the operator\nMONITOR_SERVER_URL=https://collector.example/api/v1/host/metrics\n"
                             "MONITOR_API_KEY=operator-key\nCOLLECT_INTERVAL_SEC=10\n")
        previous = self.previous_package(self.dir)
        # The service list: as an older package left it, as this one ships
        # it, and a mode the operator chose.
        for mode, want, regrouped in ((0o644, 0o640, True), (0o640, 0o640, True), (0o600, 0o600, False)):
            with self.subTest(oct(mode)), tempfile.TemporaryDirectory() as work:
                target = DpkgRoot(work, self)
                target.dpkg("--install", previous)
                target.systemctl("enable")
                with open(target.path(SETTINGS), "w") as settings:
                    settings.write(operator_settings)
                services = target.path(SERVICES)
                os.chmod(services, mode)
                open(target.calls_file, "w").close()

                output = target.dpkg("--install", self.deb)
                self.assertNotIn("Configuration file", output)
                with open(target.path(SETTINGS)) as settings:
                    self.assertEqual(settings.read(), operator_settings)
                self.assertEqual(stat.S_IMODE(os.stat(target.path(SETTINGS)).st_mode), 0o600)
                self.assertEqual(target.is_enabled(), "enabled")
                self.assertEqual(stat.S_IMODE(os.stat(services).st_mode), want)
                self.assertEqual("chgrp verdanth " + services in target.calls(), regrouped, target.calls())
                environment = target.service_environment()
                for name, value in dict(PACKAGE_DEFAULTS, MONITOR_API_KEY="operator-key",
                                        COLLECT_INTERVAL_SEC="10").items():
                    self.assertEqual(environment.get(name), value, name)

    def test_remove_keeps_the_choice_and_the_state_and_purge_forgets_both_leaving_no_link(self):
        with tempfile.TemporaryDirectory() as work:
            target = DpkgRoot(work, self)
            target.dpkg("--install", self.deb)
            target.systemctl("enable")
            self.assertTrue(os.path.lexists(target.wants))
            held = target.path(STATE + "/backlog/00000000000000000001.json")
            os.makedirs(os.path.dirname(held))
            open(held, "w").close()
            with open(target.path(SETTINGS), "a") as settings:
                settings.write("MONITOR_API_KEY=operator-key\n")
            target.dpkg("--remove", "verdanth-agent")
            self.assertTrue(os.path.exists(held))
            target.dpkg("--install", self.deb)  # removed, not purged: the operator's choice holds
            self.assertEqual(target.is_enabled(), "enabled")
            self.assertEqual(target.service_environment()["MONITOR_API_KEY"], "operator-key")
            target.dpkg("--purge", "verdanth-agent")
            for path in (target.wants, target.mask, target.path(SETTINGS), target.path(SERVICES),
                         target.path(STATE)):
                self.assertFalse(os.path.lexists(path), path + " is left after a purge")
            target.dpkg("--install", self.deb)
            self.assertEqual(target.is_enabled(), "disabled")
            self.assertNotIn("MONITOR_API_KEY", target.service_environment())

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
        # The reload runs the shell, which every system has.
        os.makedirs(os.path.join(root, "bin"), exist_ok=True)
        shutil.copy("/bin/sh", os.path.join(root, "bin/sh"))
        unit = os.path.join(root, UNIT)
        with open(unit) as text:
            unit_text = text.read()
        self.assertIn("\nExecStart=/usr/bin/verdanth-agent\n", unit_text)
        self.assertIn("\nEnvironment=GNUTLS_NO_IMPLICIT_INIT=1\n", unit_text)
        # The operator's file comes last, as systemd applies it: over the package's defaults.
        environment = re.findall(r"^Environment(?:File)?=.*$", unit_text, re.MULTILINE)
        self.assertEqual(environment[-1], "EnvironmentFile=-" + SETTINGS)
        result = run("systemd-analyze", "verify", "--root=" + root, unit)
        self.assertEqual((result.returncode, result.stdout + result.stderr), (0, ""))

        result = run("systemd-analyze", "security", "--offline=yes", "--root=" + root, unit)
        score = re.search(r"Overall exposure level for verdanth-agent\.service: (\d+\.\d+)", result.stdout)
        self.assertIsNotNone(score, result.stdout + result.stderr)
        self.assertTrue("exposure level %s" % score.group(1) in readme(),
                        "README.md does not state the score: exposure level %s" % score.group(1))


if __name__ == "__main__":
    unittest.main(verbosity=2)

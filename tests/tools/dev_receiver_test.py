#!/usr/bin/env python3
"""Tests of the development receiver and of scripts/run-dev.sh, which starts
it beside the agent. Everything runs on loopback."""

import http.client
import json
import os
import queue
import signal
import socket
import subprocess
import sys
import tempfile
import textwrap
import threading
import time
import unittest
import urllib.error
import urllib.request

SOURCE_DIR = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
RECEIVER = os.environ.get("DEV_RECEIVER", os.path.join(SOURCE_DIR, "tools", "dev-receiver", "dev-receiver.py"))
sys.path.insert(0, os.path.dirname(RECEIVER))
import page  # noqa: E402 (the receiver's own module, beside it)

RUN_DEV = os.environ.get("RUN_DEV_SCRIPT", os.path.join(SOURCE_DIR, "scripts", "run-dev.sh"))
PATH = "/api/v1/host/metrics"
KEY = "secret-key-123"
WAIT_SEC = 20  # Python start-up on a busy machine can take seconds

SAMPLE = {
    "hostname": "web-01", "ip_address": "10.0.0.5", "os_info": "Debian GNU/Linux 12",
    "collected_at": "2026-12-15T04:45:41Z",
    "system": {"cpu_usage": 12.345, "memory_usage": 50, "disk_usage": 40.5, "load_1m": None},
    "services": [
        {"type": "nginx", "name": "nginx", "runtime": "native", "status": "up", "metrics": {}},
        {"type": "http", "name": "api", "runtime": "docker", "status": "degraded",
         "metrics": {"error": "응답 지연 <5s> & more"}},
    ],
}
SAMPLE_BODY = json.dumps(SAMPLE, ensure_ascii=False, separators=(",", ":")).encode("utf-8")
SAMPLE_LINE = "2026-12-15T04:45:41Z web-01 CPU 12.3% MEM 50.0% services=2 [nginx:up, api:degraded]"


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def accepts(port):
    try:
        socket.create_connection(("127.0.0.1", port), timeout=2).close()
        return True
    except OSError:
        return False


class Lines:
    """Collects a stream's lines on a thread so waits can be bounded."""

    def __init__(self, stream):
        self.seen = []
        self._queue = queue.Queue()
        threading.Thread(target=self._pump, args=(stream,), daemon=True).start()

    def _pump(self, stream):
        with stream:
            for raw in stream:
                self._queue.put(raw.decode("utf-8", "replace").rstrip("\n"))
        self._queue.put(None)

    def wait_for(self, predicate, timeout=WAIT_SEC):
        """The first line (new or already seen) matching predicate, else None."""
        for line in self.seen:
            if predicate(line):
                return line
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            try:
                line = self._queue.get(timeout=left) if left > 0 else self._queue.get_nowait()
            except queue.Empty:
                break
            if line is None:
                break
            self.seen.append(line)
            if predicate(line):
                return line
        return None

    def drain(self, timeout=WAIT_SEC):
        self.wait_for(lambda line: False, timeout)
        return self.seen


class Receiver:
    def __init__(self, *args):
        self.process = subprocess.Popen([sys.executable, RECEIVER, "--port", "0", *args],
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.out = Lines(self.process.stdout)
        self.err = Lines(self.process.stderr)
        start = self.out.wait_for(lambda line: line.startswith("dev-receiver listening on "))
        if start is None:
            self.process.kill()
            raise AssertionError("receiver did not start: %s" % self.err.drain(2))
        self.url = start.split(" on ", 1)[1]
        self.port = int(self.url.split(":")[2].split("/")[0])
        self.page_line = self.out.wait_for(lambda line: line.startswith("dev-receiver page at "))

    def post(self, body, path=PATH, method="POST", key=None):
        """Status code and body of one request."""
        request = urllib.request.Request("http://127.0.0.1:%d%s" % (self.port, path), data=body, method=method)
        request.add_header("Content-Type", "application/json")
        if key is not None:
            request.add_header("X-Api-Key", key)
        try:
            with urllib.request.urlopen(request, timeout=WAIT_SEC) as response:
                return response.status, response.read()
        except urllib.error.HTTPError as error:
            return error.code, error.read()

    def stop(self, *signums):
        for signum in signums or (signal.SIGINT,):
            self.process.send_signal(signum)
        code = self.process.wait(timeout=WAIT_SEC)
        return code, self.out.drain(), self.err.drain()

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()


class ReceiverTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.jsonl = os.path.join(self.dir.name, "reports.jsonl")
        self.receiver = Receiver("--api-key", KEY, "--jsonl", self.jsonl)
        self.addCleanup(self.dir.cleanup)
        self.addCleanup(self.receiver.kill)

    def stored(self):
        with open(self.jsonl, "rb") as stored:
            return stored.read().split(b"\n")

    def test_start_lines_name_the_address_and_the_page(self):
        self.assertEqual(self.receiver.url, "http://127.0.0.1:%d%s" % (self.receiver.port, PATH))
        self.assertEqual(self.receiver.page_line, "dev-receiver page at http://127.0.0.1:%d/" % self.receiver.port)

    def get_page(self, method="GET"):
        request = urllib.request.Request("http://127.0.0.1:%d/" % self.receiver.port, method=method)
        with urllib.request.urlopen(request, timeout=WAIT_SEC) as response:
            return response.status, response.headers, response.read().decode("utf-8")

    def test_page_shows_accepted_reports_escaped_and_runs_no_script(self):
        status, headers, page = self.get_page()
        self.assertEqual(status, 200)
        self.assertIn("No report received yet", page)
        hostile = dict(SAMPLE, hostname="<script>alert(1)</script>")
        for report in (SAMPLE, hostile):
            self.assertEqual(self.receiver.post(json.dumps(report).encode("utf-8"), key=KEY)[0], 200)
        self.assertEqual(self.receiver.post(b'{"hostname":"refused"}', key="wrong")[0], 401)
        status, headers, page = self.get_page()
        self.assertEqual(headers["Content-Type"], "text/html; charset=utf-8")
        self.assertEqual(headers["Content-Security-Policy"], "default-src 'none'; style-src 'unsafe-inline'")
        self.assertIn("2 hosts", page)
        self.assertIn("<h2>web-01 <small>10.0.0.5", page)
        self.assertIn("&lt;script&gt;alert(1)&lt;/script&gt;", page)
        self.assertNotIn("<script", page)
        self.assertIn("응답 지연 &lt;5s&gt; &amp; more", page)
        self.assertNotIn("refused", page)
        # HEAD gets the headers alone; other methods on the page are refused.
        status, headers, body = self.get_page("HEAD")
        self.assertEqual((status, body), (200, ""))
        self.assertGreater(int(headers["Content-Length"]), 0)
        self.assertEqual(self.receiver.post(b"{}", path="/", key=KEY)[0], 404)

    def test_report_is_printed_and_stored(self):
        self.assertEqual(self.receiver.post(SAMPLE_BODY, key=KEY), (200, b""))
        self.assertEqual(self.receiver.out.wait_for(lambda line: "web-01" in line), SAMPLE_LINE)
        self.assertEqual(self.stored(), [SAMPLE_BODY, b""])

    def test_header_name_matches_in_any_case(self):
        connection = http.client.HTTPConnection("127.0.0.1", self.receiver.port, timeout=WAIT_SEC)
        self.addCleanup(connection.close)
        for name in ("x-api-key", "X-API-KEY", "X-Api-Key"):
            connection.request("POST", PATH, body=SAMPLE_BODY, headers={name: KEY})
            response = connection.getresponse()
            response.read()
            self.assertEqual(response.status, 200, name)

    def test_refusals(self):
        cases = [
            # name, body, path, method, key, status, printed line part (None: nothing printed)
            ("no key", SAMPLE_BODY, PATH, "POST", None, 401, "refused a report from 127.0.0.1: no API key"),
            ("wrong key", SAMPLE_BODY, PATH, "POST", "dev-key", 401, "refused a report from 127.0.0.1: wrong API key"),
            ("key prefix", SAMPLE_BODY, PATH, "POST", KEY[:-1], 401, "wrong API key"),
            ("not JSON", b"hostname=web-01", PATH, "POST", KEY, 400, "not JSON (15 bytes)"),
            ("truncated", SAMPLE_BODY[:-1], PATH, "POST", KEY, 400, "not JSON"),
            ("empty", b"", PATH, "POST", KEY, 400, "not JSON"),
            ("NaN", b'{"system":{"cpu_usage":NaN}}', PATH, "POST", KEY, 400, "not JSON"),
            ("bad UTF-8", b'{"hostname":"\xff"}', PATH, "POST", KEY, 400, "not JSON"),
            ("deep", b"[" * 100000, PATH, "POST", KEY, 400, "nested too deeply"),
            ("array", b"[1,2]", PATH, "POST", KEY, 400, "not a JSON object (list)"),
            ("wrong path", SAMPLE_BODY, "/api/v1/host", "POST", KEY, 404, None),
            ("GET", None, PATH, "GET", KEY, 405, None),
            ("PUT", SAMPLE_BODY, PATH, "PUT", KEY, 405, None),
        ]
        for name, body, path, method, key, status, printed in cases:
            with self.subTest(name):
                before = len(self.receiver.out.drain(0))
                self.assertEqual(self.receiver.post(body, path=path, method=method, key=key)[0], status)
                if printed is not None:
                    self.assertIsNotNone(self.receiver.out.wait_for(lambda line: printed in line), printed)
                # Refusals never print a report line.
                time.sleep(0.1)
                new = self.receiver.out.drain(0)[before:]
                self.assertFalse([line for line in new if "CPU" in line], new)
        # Still serving, nothing refused was stored, and the key never shows.
        self.assertEqual(self.receiver.post(SAMPLE_BODY, key=KEY)[0], 200)
        self.assertEqual(self.stored(), [SAMPLE_BODY, b""])
        code, out, err = self.receiver.stop()
        self.assertEqual(code, 0)
        self.assertNotIn(KEY, "\n".join(out + err))

    def test_body_over_the_cap_is_refused_unread(self):
        connection = http.client.HTTPConnection("127.0.0.1", self.receiver.port, timeout=WAIT_SEC)
        self.addCleanup(connection.close)
        connection.putrequest("POST", PATH)
        connection.putheader("X-Api-Key", KEY)
        connection.putheader("Content-Length", str(9 * 1024 * 1024))
        connection.endheaders()
        self.assertEqual(connection.getresponse().status, 413)

    def test_odd_reports_are_answered_and_summarised(self):
        cases = [
            (b"{}", "? ? CPU ? MEM ? services=0"),
            (b'{"hostname":7,"system":[],"services":{"a":1}}', "? ? CPU ? MEM ? services=0"),
            (b'{"system":{"cpu_usage":true,"memory_usage":"50"},"services":[null,{"name":"\\u001b[2J","status":7}]}',
             "? ? CPU ? MEM ? services=2 [?:?, \\x1b[2J:?]"),
            (b'{"system":{"cpu_usage":1e400,"memory_usage":1' + b"0" * 400 + b'}}', "? ? CPU ? MEM ? services=0"),
            (b'{"hostname":"db-01","system":{"cpu_usage":-0.05,"memory_usage":0},"services":[]}',
             "? db-01 CPU -0.1% MEM 0.0% services=0"),
        ]
        for body, line in cases:
            with self.subTest(body[:40]):
                self.assertEqual(self.receiver.post(body, key=KEY), (200, b""))
                self.assertIsNotNone(self.receiver.out.wait_for(lambda seen: seen == line), line)
        many = {"services": [{"name": "s%d" % i, "status": "up"} for i in range(25)]}
        self.assertEqual(self.receiver.post(json.dumps(many).encode(), key=KEY)[0], 200)
        self.assertIsNotNone(self.receiver.out.wait_for(
            lambda seen: seen.startswith("? ? CPU ? MEM ? services=25 [s0:up,") and seen.endswith("s19:up, +5 more]")))
        self.assertEqual(self.stored()[:len(cases)], [body for body, _ in cases])

    def test_body_with_line_breaks_is_stored_on_one_line(self):
        pretty = json.dumps(SAMPLE, ensure_ascii=False, indent=2).replace("\n", "\r\n").encode("utf-8")
        self.assertEqual(self.receiver.post(pretty, key=KEY)[0], 200)
        self.assertEqual(self.receiver.post(SAMPLE_BODY, key=KEY)[0], 200)
        lines = self.stored()
        self.assertEqual(len(lines), 3)
        self.assertEqual(json.loads(lines[0]), SAMPLE)
        self.assertEqual(lines[1], SAMPLE_BODY)

    def test_stops_cleanly_with_an_idle_connection_open(self):
        # The last case is what Ctrl-C under run-dev.sh delivers.
        for signums in ((signal.SIGINT,), (signal.SIGTERM,), (signal.SIGINT, signal.SIGTERM)):
            with self.subTest(" then ".join(signal.Signals(signum).name for signum in signums)):
                receiver = Receiver()
                self.addCleanup(receiver.kill)
                # An agent keeps its connection alive between reports.
                connection = http.client.HTTPConnection("127.0.0.1", receiver.port, timeout=WAIT_SEC)
                self.addCleanup(connection.close)
                connection.request("POST", PATH, body=SAMPLE_BODY)
                connection.getresponse().read()
                started = time.monotonic()
                code, out, err = receiver.stop(*signums)
                self.assertEqual(code, 0)
                self.assertLess(time.monotonic() - started, 5)
                self.assertEqual(out[-1], "dev-receiver stopped")
                self.assertEqual(err, [])


class PageStoreTest(unittest.TestCase):
    """The page's store and rendering, called directly."""

    def test_keeps_a_bounded_number_of_hosts_and_reports(self):
        reports = page.Reports(max_hosts=3, history=4)
        for second, name in enumerate(["a", "b", "c", "a", "d"]):
            reports.add({"hostname": name, "system": {"cpu_usage": second, "memory_usage": "odd"}}, received=second)
        for second in range(5, 10):
            reports.add({"hostname": "d", "system": {"cpu_usage": second}}, received=second)
        hosts = reports.snapshot()
        # "b" was silent longest when "d" came.
        self.assertEqual([host["name"] for host in hosts], ["a", "c", "d"])
        self.assertEqual([host["count"] for host in hosts], [2, 1, 6])
        self.assertEqual(hosts[2]["series"], [(6, 6.0, None), (7, 7.0, None), (8, 8.0, None), (9, 9.0, None)])
        self.assertEqual(hosts[0]["series"], [(0, 0.0, None), (3, 3.0, None)])


    def test_chart_labels_give_the_window_its_span_range_and_scale(self):
        cases = [
            (([10.0, None, 90.0], 125), "CPU % over the last 3 reports (2 min 5 s): min 10.0 %, max 90.0 %; "
                                        "scale 0 to 100 %"),
            (([42.0], 0), "CPU % over the last 1 report (0 s): min 42.0 %, max 42.0 %; scale 42 to 43 %"),
            (([None, None], 5), "CPU % over the last 2 reports (5 s); scale 0 to 100 %"),
        ]
        for (values, span), want in cases:
            self.assertEqual(page.chart_label("CPU %", values, span), want)

    def test_chart_scale_fits_the_windows_values(self):
        cases = [
            ([4.2, 5.8], (4, 6)),  # a host's memory: not flat on the floor
            ([20.0, 70.3], (20, 80)),
            ([10.0, 90.0], (0, 100)),
            ([55.5], (55, 56)),  # one value, or all alike: one step wide
            ([100.0], (99, 100)),
            ([0.0, None], (0, 1)),
            ([-5.0, 120.0], (0, 100)),  # odd values held within 0 to 100
            ([None], (0, 100)),
        ]
        for values, want in cases:
            self.assertEqual(page.chart_scale(values), want, values)

    def test_service_metrics_carry_the_reports_units(self):
        cases = [
            ("latency_ms", 12, "12 ms"),
            ("used_memory", 1048576, "1.0 MiB"),
            ("maxmemory", 0, "no limit"),
            ("db_size_bytes", 8123456, "7.7 MiB"),
            ("container.mem_bytes", 52428800, "50.0 MiB"),
            ("process.mem_bytes", 512, "512 B"),
            ("uptime", 90061, "1 d 1 h"),
            ("hit_rate", 75, "75.0 %"),
            ("container.cpu_pct", 10.25, "10.2 %"),
            ("ops_per_sec", 12, "12/s"),
            ("cert_expiry_days", 87, "87 d"),
            ("status_code", 200, "200"),  # no unit
            ("latency_ms", "slow", "slow"),  # not a number: as sent
            ("uptime", True, "true"),
        ]
        for key, value, want in cases:
            self.assertEqual(page.metric_text(key, value), want, key)

    def test_host_count_is_singular_for_one(self):
        reports = page.Reports()
        for count, want in ((0, "0 hosts"), (1, "1 host"), (2, "2 hosts")):
            if count:
                reports.add({"hostname": "host-%d" % count}, received=count)
            rendered = page.render(reports.snapshot(), "http://127.0.0.1/", now=count)
            self.assertIn("<title>dev-receiver: %s</title>" % want, rendered)
            self.assertIn('<p class="lead">%s · ' % want, rendered)


class ReceiverOptionsTest(unittest.TestCase):
    def test_status_option_answers_that_code_and_stores_nothing(self):
        with tempfile.TemporaryDirectory() as directory:
            jsonl = os.path.join(directory, "reports.jsonl")
            receiver = Receiver("--status", "503", "--jsonl", jsonl)
            self.addCleanup(receiver.kill)
            # Without --api-key any key, or none, is accepted.
            self.assertEqual(receiver.post(SAMPLE_BODY, key="anything")[0], 503)
            self.assertIsNotNone(receiver.out.wait_for(lambda line: line == SAMPLE_LINE + " -> answered 503"))
            self.assertEqual(os.path.getsize(jsonl), 0)

    def test_start_failures_are_plain(self):
        with socket.socket() as taken, tempfile.TemporaryDirectory() as directory:
            taken.bind(("127.0.0.1", 0))
            taken.listen()
            port = taken.getsockname()[1]
            cases = [
                (["--port", str(port)], 1, "dev-receiver: cannot listen on 127.0.0.1:%d: address already in use" % port),
                (["--jsonl", os.path.join(directory, "missing", "r.jsonl")], 2, "dev-receiver: cannot open"),
                (["--status", "99"], 2, "must lie between 200 and 599"),
                (["--port", "0", "--port-file", os.path.join(directory, "missing", "port")], 2,
                 "dev-receiver: cannot write"),
            ]
            for args, code, message in cases:
                with self.subTest(args[0]):
                    result = subprocess.run([sys.executable, RECEIVER, *args], capture_output=True, text=True,
                                            timeout=WAIT_SEC)
                    self.assertEqual(result.returncode, code)
                    self.assertIn(message, result.stderr)
                    self.assertNotIn("Traceback", result.stderr)


FAKE_AGENT = textwrap.dedent("""\
    #!/usr/bin/env python3
    # Stands in for the agent: records what it was given, posts one report, waits.
    import json, os, sys, time, urllib.request
    with open(sys.argv[0] + ".env.json", "w") as record:
        json.dump({"pid": os.getpid(), "env": dict(os.environ)}, record)
    request = urllib.request.Request(os.environ["MONITOR_SERVER_URL"], data=%r,
                                 headers={"X-Api-Key": os.environ.get("MONITOR_API_KEY", "")})
    with urllib.request.urlopen(request, timeout=10) as response:
        print("fake agent sent: %%d" %% response.status, flush=True)
    while True:
        time.sleep(1)
    """) % SAMPLE_BODY


class RunDevScriptTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)
        self.agent = os.path.join(self.dir.name, "fake-agent")
        with open(self.agent, "w") as script:
            script.write(FAKE_AGENT)
        os.chmod(self.agent, 0o755)
        self.port = free_port()
        self.jsonl = os.path.join(self.dir.name, "reports.jsonl")

    def start(self, port=None, command=None):
        port = self.port if port is None else port
        env = dict(os.environ, DEV_RECEIVER_PORT=str(port), DEV_RECEIVER_JSONL=self.jsonl,
                   MONITOR_API_KEY="caller-key", MONITOR_SERVER_URL="http://192.0.2.1/x", COLLECT_INTERVAL_SEC="7")
        # A session of its own, so a Ctrl-C to the whole group can be imitated.
        process = subprocess.Popen(command or ["bash", RUN_DEV, self.agent], stdout=subprocess.PIPE,
                                   stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, env=env,
                                   start_new_session=True)
        self.addCleanup(self.kill_group, process.pid)
        return process, Lines(process.stdout)

    @staticmethod
    def kill_group(pgid):
        try:
            os.killpg(pgid, signal.SIGKILL)
        except ProcessLookupError:
            pass

    def group_is_gone(self, pgid):
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline:
            try:
                os.killpg(pgid, 0)
            except ProcessLookupError:
                return True
            time.sleep(0.1)
        return False

    def test_runs_agent_against_receiver_and_stops_both(self):
        for signum, to_group, code, said in ((signal.SIGINT, True, 130, "Ctrl-C"), (signal.SIGTERM, False, 0, "SIGTERM")):
            with self.subTest(signal.Signals(signum).name):
                process, out = self.start()
                self.assertIsNotNone(out.wait_for(lambda line: line == "fake agent sent: 200"), out.seen)
                self.assertIn("dev-receiver page at http://127.0.0.1:%d/" % self.port, out.seen)
                self.assertIsNotNone(out.wait_for(lambda line: line == SAMPLE_LINE), out.seen)
                with open(self.agent + ".env.json") as record:
                    env = json.load(record)["env"]
                self.assertEqual(env["MONITOR_SERVER_URL"], "http://127.0.0.1:%d%s" % (self.port, PATH))
                self.assertEqual(env["MONITOR_API_KEY"], "dev-key")
                self.assertEqual(env["COLLECT_INTERVAL_SEC"], "7")
                self.assertEqual(env["GNUTLS_NO_IMPLICIT_INIT"], "1")
                if to_group:
                    os.killpg(process.pid, signum)  # what Ctrl-C does in a terminal
                else:
                    process.send_signal(signum)
                self.assertEqual(process.wait(timeout=WAIT_SEC), code)
                self.assertTrue(self.group_is_gone(process.pid), "a child outlived the script")
                self.assertFalse(accepts(self.port))
                lines = out.drain(2)
                self.assertEqual(lines[-1], "run-dev: stopped by " + said)
                self.assertFalse([line for line in lines if "stopping the agent" in line], lines)
                self.assertNotIn("Traceback", "\n".join(lines))

    def test_make_run_ends_a_ctrl_c_with_its_status_and_without_makes_error_line(self):
        # `make run` with the build taken as done and the stand-in as the built agent.
        build = os.path.join(self.dir.name, "build")
        os.mkdir(build)
        os.symlink(self.agent, os.path.join(build, "verdanth-agent"))
        process, out = self.start(command=["make", "--no-print-directory", "-C", SOURCE_DIR, "-o", "build", "run",
                                           "BUILD=" + build])
        self.assertIsNotNone(out.wait_for(lambda line: line == "fake agent sent: 200"), out.seen)
        os.killpg(process.pid, signal.SIGINT)
        self.assertEqual(process.wait(timeout=WAIT_SEC), -signal.SIGINT)  # a shell shows 130
        lines = out.drain(2)
        self.assertEqual(lines[-1], "run-dev: stopped by Ctrl-C", lines)
        self.assertFalse([line for line in lines if line.startswith("make")], lines)

    def test_port_zero_picks_a_free_port(self):
        process, out = self.start(port=0)
        self.assertIsNotNone(out.wait_for(lambda line: line == "fake agent sent: 200"), out.seen)
        with open(self.agent + ".env.json") as record:
            url = json.load(record)["env"]["MONITOR_SERVER_URL"]
        port = int(url.split(":")[2].split("/")[0])
        self.assertNotEqual(port, 0)
        self.assertIn("dev-receiver page at http://127.0.0.1:%d/" % port, out.seen)
        os.killpg(process.pid, signal.SIGINT)
        self.assertEqual(process.wait(timeout=WAIT_SEC), 130)

    def test_refuses_a_port_in_use_and_leaves_its_owner_alone(self):
        with socket.socket() as taken:
            taken.bind(("127.0.0.1", self.port))
            taken.listen()
            process, out = self.start()
            self.assertEqual(process.wait(timeout=WAIT_SEC), 1)
            self.assertIn("run-dev: 127.0.0.1:%d is already in use by another program; stop it or set DEV_RECEIVER_PORT"
                          % self.port, out.drain(2))
            self.assertFalse(os.path.exists(self.agent + ".env.json"))
            self.assertTrue(accepts(self.port))

    def test_agent_that_exits_stops_the_receiver(self):
        failing = os.path.join(self.dir.name, "failing-agent")
        with open(failing, "w") as script:
            script.write("#!/bin/sh\nexit 3\n")
        os.chmod(failing, 0o755)
        self.agent = failing
        process, out = self.start()
        self.assertEqual(process.wait(timeout=WAIT_SEC), 3)
        self.assertIn("run-dev: the agent exited with status 3; stopping the receiver", out.drain(2))
        self.assertTrue(self.group_is_gone(process.pid))


if __name__ == "__main__":
    unittest.main(verbosity=2)

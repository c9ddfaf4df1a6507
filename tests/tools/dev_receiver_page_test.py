#!/usr/bin/env python3
"""The development receiver's page, loaded by headless Chromium while the
receiver holds reports: its text, and a screenshot in which the charts and
the status colours are drawn. Everything runs on loopback."""

import html.parser
import json
import os
import shutil
import struct
import subprocess
import tempfile
import unittest
import zlib

from dev_receiver_test import KEY, Receiver

CHROMIUM = os.environ.get("CHROMIUM", "chromium-headless-shell")
BROWSER_LIMIT_SEC = 90
WIDTH, HEIGHT = 1200, 1400
# The page's colours (tools/dev-receiver/page.py).
CPU_LINE = (0x1F, 0x6F, 0xEB)
MEMORY_LINE = (0x82, 0x50, 0xDF)
STATUS_UP = (0x1A, 0x7F, 0x37)
STATUS_DOWN = (0xCF, 0x22, 0x2E)

CPU_SERIES = [10.0, 90.0, 10.0, 90.0, 10.0, 55.5]
# A host's memory as it usually is: a few percent, varying little.
MEMORY_SERIES = [4.2, 4.6, 5.1, 5.5, 5.8, 5.3]


def web_report(cpu, memory, second):
    return {
        "hostname": "web-01", "ip_address": "192.0.2.10", "os_info": "linux 12.5 (6.1.0-18-amd64)",
        "collected_at": "2026-12-15T04:45:%02dZ" % second,
        "system": {"cpu_usage": cpu, "memory_usage": memory, "disk_usage": 52.6, "load_1m": 0.6, "load_5m": 0.23,
                   "load_15m": 0.11, "bytes_sent": 3000, "bytes_recv": 6144, "disk_read_bps": 102400,
                   "disk_write_bps": 0, "uptime_sec": 90061, "procs_total": 312, "procs_running": 2,
                   "mem_total": 25275953152, "mem_used": 1073741824, "disk_total": 10737418240,
                   "disk_used": 5368709120},
        "services": [
            {"type": "http", "name": "shop-front", "runtime": "native", "status": "up",
             "metrics": {"latency_ms": 12, "ok": True, "status_code": 200,
                         "process": {"pid": 4242, "cpu_pct": 1.5, "mem_bytes": 9437184}}},
            {"type": "redis", "name": "sessions", "runtime": "docker", "container": "redis-sessions",
             "image": "redis:7", "status": "down", "metrics": {"error": "dial tcp 127.0.0.1:6379: <refused> & gone"}},
        ],
    }


DB_REPORT = {
    "hostname": "db-02", "ip_address": "192.0.2.11", "os_info": "Linux", "collected_at": "2026-12-15T04:45:41Z",
    "system": {"cpu_usage": 5, "memory_usage": 80, "load_1m": None, "load_5m": None, "load_15m": None},
    "services": [],
}


class PageText(html.parser.HTMLParser):
    """The visible text, the SVG polylines by chart, and every element seen."""

    def __init__(self):
        super().__init__()
        self.text = []
        self.tags = set()
        self.charts = {}
        self._chart = None
        self._skip = 0

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        self.tags.add(tag)
        if tag in ("style", "title"):
            self._skip += 1
        if tag == "svg":
            self._chart = self.charts.setdefault(attrs.get("class"), [])
        if tag == "polyline" and self._chart is not None:
            self._chart.append(attrs["points"].split())

    def handle_endtag(self, tag):
        if tag in ("style", "title"):
            self._skip -= 1
        if tag == "svg":
            self._chart = None

    def handle_data(self, data):
        if not self._skip:
            self.text.append(data)


def png_pixels(path):
    """(width, height, rows of RGB tuples) of an 8-bit RGB or RGBA PNG."""
    with open(path, "rb") as image:
        data = image.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    position, idat = 8, b""
    while position < len(data):
        length, kind = struct.unpack(">I4s", data[position:position + 8])
        chunk = data[position + 8:position + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", chunk[:10])
            assert depth == 8 and colour in (2, 6) and chunk[12] == 0, "unexpected PNG format"
        elif kind == b"IDAT":
            idat += chunk
        position += 12 + length
    channels = 3 if colour == 2 else 4
    stride = width * channels
    raw = zlib.decompress(idat)
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for x in range(stride):
            left = line[x - channels] if x >= channels else 0
            up, up_left = previous[x], previous[x - channels] if x >= channels else 0
            if kind == 1:
                line[x] = (line[x] + left) & 0xFF
            elif kind == 2:
                line[x] = (line[x] + up) & 0xFF
            elif kind == 3:
                line[x] = (line[x] + (left + up) // 2) & 0xFF
            elif kind == 4:
                estimate = left + up - up_left
                best = min((abs(estimate - left), 0, left), (abs(estimate - up), 1, up),
                           (abs(estimate - up_left), 2, up_left))[2]
                line[x] = (line[x] + best) & 0xFF
        rows.append([tuple(line[x:x + 3]) for x in range(0, stride, channels)])
        previous = line
    return width, height, rows


class PageInBrowserTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if shutil.which(CHROMIUM) is None:
            raise AssertionError("%s is missing: scripts/install-deps.sh test installs it" % CHROMIUM)
        cls.dir = tempfile.mkdtemp(prefix="verdanth-page-")
        cls.receiver = Receiver("--api-key", KEY)
        for second, (cpu, memory) in enumerate(zip(CPU_SERIES, MEMORY_SERIES)):
            cls.post(web_report(cpu, memory, second))
        cls.post(DB_REPORT)
        cls.url = "http://127.0.0.1:%d/" % cls.receiver.port

    @classmethod
    def tearDownClass(cls):
        cls.receiver.kill()
        shutil.rmtree(cls.dir)

    @classmethod
    def post(cls, report):
        status, _ = cls.receiver.post(json.dumps(report).encode("utf-8"), key=KEY)
        assert status == 200, status

    def browse(self, *args):
        profile = tempfile.mkdtemp(dir=self.dir)
        # As root, without a sandbox; containers give /dev/shm little room.
        command = [CHROMIUM, "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage", "--hide-scrollbars",
                   "--force-device-scale-factor=1", "--user-data-dir=" + profile,
                   "--window-size=%d,%d" % (WIDTH, HEIGHT), *args, self.url]
        result = subprocess.run(command, capture_output=True, text=True, timeout=BROWSER_LIMIT_SEC,
                                env=dict(os.environ, HOME=profile))
        self.assertEqual(result.returncode, 0, result.stderr[-2000:])
        return result.stdout

    def test_page_shows_each_hosts_latest_report_and_services(self):
        page = PageText()
        page.feed(self.browse("--dump-dom"))
        text = " ".join(" ".join(page.text).split())
        for expected in (
                "2 hosts", "web-01", "192.0.2.10 · linux 12.5 (6.1.0-18-amd64)", "collected at 2026-12-15T04:45:05Z",
                "6 received", "CPU 55.5 %", "Memory 5.3 % (1.0 GiB of 23.5 GiB)", "Disk / 52.6 % (5.0 GiB of 10.0 GiB)",
                "Load 0.60 / 0.23 / 0.11", "Network sent 2.9 KiB/s, received 6.0 KiB/s",
                "Disk I/O read 100.0 KiB/s, written 0 B/s", "Uptime 1 d 1 h",
                "Processes 312 in the proc root, 2 running on the whole host",
                "shop-front http native up latency_ms=12 ms ok=true process.cpu_pct=1.5 % process.mem_bytes=9.0 MiB "
                "process.pid=4242 status_code=200",
                "sessions redis docker: redis-sessions (redis:7) down error=dial tcp 127.0.0.1:6379: <refused> & gone",
                "db-02", "1 received", "Load — / — / —", "No services.",
                "CPU % over the last 6 reports", ": min 10.0 %, max 90.0 %; scale 0 to 100 %",
                "Memory % over the last 6 reports", ": min 4.2 %, max 5.8 %; scale 4 to 6 %",
                "CPU % over the last 1 report (0 s): min 5.0 %, max 5.0 %; scale 5 to 6 %"):
            self.assertIn(expected, text)
        # The error text was shown as text, not taken as markup.
        self.assertNotIn("refused", page.tags)
        # Hosts by name: one point for db-02, a line of six for web-01.
        self.assertEqual([len(line) for line in page.charts["chart-cpu"]], [1, 6])
        self.assertEqual([len(line) for line in page.charts["chart-memory"]], [1, 6])
        heights = [float(point.split(",")[1]) for point in page.charts["chart-cpu"][1]]
        self.assertEqual(heights[0], heights[2])
        self.assertLess(heights[1], heights[5])  # 90 % is drawn above 55.5 %
        # 4.2 to 5.8 % spans most of the chart's 60 pixels, not 1 of them.
        heights = [float(point.split(",")[1]) for point in page.charts["chart-memory"][1]]
        self.assertGreater(max(heights) - min(heights), 40)

    def test_screenshot_shows_the_charts_and_the_status_colours(self):
        shot = os.path.join(self.dir, "page.png")
        self.browse("--screenshot=" + shot)
        width, height, rows = png_pixels(shot)
        self.assertEqual((width, height), (WIDTH, HEIGHT))
        counts = {colour: 0 for colour in (CPU_LINE, MEMORY_LINE, STATUS_UP, STATUS_DOWN)}
        for row in rows:
            for pixel in row:
                if pixel in counts:
                    counts[pixel] += 1
        # A chart line crosses its 240-pixel-wide chart; a status badge is a
        # filled pill.
        self.assertGreater(counts[CPU_LINE], 240, "CPU chart not drawn")
        self.assertGreater(counts[MEMORY_LINE], 240, "memory chart not drawn")
        self.assertGreater(counts[STATUS_UP], 100, "green 'up' badge not drawn")
        self.assertGreater(counts[STATUS_DOWN], 100, "red 'down' badge not drawn")
        # Each host's two charts side by side: rows that cross both lines,
        # the CPU line left of the memory line in every one of them.
        shared = 0
        for row in rows:
            cpu = [x for x, pixel in enumerate(row) if pixel == CPU_LINE]
            memory = [x for x, pixel in enumerate(row) if pixel == MEMORY_LINE]
            if cpu and memory:
                shared += 1
                self.assertLess(max(cpu), min(memory))
        self.assertGreater(shared, 40, "the charts are not side by side")


if __name__ == "__main__":
    unittest.main(verbosity=2)

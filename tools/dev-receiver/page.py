"""The development receiver's page: each host's latest report, its services
and small charts of CPU and memory over its recent reports.

The page is plain HTML rendered here, with the charts as inline SVG: no
script, no framework, no build step; it reloads itself every few seconds.
Report values are outside input: every text is escaped and shortened, and a
number is shown only when it is a finite JSON number.
"""

import collections
import html
import math
import threading
import time

REFRESH_SEC = 5
MAX_HOSTS = 32  # the host silent longest makes room for a new one
HISTORY = 60  # reports per host behind the charts
MAX_TEXT = 200

CPU_COLOUR = "#1f6feb"
MEMORY_COLOUR = "#8250df"
CHART_WIDTH = 240
CHART_HEIGHT = 60


class Reports:
    """The latest report of each host and its recent CPU and memory figures,
    shared by the handler threads; bounded in hosts and in reports per host."""

    def __init__(self, max_hosts=MAX_HOSTS, history=HISTORY):
        self._lock = threading.Lock()
        self._hosts = {}
        self._max_hosts = max_hosts
        self._history = history

    def add(self, report, received=None):
        received = time.monotonic() if received is None else received
        name = report.get("hostname")
        name = name if isinstance(name, str) else "?"
        system = report.get("system")
        system = system if isinstance(system, dict) else {}
        with self._lock:
            host = self._hosts.get(name)
            if host is None:
                if len(self._hosts) >= self._max_hosts:
                    del self._hosts[min(self._hosts, key=lambda key: self._hosts[key]["received"])]
                host = {"name": name, "count": 0, "series": collections.deque(maxlen=self._history)}
                self._hosts[name] = host
            host["report"] = report
            host["received"] = received
            host["count"] += 1
            host["series"].append((received, number(system.get("cpu_usage")), number(system.get("memory_usage"))))

    def snapshot(self):
        """Copies of the hosts, by name, safe to render outside the lock."""
        with self._lock:
            return [dict(host, series=list(host["series"])) for _, host in sorted(self._hosts.items())]


def number(value):
    """A finite JSON number as a float, else None."""
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        return None
    try:
        value = float(value)
    except OverflowError:
        return None
    return value if math.isfinite(value) else None


def text(value, fallback="—"):
    """A report text, shortened and escaped for the page."""
    if not isinstance(value, str) or value == "":
        return fallback
    if len(value) > MAX_TEXT:
        value = value[:MAX_TEXT] + "…"
    return html.escape(value)


def percent(value):
    value = number(value)
    return "—" if value is None else "%.1f %%" % value


def size(value, unit=""):
    value = number(value)
    if value is None:
        return "—"
    for prefix in ("", "Ki", "Mi", "Gi", "Ti"):
        if abs(value) < 1024 or prefix == "Ti":
            return ("%d %sB%s" if prefix == "" else "%.1f %sB%s") % (value, prefix, unit)
        value /= 1024


def duration(seconds):
    seconds = number(seconds)
    if seconds is None or seconds < 0:
        return "—"
    seconds = int(seconds)
    for span, name, smaller, smaller_name in ((86400, "d", 3600, "h"), (3600, "h", 60, "min"), (60, "min", 1, "s")):
        if seconds >= span:
            return "%d %s %d %s" % (seconds // span, name, seconds % span // smaller, smaller_name)
    return "%d s" % seconds


def count(value):
    value = number(value)
    return "—" if value is None else "%d" % value


def metric_value(value):
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, (int, float)):
        return "%d" % value if isinstance(value, int) else ("%g" % value if number(value) is not None else "?")
    if isinstance(value, str):
        return text(value, '""')
    return "?"


def milliseconds(value):
    value = number(value)
    return "—" if value is None else "%d ms" % value


def days(value):
    value = number(value)
    return "—" if value is None else "%d d" % value


def per_second(value):
    value = number(value)
    return "—" if value is None else "%d/s" % value


# The service metrics that the report gives a unit (docs/REPORT.md), by the
# last part of their key: "mem_bytes" stands for "container.mem_bytes" too.
METRIC_UNITS = {
    "latency_ms": milliseconds,
    "cert_expiry_days": days,
    "used_memory": size,
    "maxmemory": lambda value: "no limit" if value == 0 else size(value),
    "db_size_bytes": size,
    "temp_bytes": size,
    "mem_bytes": size,
    "uptime": duration,
    "ops_per_sec": per_second,
    "hit_rate": percent,
    "cache_hit_ratio": percent,
    "index_hit_ratio": percent,
    "cpu_pct": percent,
    "mem_pct": percent,
}


def metric_text(key, value):
    """A metric's value, with its unit when the report defines one and the
    value is a number."""
    unit = METRIC_UNITS.get(key.rpartition(".")[2])
    return unit(value) if unit and number(value) is not None else metric_value(value)


def metric_items(metrics, prefix=""):
    """key=value pairs of a metrics object; nested objects ("container",
    "process") as dotted keys."""
    if not isinstance(metrics, dict):
        return []
    items = []
    for key, value in sorted(metrics.items()):
        if isinstance(value, dict):
            items.extend(metric_items(value, prefix + key + "."))
        else:
            items.append((prefix + key, value))
    return items


def plural(count, noun):
    return "%d %s%s" % (count, noun, "" if count == 1 else "s")


def chart_scale(values):
    """The percentages a chart spans: the window's lowest and highest value
    (held within 0 to 100) rounded out to a step that fits their spread,
    at least one step apart, so that 4 to 6 % fills the chart instead of
    lying flat on its floor. No value: 0 to 100."""
    present = [min(max(value, 0.0), 100.0) for value in values if value is not None]
    if not present:
        return 0.0, 100.0
    low, high = min(present), max(present)
    step = next(step for step in (1, 2, 5, 10, 20) if high - low <= 5 * step)
    low, high = math.floor(low / step) * step, math.ceil(high / step) * step
    if high == low:
        low, high = (low, low + step) if low + step <= 100 else (low - step, low)
    return float(low), float(high)


def chart_label(title, values, span):
    """What a chart shows: how many reports over how long, the lowest and
    highest value among them, and the scale they are drawn on."""
    label = "%s over the last %s (%s)" % (title, plural(len(values), "report"), duration(span))
    present = [value for value in values if value is not None]
    if present:
        label += ": min %s, max %s" % (percent(min(present)), percent(max(present)))
    return label + "; scale %g to %g %%" % chart_scale(values)


def chart(title, values, span, colour, css_class):
    """An SVG line of percentages over the reports, oldest left, on the
    scale of chart_scale; a missing value breaks the line. span: seconds
    from the first report shown to the last."""
    step = CHART_WIDTH / max(len(values) - 1, 1)
    low, high = chart_scale(values)
    segments, current = [], []
    for index, value in enumerate(values):
        if value is None:
            if current:
                segments.append(current)
            current = []
            continue
        y = CHART_HEIGHT - (min(max(value, low), high) - low) / (high - low) * CHART_HEIGHT
        current.append("%.1f,%.1f" % (index * step if len(values) > 1 else CHART_WIDTH, y))
    if current:
        segments.append(current)
    lines = "".join('<polyline points="%s" fill="none" stroke="%s" stroke-width="2"/>' % (" ".join(points), colour)
                    for points in segments)
    last = segments[-1][-1].split(",") if segments else None
    dot = '<circle cx="%s" cy="%s" r="3" fill="%s"/>' % (last[0], last[1], colour) if last else ""
    label = chart_label(title, values, span)
    return ('<figure class="chart"><figcaption>%s</figcaption>'
            '<svg class="%s" width="%d" height="%d" viewBox="-4 -4 %d %d" role="img" aria-label="%s">'
            '<rect x="-4" y="-4" width="%d" height="%d" class="frame"/>'
            '<line x1="0" y1="%g" x2="%d" y2="%g" class="grid"/>%s%s</svg></figure>'
            % (label, css_class, CHART_WIDTH + 8, CHART_HEIGHT + 8, CHART_WIDTH + 8, CHART_HEIGHT + 8, label,
               CHART_WIDTH + 8, CHART_HEIGHT + 8, CHART_HEIGHT / 2, CHART_WIDTH, CHART_HEIGHT / 2, lines, dot))


def status_class(status):
    return status if status in ("up", "degraded", "down") else "other"


def system_rows(system):
    loads = [number(system.get(key)) for key in ("load_1m", "load_5m", "load_15m")]
    rows = [
        ("CPU", percent(system.get("cpu_usage"))),
        ("Memory", "%s (%s of %s)" % (percent(system.get("memory_usage")), size(system.get("mem_used")),
                                      size(system.get("mem_total")))),
        ("Disk /", "%s (%s of %s)" % (percent(system.get("disk_usage")), size(system.get("disk_used")),
                                      size(system.get("disk_total")))),
        ("Load", " / ".join("—" if load is None else "%.2f" % load for load in loads)),
        ("Network", "sent %s, received %s" % (size(system.get("bytes_sent"), "/s"),
                                             size(system.get("bytes_recv"), "/s"))),
        ("Disk I/O", "read %s, written %s" % (size(system.get("disk_read_bps"), "/s"),
                                             size(system.get("disk_write_bps"), "/s"))),
        ("Uptime", duration(system.get("uptime_sec"))),
        # procs_total counts what the proc root shows (a container sees its
        # own), procs_running the whole host's run queue.
        ("Processes", "%s in the proc root, %s running on the whole host"
         % (count(system.get("procs_total")), count(system.get("procs_running")))),
    ]
    return "".join("<dt>%s</dt><dd>%s</dd>" % row for row in rows)


def service_row(service):
    if not isinstance(service, dict):
        return '<tr><td colspan="5">?</td></tr>'
    status = service.get("status")
    where = text(service.get("runtime"))
    if isinstance(service.get("container"), str) and service["container"]:
        where += ": " + text(service["container"])
    if isinstance(service.get("image"), str) and service["image"]:
        where += " (" + text(service["image"]) + ")"
    metrics = "".join('<span class="metric%s">%s=%s</span> ' % (" error" if key == "error" else "", text(key),
                                                                 metric_text(key, value))
                      for key, value in metric_items(service.get("metrics")))
    return ('<tr><td>%s</td><td>%s</td><td>%s</td><td><span class="status %s">%s</span></td><td>%s</td></tr>'
            % (text(service.get("name")), text(service.get("type")), where, status_class(status),
               text(status, "?"), metrics or "—"))


def host_section(host, now):
    report = host["report"]
    system = report.get("system") if isinstance(report.get("system"), dict) else {}
    services = report.get("services") if isinstance(report.get("services"), list) else []
    cpu = [point[1] for point in host["series"]]
    memory = [point[2] for point in host["series"]]
    span = host["series"][-1][0] - host["series"][0][0] if host["series"] else 0
    rows = "".join(service_row(service) for service in services)
    table = ('<table><thead><tr><th>Service</th><th>Type</th><th>Runtime</th><th>Status</th><th>Metrics</th>'
             '</tr></thead><tbody>%s</tbody></table>' % rows) if services else '<p class="none">No services.</p>'
    return ('<section class="host"><h2>%s <small>%s · %s</small></h2>'
            '<p class="age">Last report %s ago (collected at %s), %d received</p>'
            '<div class="overview"><dl>%s</dl><div class="charts">%s%s</div></div>%s</section>'
            % (text(host["name"], "?"), text(report.get("ip_address")), text(report.get("os_info")),
               duration(now - host["received"]), text(report.get("collected_at")), host["count"],
               system_rows(system), chart("CPU %", cpu, span, CPU_COLOUR, "chart-cpu"),
               chart("Memory %", memory, span, MEMORY_COLOUR, "chart-memory"), table))


STYLE = """
body { font: 14px/1.4 system-ui, sans-serif; margin: 1.5em; color: #1f2328; background: #f6f8fa; }
h1 { font-size: 1.3em; margin: 0 0 .2em; } h2 { font-size: 1.15em; margin: 0 0 .3em; }
h2 small { font-weight: normal; color: #59636e; }
.lead, .age, .none { color: #59636e; margin: .2em 0 .8em; }
.host { background: #fff; border: 1px solid #d1d9e0; border-radius: 6px; padding: 1em; margin: 0 0 1em; }
.overview { display: flex; flex-wrap: wrap; gap: 1.5em; align-items: flex-start; }
dl { display: grid; grid-template-columns: auto auto; gap: .15em 1em; margin: 0; }
dt { color: #59636e; } dd { margin: 0; }
.charts { display: flex; gap: 1.5em; align-items: flex-end; }
figure { margin: 0; width: min-content; } figcaption { color: #59636e; font-size: .9em; }
svg .frame { fill: #fff; stroke: #d1d9e0; } svg .grid { stroke: #eaeef2; }
table { border-collapse: collapse; margin-top: 1em; width: 100%; }
th, td { text-align: left; padding: .3em .6em; border-top: 1px solid #eaeef2; vertical-align: top; }
td:nth-child(-n+4) { white-space: nowrap; }
.status { color: #fff; border-radius: 1em; padding: .05em .6em; font-weight: 600; }
.status.up { background: #1a7f37; } .status.degraded { background: #9a6700; }
.status.down { background: #cf222e; } .status.other { background: #6e7781; }
.metric { font-family: ui-monospace, monospace; font-size: .9em; white-space: nowrap; }
.metric.error { color: #cf222e; white-space: normal; }
"""


def render(hosts, report_url, now=None):
    """The whole page for a snapshot of Reports."""
    now = time.monotonic() if now is None else now
    body = "".join(host_section(host, now) for host in hosts) or (
        '<p class="none">No report received yet. The agent posts to %s.</p>' % html.escape(report_url))
    count = plural(len(hosts), "host")
    return ('<!DOCTYPE html><html lang="en"><head><meta charset="utf-8">'
            '<meta http-equiv="refresh" content="%d"><title>dev-receiver: %s</title><style>%s</style>'
            '</head><body><h1>Development receiver</h1><p class="lead">%s · reports posted to %s · '
            'this page reloads every %d s</p>%s</body></html>'
            % (REFRESH_SEC, count, STYLE, count, html.escape(report_url), REFRESH_SEC, body))

#!/usr/bin/env python3
"""A fleet of agents against one collection server that goes down and comes
back, measured twice: with none of the fleet settings (the agent's plain
behaviour) and with the settings the Debian package's unit sets
(packaging/verdanth-agent.service.in).

  python3 bench/fleet/fleet.py [--agents 100] [--outage 60] [--warmup 15]
                               [--binary build-bench/verdanth-agent]

For each column, in turn: the receiver of bench/fleet/receiver.py starts on
loopback and answers 200, then 503 for --outage seconds, then 200 again; N
agents start together, each with its own host name (fleet-001, ...), no
services, an interval of 1 s and its own working directory (and, for the
package, its own SEND_BUFFER_DIR). Once every backlog is empty (or
--drain-limit seconds after the outage) the agents are stopped, by pid, and
the receiver's records are read. Printed side by side:

  - requests per second before and during the outage;
  - the most requests in any one second after it, and that over the rate
    before it;
  - seconds from the end of the outage until every host has delivered a
    report made in the last two seconds (its backlog, oldest first, is then
    empty);
  - reports lost: posted at least once, never accepted; gaps: seconds
    missing from a host's accepted collected_at beyond what its schedule
    skips on its own (one second now and then for the plain schedule, whose
    period is a little over the interval), which counts reports dropped
    unseen too, and a pass that overran;
  - reports accepted twice (host, collected_at and body the same), and
    distinct reports of one host sharing a collected_at;
  - where in the interval reports arrived before the outage: ten buckets of
    100 ms, and the largest over the mean.

Loopback only; needs python3 and the built agent.
"""

import argparse
import calendar
import collections
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
INTERVAL = 1.0
BUCKETS = 10
ENVIRONMENT = "Environment="
SETTING = re.compile(r"^([A-Z][A-Z0-9_]*)=(.*)$")


def package_settings(path):
    """The settings the package's unit turns on (its Environment= lines)."""
    settings = {}
    with open(path, encoding="utf-8") as lines:
        for line in lines:
            line = line.strip()
            if not line.startswith(ENVIRONMENT):
                continue
            match = SETTING.match(line[len(ENVIRONMENT):])
            if match:
                settings[match.group(1)] = match.group(2)
    return settings


def start_receiver(warmup, outage):
    receiver = subprocess.Popen(
        [sys.executable, os.path.join(HERE, "receiver.py"), "--warmup", str(warmup), "--outage", str(outage)],
        stdout=subprocess.PIPE, text=True)
    port = int(receiver.stdout.readline())
    return receiver, port


def records(port):
    with urllib.request.urlopen("http://127.0.0.1:%d/records" % port, timeout=30) as answer:
        return json.load(answer)


def start_agents(binary, count, port, settings, scratch):
    agents = []
    for i in range(1, count + 1):
        name = "fleet-%03d" % i
        home = os.path.join(scratch, name)
        os.makedirs(home)
        environment = {
            "PATH": "/usr/bin:/bin",
            "MONITOR_SERVER_URL": "http://127.0.0.1:%d/api/v1/host/metrics" % port,
            "MONITOR_API_KEY": "bench",
            "MONITOR_HOSTNAME": name,
            "MONITOR_IP": "10.0.%d.%d" % (i // 250, i % 250 + 1),
            "COLLECT_INTERVAL_SEC": "%d" % INTERVAL,
            "SERVICES_CONFIG": os.path.join(home, "services.json"),  # absent: no services
        }
        for key, value in settings.items():
            environment[key] = os.path.join(home, "backlog") if key == "SEND_BUFFER_DIR" else value
        with open(os.path.join(home, "agent.log"), "wb") as log:
            agents.append(subprocess.Popen([binary], cwd=home, env=environment, stdout=subprocess.DEVNULL, stderr=log))
    return agents


def stop(processes):
    for process in processes:
        if process.poll() is None:
            process.send_signal(signal.SIGTERM)
    for process in processes:
        process.wait()


def epoch(collected_at):
    return calendar.timegm(time.strptime(collected_at, "%Y-%m-%dT%H:%M:%SZ"))


def rows(data):
    return zip(data["arrived"], data["hosts"], data["collected"], data["statuses"], data["bodies"])


def drained_at(data):
    """Per host: when it first delivered, after the outage, a report made in
    the last two seconds."""
    drained = {}
    for arrived, host, collected, status, _ in rows(data):
        if (status == 200 and arrived >= data["outage_end"] and host not in drained and collected
                and arrived - epoch(collected) <= 2 * INTERVAL):
            drained[host] = arrived
    return drained


def gaps(accepted_seconds, natural_skip):
    missing = 0
    ordered = sorted(accepted_seconds)
    for earlier, later in zip(ordered, ordered[1:]):
        step = later - earlier
        missing += max(0, step - 1 - natural_skip)
    return missing


def analyse(data, agents, fixed_period):
    start, down, up = data["started"], data["outage_start"], data["outage_end"]
    steady_from = start + min(5.0, (down - start) / 2)
    arrived = data["arrived"]
    before = sum(1 for t in arrived if steady_from <= t < down) / (down - steady_from)
    during = sum(1 for t in arrived if down <= t < up) / (up - down)
    after = collections.Counter(int(t - up) for t in arrived if t >= up)
    peak = max(after.values(), default=0)

    drained = drained_at(data)
    empty = max(drained.values()) - up if len(drained) == agents else None

    accepted = collections.defaultdict(set)  # (host, collected) -> bodies accepted
    accepted_count = collections.Counter()
    seen = set()
    for _, host, collected, status, body in rows(data):
        seen.add((host, collected))
        if status == 200:
            accepted[(host, collected)].add(body)
            accepted_count[(host, collected, body)] += 1
    lost = len(seen - set(accepted))
    by_host = collections.defaultdict(list)
    for host, collected in accepted:
        by_host[host].append(epoch(collected))
    missing = sum(gaps(seconds, 0 if fixed_period else 1) for seconds in by_host.values())
    twice = sum(1 for count in accepted_count.values() if count > 1)
    shared = sum(1 for bodies in accepted.values() if len(bodies) > 1)

    histogram = [0] * BUCKETS
    for t in arrived:
        if steady_from <= t < down:
            histogram[int((t % INTERVAL) / INTERVAL * BUCKETS)] += 1
    mean = sum(histogram) / BUCKETS
    return {
        "requests/s before the outage": "%.1f" % before,
        "requests/s during the outage": "%.1f" % during,
        "most requests in one second after it": "%d" % peak,
        "  over the rate before": "%.1f" % (peak / before) if before else "-",
        "seconds until every backlog is empty": "%.1f" % empty if empty is not None else
                                                "not within the run (%d of %d)" % (len(drained), agents),
        "reports lost (posted, never accepted)": "%d" % lost,
        "gaps in collected_at (seconds)": "%d" % missing,
        "reports accepted twice": "%d" % twice,
        "reports sharing a collected_at": "%d" % shared,
        "arrivals per 100 ms before the outage": " ".join("%d" % n for n in histogram),
        "  largest bucket over the mean": "%.2f" % (max(histogram) / mean) if mean else "-",
    }


def run_column(args, settings, scratch):
    receiver, port = start_receiver(args.warmup, args.outage)
    agents = []
    try:
        agents = start_agents(args.binary, args.agents, port, settings, scratch)
        time.sleep(args.warmup + args.outage)
        deadline = time.time() + args.drain_limit
        while time.time() < deadline:
            time.sleep(2)
            if len(drained_at(records(port))) == args.agents:
                break
        time.sleep(3)  # a few steady passes after the last backlog emptied
        stop(agents)
        return records(port)
    finally:
        stop(agents)
        stop([receiver])


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--agents", type=int, default=100)
    parser.add_argument("--outage", type=float, default=60, help="seconds of 503")
    parser.add_argument("--warmup", type=float, default=15, help="seconds of 200 before the outage")
    parser.add_argument("--drain-limit", type=float, default=None,
                        help="seconds after the outage to wait for every backlog (default 3 x outage + 30)")
    parser.add_argument("--binary", default=os.path.join(ROOT, "build-bench", "verdanth-agent"))
    parser.add_argument("--settings", default=os.path.join(ROOT, "packaging", "verdanth-agent.service.in"))
    parser.add_argument("--keep", action="store_true", help="keep the agents' directories and logs")
    args = parser.parse_args()
    if args.drain_limit is None:
        args.drain_limit = 3 * args.outage + 30
    args.binary = os.path.abspath(args.binary)  # each agent runs in its own directory
    if not os.access(args.binary, os.X_OK):
        parser.error("no agent binary at %s (build it, or name it with --binary)" % args.binary)

    package = package_settings(args.settings)
    columns = [("today", {}), ("package", package)]
    scratch = tempfile.mkdtemp(prefix="verdanth-fleet-")
    results = []
    try:
        for name, settings in columns:
            print("running %s: %d agents, outage of %g s after %g s ..." % (name, args.agents, args.outage, args.warmup),
                  file=sys.stderr, flush=True)
            data = run_column(args, settings, os.path.join(scratch, name))
            fixed = settings.get("COLLECT_SCHEDULE", "delay") in ("rate", "splay")
            results.append(analyse(data, args.agents, fixed))
    finally:
        if args.keep:
            print("kept: %s" % scratch, file=sys.stderr)
        else:
            shutil.rmtree(scratch, ignore_errors=True)

    shown = dict(package, **({"SEND_BUFFER_DIR": "<one per agent>"} if "SEND_BUFFER_DIR" in package else {}))
    print("%d agents, interval %g s, outage %g s after %g s; package: %s" % (
        args.agents, INTERVAL, args.outage, args.warmup, " ".join("%s=%s" % item for item in sorted(shown.items()))))
    label_width = max(len(label) for label in results[0])
    value_width = max(len(value) for value in results[0].values())
    print("%-*s  %-*s  %s" % (label_width, "", value_width, "today", "package"))
    for label in results[0]:
        print("%-*s  %-*s  %s" % (label_width, label, value_width, results[0][label], results[1][label]))


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""A collection server for the fleet benchmark, on loopback: answers every
report 200, except during an outage of --outage seconds that starts
--warmup seconds after it starts, when it answers 503. It records each
report's arrival (wall clock), host name, collected_at, the status it gave
and a hash of the body.

One process, asyncio, a minimal HTTP/1.1 reader over keep-alive
connections (requests with Content-Length, as the agent sends them): it
takes several thousand requests a second on one core.

  GET /records   everything recorded so far, with the outage's bounds, as JSON
  POST <other>   a report

The port it listens on is printed as the first line of standard output.
"""

import argparse
import asyncio
import json
import re
import signal
import time
import zlib

HOSTNAME = re.compile(rb'"hostname":"((?:[^"\\]|\\.)*)"')
COLLECTED_AT = re.compile(rb'"collected_at":"([^"]*)"')
MAX_HEAD = 16 * 1024
MAX_BODY = 4 * 1024 * 1024
REASONS = {200: b"OK", 404: b"Not Found", 503: b"Service Unavailable"}


def response(status, body=b"", content_type=None):
    head = b"HTTP/1.1 %d %s\r\nContent-Length: %d\r\n" % (status, REASONS[status], len(body))
    if content_type:
        head += b"Content-Type: " + content_type + b"\r\n"
    return head + b"\r\n" + body


class Recorder:
    def __init__(self, warmup, outage):
        self.started = time.time()
        self.outage_start = self.started + warmup
        self.outage_end = self.outage_start + outage
        # Column by column: a few hundred thousand rows stay small.
        self.arrived, self.hosts, self.collected, self.statuses, self.bodies = [], [], [], [], []

    def report(self, body):
        now = time.time()
        status = 503 if self.outage_start <= now < self.outage_end else 200
        host = HOSTNAME.search(body)
        collected = COLLECTED_AT.search(body)
        self.arrived.append(now)
        self.hosts.append(host.group(1).decode() if host else "")
        self.collected.append(collected.group(1).decode() if collected else "")
        self.statuses.append(status)
        self.bodies.append(zlib.crc32(body))
        return response(status)

    def records(self):
        return json.dumps({
            "started": self.started,
            "outage_start": self.outage_start,
            "outage_end": self.outage_end,
            "arrived": self.arrived,
            "hosts": self.hosts,
            "collected": self.collected,
            "statuses": self.statuses,
            "bodies": self.bodies,
        }).encode()


class Connection(asyncio.Protocol):
    def __init__(self, recorder):
        self.recorder = recorder
        self.buffer = bytearray()
        self.transport = None

    def connection_made(self, transport):
        self.transport = transport

    def data_received(self, data):
        self.buffer += data
        while self.transport is not None and self.answer_one():
            pass

    def answer_one(self):
        """Answers the first whole request in the buffer; False when none is whole yet."""
        end = self.buffer.find(b"\r\n\r\n")
        if end < 0:
            if len(self.buffer) > MAX_HEAD:
                self.close()
            return False
        lines = bytes(self.buffer[:end]).split(b"\r\n")
        request = lines[0].split(b" ")
        length = 0
        for line in lines[1:]:
            name, _, value = line.partition(b":")
            if name.strip().lower() == b"content-length":
                length = int(value.strip() or b"0")
        if len(request) != 3 or length > MAX_BODY:
            self.close()
            return False
        if len(self.buffer) < end + 4 + length:
            return False
        body = bytes(self.buffer[end + 4:end + 4 + length])
        del self.buffer[:end + 4 + length]
        method, target = request[0], request[1]
        if method == b"GET" and target == b"/records":
            self.transport.write(response(200, self.recorder.records(), b"application/json"))
        elif method == b"POST":
            self.transport.write(self.recorder.report(body))
        else:
            self.transport.write(response(404))
        return True

    def close(self):
        self.transport.close()
        self.transport = None

    def connection_lost(self, exc):
        self.transport = None


async def serve(args):
    recorder = Recorder(args.warmup, args.outage)
    loop = asyncio.get_running_loop()
    server = await loop.create_server(lambda: Connection(recorder), "127.0.0.1", args.port, backlog=4096)
    print(server.sockets[0].getsockname()[1], flush=True)
    stop = asyncio.Event()
    for signum in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(signum, stop.set)
    await stop.wait()
    server.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--warmup", type=float, required=True, help="seconds of 200 before the outage")
    parser.add_argument("--outage", type=float, required=True, help="seconds of 503")
    asyncio.run(serve(parser.parse_args()))


if __name__ == "__main__":
    main()

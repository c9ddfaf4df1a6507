#!/usr/bin/env python3
"""Development receiver for the agent's reports.

Listens on one path, prints one line per report, optionally checks the API
key and appends the raw reports to a JSON-lines file; serves a page of the
latest report of each host at "/" (page.py). Standard library only, so it
runs wherever the agent builds. It never trusts its input: whatever
arrives, it answers and keeps serving.
"""

import argparse
import errno
import hmac
import http.server
import json
import math
import os
import signal
import socket
import sys
import threading
import urllib.parse

import page

MAX_BODY = 8 * 1024 * 1024
# Enough to show a report at a glance; the raw body goes to --jsonl in full.
MAX_TEXT = 64
MAX_SHOWN_SERVICES = 20
IO_TIMEOUT_SEC = 30

_print_lock = threading.Lock()


def emit(line):
    """Writes one whole line; handler threads must not interleave."""
    with _print_lock:
        try:
            sys.stdout.write(line + "\n")
            sys.stdout.flush()
        except (OSError, ValueError):
            pass  # a closed terminal is no reason to stop answering


def clean(value, fallback="?"):
    """A report value as a short single-line text for the terminal."""
    if not isinstance(value, str) or value == "":
        return fallback
    if len(value) > MAX_TEXT:
        value = value[:MAX_TEXT] + "…"
    return printable(value)


def printable(text):
    """Escapes control characters, which must not drive the terminal."""
    return "".join(ch if ch.isprintable() else ascii(ch)[1:-1] for ch in text)


def percent(value):
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        return "?"
    try:
        number = float(value)
    except OverflowError:
        return "?"
    if math.isnan(number) or math.isinf(number):
        return "?"
    return "%.1f%%" % number


def summarize(report):
    """One line for a decoded report object; tolerates any member shapes."""
    system = report.get("system")
    if not isinstance(system, dict):
        system = {}
    services = report.get("services")
    if not isinstance(services, list):
        services = []
    shown = []
    for entry in services[:MAX_SHOWN_SERVICES]:
        if isinstance(entry, dict):
            shown.append("%s:%s" % (clean(entry.get("name")), clean(entry.get("status"))))
        else:
            shown.append("?:?")
    if len(services) > MAX_SHOWN_SERVICES:
        shown.append("+%d more" % (len(services) - MAX_SHOWN_SERVICES))
    line = "%s %s CPU %s MEM %s services=%d" % (
        clean(report.get("collected_at")), clean(report.get("hostname")),
        percent(system.get("cpu_usage")), percent(system.get("memory_usage")), len(services))
    if shown:
        line += " [" + ", ".join(shown) + "]"
    return line


def _reject_constant(name):
    raise ValueError("%s is not JSON" % name)


def decode(body):
    """The body as a JSON value, or raises ValueError with a short reason."""
    try:
        return json.loads(body, parse_constant=_reject_constant)
    except RecursionError:
        raise ValueError("nested too deeply") from None


class Receiver(http.server.ThreadingHTTPServer):
    daemon_threads = True  # idle keep-alive connections must not hold up the stop

    def __init__(self, address, path, api_key, jsonl, status):
        self.report_path = path
        self.api_key = api_key.encode("utf-8") if api_key else None
        self.jsonl = jsonl
        self.jsonl_lock = threading.Lock()
        self.answer_status = status
        self.reports = page.Reports()
        if ":" in address[0]:
            self.address_family = socket.AF_INET6
        super().__init__(address, Handler)
        host = self.server_address[0]
        self.shown_host = "[%s]" % host if ":" in host else host

    def handle_error(self, request, client_address):
        # A client that vanishes mid-exchange is normal; no tracebacks.
        error = sys.exc_info()[1]
        if not isinstance(error, (ConnectionError, TimeoutError)):
            emit("dev-receiver: error while serving %s: %s" % (client_address[0], error))


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"  # keep-alive, and "Expect: 100-continue" is answered
    timeout = IO_TIMEOUT_SEC

    def version_string(self):
        return "dev-receiver"

    def log_message(self, format, *args):
        pass  # one line per report is printed instead of an access log

    def log_error(self, format, *args):
        # Malformed request lines and the like: keep them, shortly.
        emit("dev-receiver: " + printable(format % args)[:200])

    def answer(self, code, text="", close=False):
        body = (text + "\n").encode("utf-8") if text else b""
        self.send_response(code)
        if code == 405:
            self.send_header("Allow", "POST")
        if body:
            self.send_header("Content-Type", "text/plain; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        if close:
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        if body and self.command != "HEAD":
            self.wfile.write(body)

    def send_page(self):
        url = "http://%s:%d%s" % (self.server.shown_host, self.server.server_address[1], self.server.report_path)
        body = page.render(self.server.reports.snapshot(), url).encode("utf-8")
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        # Report texts end up in the page: even a text that escaped the
        # escaping could run no script and load nothing.
        self.send_header("Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'")
        self.send_header("X-Content-Type-Options", "nosniff")
        self.send_header("Cache-Control", "no-store")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def read_body(self):
        """The request body, or None after answering why it was not read."""
        if "chunked" in self.headers.get("Transfer-Encoding", "").lower():
            self.answer(411, "send a Content-Length", close=True)
            return None
        length_text = self.headers.get("Content-Length")
        if length_text is None:
            return b""
        try:
            length = int(length_text.strip())
            if length < 0:
                raise ValueError
        except ValueError:
            self.answer(400, "bad Content-Length", close=True)
            return None
        if length > MAX_BODY:
            emit("dev-receiver: refused a body of %d bytes (limit %d)" % (length, MAX_BODY))
            self.answer(413, "body larger than %d bytes" % MAX_BODY, close=True)
            return None
        body = self.rfile.read(length)
        if len(body) != length:
            self.close_connection = True
            return None
        return body

    def on_request(self):
        # Read the body first even for requests that get refused, so the
        # connection stays usable for the next one.
        body = self.read_body()
        if body is None:
            return
        path = urllib.parse.urlsplit(self.path).path
        if path == "/" and self.command in ("GET", "HEAD"):
            self.send_page()
            return
        if path != self.server.report_path:
            self.answer(404, "unknown path")
            return
        if self.command != "POST":
            self.answer(405, "POST only")
            return
        if self.server.api_key is not None:
            given = self.headers.get("X-Api-Key")
            if given is None:
                emit("dev-receiver: refused a report from %s: no API key" % self.client_address[0])
                self.answer(401, "API key required")
                return
            # Header values arrive decoded as Latin-1; compare the bytes sent.
            if not hmac.compare_digest(given.encode("latin-1", "replace"), self.server.api_key):
                emit("dev-receiver: refused a report from %s: wrong API key" % self.client_address[0])
                self.answer(401, "wrong API key")
                return
        try:
            report = decode(body)
        except ValueError as error:
            emit("dev-receiver: rejected a body that is not JSON (%d bytes): %s" % (len(body), error))
            self.answer(400, "body is not JSON")
            return
        if not isinstance(report, dict):
            emit("dev-receiver: rejected a body that is not a JSON object (%s)" % type(report).__name__)
            self.answer(400, "body is not a JSON object")
            return
        line = summarize(report)
        status = self.server.answer_status
        if status != 200:
            emit("%s -> answered %d" % (line, status))
            self.answer(status)
            return
        if self.server.jsonl is not None and not self.append(body, report):
            emit("%s -> answered 500, the JSON-lines file could not be written" % line)
            self.answer(500, "could not store the report")
            return
        self.server.reports.add(report)
        emit(line)
        self.answer(200)

    def append(self, body, report):
        if b"\n" in body or b"\r" in body:
            body = json.dumps(report, ensure_ascii=False, separators=(",", ":")).encode("utf-8")
        with self.server.jsonl_lock:
            try:
                self.server.jsonl.write(body + b"\n")
                self.server.jsonl.flush()
                return True
            except OSError as error:
                emit("dev-receiver: cannot write the JSON-lines file: %s" % error.strerror)
                return False

    do_POST = do_GET = do_HEAD = do_PUT = do_DELETE = do_PATCH = do_OPTIONS = on_request


class Stop(BaseException):
    """Raised by the first stop signal; not an Exception, so the server's own
    error handling cannot swallow it."""


_stopping = False


def _stop(signum, frame):
    # Ctrl-C under run-dev.sh brings SIGINT and then SIGTERM; only the first
    # one counts, a later one must not interrupt the clean-up.
    global _stopping
    if not _stopping:
        _stopping = True
        raise Stop()


def status_code(text):
    try:
        code = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError("not a number: %r" % text) from None
    if not 200 <= code <= 599:
        raise argparse.ArgumentTypeError("must lie between 200 and 599")
    return code


def write_port_file(path, port):
    """Writes the port so that a reader never sees a partial file."""
    try:
        with open(path + ".tmp", "w") as out:
            out.write("%d\n" % port)
        os.replace(path + ".tmp", path)
        return True
    except OSError as error:
        print("dev-receiver: cannot write %s: %s" % (path, error.strerror), file=sys.stderr)
        return False


def main(argv=None):
    global _stopping
    parser = argparse.ArgumentParser(
        prog="dev-receiver", description="Development receiver for the agent's reports.")
    parser.add_argument("--host", default="127.0.0.1", help="address to listen on (default 127.0.0.1)")
    parser.add_argument("--port", type=int, default=8009, help="port to listen on, 0 for any free one (default 8009)")
    parser.add_argument("--path", default="/api/v1/host/metrics", help="path reports are posted to")
    parser.add_argument("--api-key", default="", help="refuse reports whose X-Api-Key header differs")
    parser.add_argument("--jsonl", metavar="FILE", help="append each accepted report to FILE, one per line")
    parser.add_argument("--status", type=status_code, default=200, metavar="CODE",
                        help="answer reports with this status instead of 200")
    parser.add_argument("--port-file", metavar="FILE",
                        help="write the port to FILE once listening (for --port 0)")
    args = parser.parse_args(argv)

    # Report texts may hold anything; the terminal gets an escape, never an error.
    try:
        sys.stdout.reconfigure(errors="backslashreplace")
    except (AttributeError, ValueError):
        pass
    jsonl = None
    server = None
    try:
        signal.signal(signal.SIGINT, _stop)
        signal.signal(signal.SIGTERM, _stop)
        if args.jsonl:
            try:
                jsonl = open(args.jsonl, "ab")
            except OSError as error:
                print("dev-receiver: cannot open %s: %s" % (args.jsonl, error.strerror), file=sys.stderr)
                return 2
        try:
            server = Receiver((args.host, args.port), args.path, args.api_key, jsonl, args.status)
        except OSError as error:
            reason = "address already in use" if error.errno == errno.EADDRINUSE else (error.strerror or str(error))
            print("dev-receiver: cannot listen on %s:%d: %s" % (args.host, args.port, reason), file=sys.stderr)
            return 1
        port = server.server_address[1]
        emit("dev-receiver listening on http://%s:%d%s" % (server.shown_host, port, args.path))
        emit("dev-receiver page at http://%s:%d/" % (server.shown_host, port))
        if args.port_file and not write_port_file(args.port_file, port):
            return 2
        server.serve_forever(poll_interval=0.2)
    except (Stop, KeyboardInterrupt):
        pass
    finally:
        # Ignored rather than restored: a late SIGTERM must not kill the
        # interpreter while it shuts down.
        _stopping = True
        signal.signal(signal.SIGINT, signal.SIG_IGN)
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
        if server is not None:
            server.server_close()
        if jsonl is not None:
            jsonl.close()
    emit("dev-receiver stopped")
    return 0


if __name__ == "__main__":
    sys.exit(main())

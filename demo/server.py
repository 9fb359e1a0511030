#!/usr/bin/env python3
"""Loopback server for the demo service page: serves demo/site under /app/desktop/panel.

    python3 demo/server.py [--port 3000] [--pid-file FILE]

It listens on 127.0.0.1 only and serves nothing outside the panel's path. The page reports
what it did (POST /app/desktop/panel/__report, body: a short word such as "load" or
"collapsed"); the reports are kept with their arrival time for the benchmarks, which run the
server in their own process (DemoServer).
"""

import argparse
import http.server
import os
import signal
import socketserver
import sys
import threading
import time

PANEL_PATH = "/app/desktop/panel"
REPORT_PATH = PANEL_PATH + "/__report"
SITE_ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "site")
CONTENT_TYPES = {
    ".html": "text/html; charset=utf-8",
    ".js": "text/javascript; charset=utf-8",
    ".css": "text/css; charset=utf-8",
    ".svg": "image/svg+xml",
    ".png": "image/png",
}
MAX_REPORT_BYTES = 64


def resolve(site_root, url_path):
    """The file under site_root that url_path names, or None when it lies outside the panel's path."""
    path = url_path.split("?", 1)[0].split("#", 1)[0]
    if path in (PANEL_PATH, PANEL_PATH + "/"):
        path = PANEL_PATH + "/index.html"
    if not path.startswith(PANEL_PATH + "/"):
        return None
    # No decoding: the page's own files have plain names, and a "%2e%2e" stays a literal name.
    parts = path.split("/")[1:]
    if any(p in ("", ".", "..") or "\\" in p or "\0" in p for p in parts):
        return None
    root = os.path.realpath(site_root)
    candidate = os.path.realpath(os.path.join(root, *parts))
    panel_root = os.path.join(root, *PANEL_PATH.strip("/").split("/"))
    if not candidate.startswith(panel_root + os.sep) or not os.path.isfile(candidate):
        return None
    return candidate


class _Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


class DemoServer:
    """The demo server on 127.0.0.1:port (0 picks a free port), running on a thread of its own."""

    def __init__(self, port=3000, site_root=SITE_ROOT):
        self.reports = []  # (monotonic time, kind), in arrival order
        self._cond = threading.Condition()
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def _send(self, status, body=b"", ctype="text/plain; charset=utf-8"):
                self.send_response(status)
                self.send_header("Content-Type", ctype)
                self.send_header("Content-Length", str(len(body)))
                self.send_header("Cache-Control", "no-store")
                self.send_header("Content-Security-Policy", "default-src 'self'; media-src 'self' blob: mediastream:")
                self.send_header("X-Content-Type-Options", "nosniff")
                self.end_headers()
                if self.command != "HEAD":
                    self.wfile.write(body)

            def do_GET(self):
                path = resolve(site_root, self.path)
                if path is None:
                    return self._send(404, b"not found\n")
                with open(path, "rb") as f:
                    body = f.read()
                ext = os.path.splitext(path)[1]
                return self._send(200, body, CONTENT_TYPES.get(ext, "application/octet-stream"))

            do_HEAD = do_GET

            def do_POST(self):
                if self.path != REPORT_PATH:
                    return self._send(404, b"not found\n")
                try:
                    length = int(self.headers.get("Content-Length") or 0)
                except ValueError:
                    length = -1
                if length < 0 or length > MAX_REPORT_BYTES:
                    return self._send(400, b"bad report\n")
                kind = self.rfile.read(length).decode("ascii", "replace").strip()
                with server._cond:
                    server.reports.append((time.monotonic(), kind))
                    server._cond.notify_all()
                return self._send(204)

        self._httpd = _Server(("127.0.0.1", port), Handler)
        self.port = self._httpd.server_address[1]
        self._thread = None

    @property
    def address(self):
        return f"http://localhost:{self.port}{PANEL_PATH}"

    def start(self):
        self._thread = threading.Thread(target=self._httpd.serve_forever, daemon=True)
        self._thread.start()
        return self

    def stop(self):
        if self._thread:
            self._httpd.shutdown()
            self._thread.join()
        self._httpd.server_close()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()
        return False

    def wait_report(self, kind, after=0.0, timeout=30.0):
        """Arrival time of the first report `kind` that arrived after `after`, or None on timeout."""
        found = self._wait(lambda k: k == kind, after, timeout)
        return None if found is None else found[0]

    def wait_report_words(self, word, after=0.0, timeout=30.0):
        """The words after `word` of the first report starting with it after `after`, or None."""
        found = self._wait(lambda k: k.split(" ", 1)[0] == word, after, timeout)
        return None if found is None else found[1].split()[1:]

    def _wait(self, match, after, timeout):
        deadline = time.monotonic() + timeout
        with self._cond:
            while True:
                for at, k in self.reports:
                    if at > after and match(k):
                        return at, k
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    return None
                self._cond.wait(remaining)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port", type=int, default=3000)
    parser.add_argument("--pid-file", help="write this process's PID here once listening")
    args = parser.parse_args()
    try:
        server = DemoServer(args.port)
    except OSError as err:
        print(f"demo server: cannot listen on 127.0.0.1:{args.port}: {err.strerror}", file=sys.stderr)
        return 1
    stop = threading.Event()
    for sig in (signal.SIGTERM, signal.SIGINT):
        signal.signal(sig, lambda *_: stop.set())
    with server:
        if args.pid_file:
            with open(args.pid_file, "w") as f:
                f.write(f"{os.getpid()}\n")
        print(f"demo server: {server.address}", flush=True)
        stop.wait()
    return 0


if __name__ == "__main__":
    sys.exit(main())

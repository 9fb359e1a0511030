#!/usr/bin/env python3
"""The demo server serves the panel page's own files and nothing else, on loopback only."""

import http.client
import os
import shutil
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "demo"))
import server  # noqa: E402


def request(port, method, path, body=None):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    try:
        conn.putrequest(method, path, skip_accept_encoding=True)  # the path goes out as written
        if body is not None:
            conn.putheader("Content-Length", str(len(body)))
        conn.endheaders(body)
        response = conn.getresponse()
        return response.status, response.getheader("Content-Type"), response.read()
    finally:
        conn.close()


class DemoServerTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # A small site: the panel's folder, a file beside it, and a link that leads out of it.
        cls.root = tempfile.mkdtemp(prefix="orvella-demo-site-")
        panel = os.path.join(cls.root, "app", "desktop", "panel")
        os.makedirs(os.path.join(panel, "sub"))
        for name, text in (("index.html", "<p>index</p>"), ("panel.js", "let x;"), ("sub/a.css", "p{}")):
            with open(os.path.join(panel, name), "w") as f:
                f.write(text)
        with open(os.path.join(cls.root, "app", "desktop", "secret.txt"), "w") as f:
            f.write("secret")
        os.symlink(os.path.join(cls.root, "app", "desktop", "secret.txt"), os.path.join(panel, "link.txt"))
        cls.server = server.DemoServer(port=0, site_root=cls.root).start()
        cls.port = cls.server.port

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        shutil.rmtree(cls.root, ignore_errors=True)

    def test_listens_on_loopback_only(self):
        self.assertEqual(self.server._httpd.server_address[0], "127.0.0.1")
        self.assertEqual(self.server.address, f"http://localhost:{self.port}/app/desktop/panel")

    def test_serves_the_panel_files(self):
        cases = [
            ("/app/desktop/panel", b"<p>index</p>", "text/html; charset=utf-8"),
            ("/app/desktop/panel/", b"<p>index</p>", "text/html; charset=utf-8"),
            ("/app/desktop/panel?x=1", b"<p>index</p>", "text/html; charset=utf-8"),
            ("/app/desktop/panel/panel.js", b"let x;", "text/javascript; charset=utf-8"),
            ("/app/desktop/panel/sub/a.css", b"p{}", "text/css; charset=utf-8"),
        ]
        for path, body, ctype in cases:
            with self.subTest(path=path):
                self.assertEqual(request(self.port, "GET", path), (200, ctype, body))

    def test_refuses_everything_outside_the_panel_folder(self):
        for path in ["/", "/app/desktop/secret.txt", "/app/desktop/panelx", "/app/desktop/panel/../secret.txt",
                     "/app/desktop/panel/sub/../../secret.txt", "/app/desktop/panel/%2e%2e/secret.txt",
                     "/app/desktop/panel//etc/passwd", "/app/desktop/panel/./panel.js", "/app/desktop/panel/sub",
                     "/app/desktop/panel/link.txt", "/app/desktop/panel/missing.js", "/app/desktop/panel/sub/"]:
            with self.subTest(path=path):
                status, _, body = request(self.port, "GET", path)
                self.assertEqual(status, 404)
                self.assertNotIn(b"secret", body)

    def test_keeps_the_page_reports_with_their_time(self):
        mark = time.monotonic()
        self.assertEqual(request(self.port, "POST", "/app/desktop/panel/__report", b"load")[0], 204)
        self.assertEqual(request(self.port, "POST", "/app/desktop/panel/__report", b"collapsed")[0], 204)
        loaded = self.server.wait_report("load", after=mark, timeout=5)
        collapsed = self.server.wait_report("collapsed", after=mark, timeout=5)
        self.assertIsNotNone(loaded)
        self.assertLessEqual(loaded, collapsed)
        # A report from before the mark does not count; an unknown one never arrives.
        self.assertIsNone(self.server.wait_report("load", after=time.monotonic(), timeout=0.2))

    def test_reports_with_words_are_found_by_their_first_word(self):
        mark = time.monotonic()
        self.assertEqual(request(self.port, "POST", "/app/desktop/panel/__report", b"timings 9")[0], 204)
        self.assertEqual(request(self.port, "POST", "/app/desktop/panel/__report", b"timing 1797 3 8 40 52")[0], 204)
        self.assertEqual(self.server.wait_report_words("timing", after=mark, timeout=5), ["1797", "3", "8", "40", "52"])
        self.assertIsNone(self.server.wait_report("timing", after=mark, timeout=0.2))
        self.assertIsNone(self.server.wait_report_words("timing", after=time.monotonic(), timeout=0.2))

    def test_refuses_reports_elsewhere_or_too_long(self):
        self.assertEqual(request(self.port, "POST", "/app/desktop/panel", b"load")[0], 404)
        self.assertEqual(request(self.port, "POST", "/app/desktop/panel/__report", b"x" * 65)[0], 400)
        self.assertNotIn("x" * 65, [k for _, k in self.server.reports])


if __name__ == "__main__":
    unittest.main(verbosity=2)

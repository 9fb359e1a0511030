"""The WebView2 page script (page interface + chrome.webview transport) in a real Chromium engine,
headless, against a stand-in window.chrome.webview that answers as the host does."""
import html
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

PRINT_SCRIPT = sys.argv.pop(1)

# window.chrome.webview as WebView2 offers it, answering like the host: the reply is the JSON
# string "<id>\n<reply>" posted back as a message event.
STAND_IN = r"""
const sent = [];
window.chrome = { webview: (() => {
  const listeners = [];
  const answer = (text) => setTimeout(() => listeners.forEach((l) => l({ data: text })), 0);
  return {
    postMessage(message) {
      sent.push(message);
      const nl = message.indexOf('\n');
      const id = message.slice(0, nl);
      const call = JSON.parse(message.slice(nl + 1));
      let reply;
      if (call.cmd === 'app.name') reply = { ok: true, value: 'Orvella' };
      else if (call.cmd === 'event.listen') reply = { ok: true, value: call.args.handler };
      else reply = { ok: false, error: 'Command ' + call.cmd + ' not allowed by ACL' };
      answer(id + '\n' + JSON.stringify(reply));
      answer('999\n{"ok":true,"value":"a reply nobody waits for"}');
      answer({ not: 'a string' });
    },
    addEventListener(type, listener) { if (type === 'message') listeners.push(listener); },
  };
})() };
"""

# What a page does with the interface; the outcome lands in the body's data-result.
PAGE = r"""
(async () => {
  const out = {};
  // A page script replacing the transport's functions afterwards changes nothing.
  window.chrome.webview.postMessage = () => { throw new Error('replaced'); };
  out.name = await window.__ORVELLA__.invoke('app.name');
  try { await window.__ORVELLA__.invoke('window.show', { a: [1, 2] }); out.refused = null; }
  catch (e) { out.refused = e; }
  out.bytes = null;
  try { await window.__ORVELLA__.invoke('image.from_bytes', new Uint8Array([1, 2, 255])); } catch (e) { }
  const heard = [];
  await window.__ORVELLA__.listen('demo', (event) => { heard.push(event.payload); });
  // The host's delivery scripts, as it writes them for this document's listener and for others.
  const token = JSON.parse(sent[sent.length - 1].slice(sent[sent.length - 1].indexOf('\n') + 1)).args.document;
  for (const script of DELIVERIES) (0, eval)(script.split('@TOKEN@').join(token));
  out.heard = heard;
  out.token = token;
  out.frozen = Object.isFrozen(window.__ORVELLA__);
  out.redefined = (() => { try { window.__ORVELLA__ = 1; } catch (e) { } return typeof window.__ORVELLA__; })();
  out.sent = sent.map((m) => m.slice(m.indexOf('\n') + 1)).map((j) => JSON.parse(j));
  document.body.setAttribute('data-result', JSON.stringify(out));
})().catch((e) => document.body.setAttribute('data-result', JSON.stringify({ failed: String(e) })));
"""


# (what the script is for, its token, the listener document's address, payload): only the first
# is meant for the page's own document (a file: page, whose origin is opaque: told by scheme).
DELIVERIES = [
    ("this document", "@TOKEN@", "file:///panel.html", {"a": 1}),
    ("another document of the same origin", "0123456789abcdef0123456789abcdef", "file:///panel.html", {"b": 2}),
    ("this token, another origin", "@TOKEN@", "https://app.orvella.pl/desktop/panel", {"c": 3}),
    ("a listener without a token, another origin", "", "https://app.orvella.pl/desktop/panel", {"d": 4}),
    ("a listener without a token, this origin", "", "file:///other.html", {"e": 5}),
]


def chromium():
    for name in ("chromium", "chromium-browser"):
        path = shutil.which(name)
        if path:
            return path
    return None


class PageScriptInChromium(unittest.TestCase):
    def test_calls_replies_and_events_through_chrome_webview(self):
        browser = chromium()
        self.assertIsNotNone(browser, "Debian's chromium is needed (scripts/install-deps.sh test)")
        script = subprocess.run([PRINT_SCRIPT], check=True, capture_output=True, text=True).stdout
        self.assertIn("chrome.webview", script)
        deliveries = [subprocess.run([PRINT_SCRIPT, "deliver", "demo", token, address, json.dumps(payload)],
                                     check=True, capture_output=True, text=True).stdout
                      for _, token, address, payload in DELIVERIES]
        page_script = PAGE.replace("DELIVERIES", json.dumps(deliveries))
        with tempfile.TemporaryDirectory() as folder:
            page = os.path.join(folder, "page.html")
            with open(page, "w", encoding="utf-8") as f:
                f.write("<!doctype html><html><head><meta charset='utf-8'>"
                        f"<script>{STAND_IN}</script><script>{script}</script></head>"
                        f"<body><script>{page_script}</script></body></html>")
            run = subprocess.run(
                [browser, "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                 f"--user-data-dir={folder}/profile", "--virtual-time-budget=5000", "--dump-dom",
                 "file://" + page],
                capture_output=True, text=True, timeout=120)
        match = re.search(r'data-result="([^"]*)"', run.stdout)
        self.assertIsNotNone(match, run.stdout[-2000:] + run.stderr[-2000:])
        result = json.loads(html.unescape(match.group(1)))
        self.assertNotIn("failed", result)
        self.assertEqual(result["name"], "Orvella")
        self.assertEqual(result["refused"], "Command window.show not allowed by ACL")
        # Only this document's own delivery ran, and the one without a token of its origin.
        self.assertEqual(result["heard"], [{"a": 1}, {"e": 5}])
        self.assertRegex(result["token"], r"^[0-9a-f]{32}$")
        self.assertTrue(result["frozen"])
        self.assertEqual(result["redefined"], "object")
        self.assertEqual(result["sent"], [
            {"cmd": "app.name", "args": {}},
            {"cmd": "window.show", "args": {"a": [1, 2]}},
            {"cmd": "image.from_bytes", "bytes": [1, 2, 255]},
            {"cmd": "event.listen", "args": {"event": "demo", "handler": 1, "document": result["token"]}},
        ])


if __name__ == "__main__":
    unittest.main()

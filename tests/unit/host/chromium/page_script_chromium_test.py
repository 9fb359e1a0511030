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
  let payload = 'never';
  await window.__ORVELLA__.listen('demo', (event) => { payload = event.payload; });
  window.__ORVELLA__.__deliver('demo', [1], { a: 1 });
  out.event = payload;
  out.frozen = Object.isFrozen(window.__ORVELLA__);
  out.redefined = (() => { try { window.__ORVELLA__ = 1; } catch (e) { } return typeof window.__ORVELLA__; })();
  out.sent = sent.map((m) => m.slice(m.indexOf('\n') + 1)).map((j) => JSON.parse(j));
  document.body.setAttribute('data-result', JSON.stringify(out));
})().catch((e) => document.body.setAttribute('data-result', JSON.stringify({ failed: String(e) })));
"""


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
        with tempfile.TemporaryDirectory() as folder:
            page = os.path.join(folder, "page.html")
            with open(page, "w", encoding="utf-8") as f:
                f.write("<!doctype html><html><head><meta charset='utf-8'>"
                        f"<script>{STAND_IN}</script><script>{script}</script></head>"
                        f"<body><script>{PAGE}</script></body></html>")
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
        self.assertEqual(result["event"], {"a": 1})
        self.assertTrue(result["frozen"])
        self.assertEqual(result["redefined"], "object")
        self.assertEqual(result["sent"], [
            {"cmd": "app.name", "args": {}},
            {"cmd": "window.show", "args": {"a": [1, 2]}},
            {"cmd": "image.from_bytes", "bytes": [1, 2, 255]},
            {"cmd": "event.listen", "args": {"event": "demo", "handler": 1}},
        ])


if __name__ == "__main__":
    unittest.main()

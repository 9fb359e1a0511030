#!/usr/bin/env python3
"""The demo service page in the real panel: the pill (collapse on the panel's event, the window
shrunk through the host, expanded again on a click), the microphone meter without a prompt, and
failure texts in the status line. The page is served at the production address by the e2e
harness, with its agent added so that the test can read and click inside it."""

import os
import re
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..")
sys.path.insert(0, HERE)
import e2e_args  # noqa: E402
from harness import APP_HOST, PANEL_ADDRESS, HarnessError, Session, run_tests, wait_until  # noqa: E402

ARGS = e2e_args.parse()
SITE = os.path.join(ROOT, "demo", "site", "app", "desktop", "panel")


def serve_demo_page(web):
    def read(name):
        with open(os.path.join(SITE, name), encoding="utf-8") as f:
            return f.read()
    html = read("index.html").replace("<head>", '<head><script src="/__agent.js"></script>', 1)
    web.page(APP_HOST, "/desktop/panel", html)
    for name in ("panel.js", "panel.css"):
        web.page(APP_HOST, "/app/desktop/panel/" + name, read(name))


def start(session):
    serve_demo_page(session.web)
    panel = session.start_panel(ARGS.panel)
    page = session.web.wait_agent(lambda a: a.top and a.href == PANEL_ADDRESS)
    window = panel.window_id()
    # The page is ready once it has registered its collapse listener.
    wait_until(lambda: page.eval("return document.getElementById('status').textContent") == "Połączono z panelem.",
               20, what="the page's listener")
    return panel, page, window


def size(session, window):
    out = session.x(["xwininfo", "-id", str(window)])
    return (int(re.search(r"Width: (\d+)", out).group(1)), int(re.search(r"Height: (\d+)", out).group(1)))


def wait_size(session, window, expected, what):
    seen = []
    try:
        wait_until(lambda: seen.append(size(session, window)) or seen[-1] == expected, 10, what=what)
    except HarnessError as err:
        raise HarnessError(f"{err}; the window is {seen[-1][0]} x {seen[-1][1]}") from None


def pill_collapses_and_expands():
    with Session() as s:
        panel, page, window = start(s)
        assert size(s, window) == (340, 560), size(s, window)
        for _ in range(2):  # a second round shows the page and the window come back in step
            s.x(["xdotool", "windowminimize", str(window)])
            wait_size(s, window, (140, 40), "the window shrunk to the pill")
            state = page.eval("return [document.getElementById('panel').hidden, document.getElementById('pigulka-okno').hidden]")
            assert state == [True, False], state
            assert panel.map_state(window) == "IsViewable"
            page.eval("document.getElementById('pigulka').click(); return null;")
            wait_size(s, window, (340, 560), "the window back at full size")
            state = page.eval("return [document.getElementById('panel').hidden, document.getElementById('pigulka-okno').hidden]")
            assert state == [False, True], state


def microphone_meter_and_failure_texts():
    with Session() as s:
        _, page, window = start(s)
        page.eval("document.getElementById('mikrofon').click(); return null;")
        wait_until(lambda: page.eval("return document.getElementById('mikrofon').textContent") == "Wyłącz", 10,
                   what="the microphone on without a prompt")
        # With the panel itself in front there is no target: the page shows the paste's failure.
        s.x(["xdotool", "windowactivate", "--sync", str(window)])
        page.eval("document.getElementById('tekst').value = 'abc'; document.getElementById('wklej').click(); return null;")
        status = wait_until(lambda: (lambda st: st if st[1] == "status error" else None)(
            page.eval("const e = document.getElementById('status'); return [e.textContent, e.className];")),
            10, what="a failure in the status line")
        assert status[0].startswith("BRAK_CELU"), status


if __name__ == "__main__":
    run_tests([("pill collapses and expands", pill_collapses_and_expands),
               ("microphone meter and failure texts", microphone_meter_and_failure_texts)])

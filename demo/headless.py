#!/usr/bin/env python3
"""The main command's run without a display: a private X session, the panel on the demo page,
one scripted paste into a small target window, and a screenshot.

    python3 demo/headless.py --panel build/dev/src/app/orvella \
        --fixture build/demo/fixture/fixtures/orvella_text_fixture --screenshot out.png

Xvfb, openbox and xcompmgr come from the end-to-end harness (tests/e2e/harness.py). The paste
goes the way a doctor's would: type into the page's text box, switch no-focus mode on, give the
target window the focus, click "Wklej". The text must arrive in the target. Every process
started here is stopped by its PID on every path.
"""

import argparse
import os
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
sys.path.insert(0, HERE)

import harness  # noqa: E402
from harness import HarnessError, stop_process, wait_until  # noqa: E402
from server import DemoServer  # noqa: E402

DEMO_TEXT = "Zalecenia: kontrola za 2 tygodnie, ciśnienie 120/80."

# Where the page's controls sit inside the 340 x 560 panel (panel.html + panel.css).
TEXT_BOX = (170, 100)
NO_FOCUS_SWITCH = (297, 283)
PASTE_BUTTON = (47, 213)
PANEL_AT = (560, 110)
TARGET_AT = (80, 110)


class Target:
    """The text-field fixture of the X11 tests: a GTK window driven over stdin/stdout."""

    def __init__(self, exe, env):
        self.proc = subprocess.Popen([exe], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL)
        line = self.proc.stdout.readline().decode().split()
        if len(line) != 3 or line[0] != "ready":
            raise HarnessError(f"the target window did not start: {line}")
        self.window = int(line[1])

    def ask(self, command):
        self.proc.stdin.write((command + "\n").encode())
        self.proc.stdin.flush()
        head = self.proc.stdout.readline().decode().rstrip("\n")
        if head.startswith("text "):
            n = int(head.split()[1])
            body = self.proc.stdout.read(n + 1)[:n]
            return body.decode("utf-8", "replace")
        return head

    def stop(self):
        stop_process(self.proc)


def panel_window(session, proc):
    def find():
        if proc.poll() is not None:
            raise HarnessError(f"the panel exited with code {proc.returncode}")
        out = session.x(["xdotool", "search", "--name", "^Orvella$"], check=False)
        clients = session.client_list()
        return next((int(w) for w in out.split() if w.isdigit() and int(w) in clients), None)
    return wait_until(find, 30, what="the panel window")


def active_window(session):
    out = session.x(["xprop", "-root", "_NET_ACTIVE_WINDOW"], check=False)
    return int(out.split("#", 1)[1].split(",")[0].strip(), 16) if "#" in out else 0


def run(args):
    with harness.Session(compositor=True) as session, DemoServer(port=args.port) as server:
        env = session.base_env()
        target = panel = None
        try:
            target = Target(args.fixture, env)
            session.x(["xdotool", "windowmove", str(target.window), *map(str, TARGET_AT)])

            started = time.monotonic()
            log = open(os.path.join(session.workdir, "panel.log"), "wb")
            panel = subprocess.Popen([args.panel], env=env, stdout=log, stderr=subprocess.STDOUT,
                                     stdin=subprocess.DEVNULL)
            window = panel_window(session, panel)
            if server.wait_report("load", after=started, timeout=30) is None:
                raise HarnessError("the demo page did not load in the panel")
            session.x(["xdotool", "windowmove", str(window), *map(str, PANEL_AT)])
            time.sleep(0.5)  # the page registers its collapse listener right after load

            def click(at):
                x, y = PANEL_AT[0] + at[0], PANEL_AT[1] + at[1]
                session.x(["xdotool", "mousemove", str(x), str(y), "click", "1"])

            # Type the text while the panel may still take the keyboard focus.
            click(TEXT_BOX)
            wait_until(lambda: active_window(session) == window, 5, what="the panel to take the focus")
            session.x(["xdotool", "type", "--delay", "15", DEMO_TEXT])
            mark = time.monotonic()
            click(NO_FOCUS_SWITCH)
            if server.wait_report("no-focus-on", after=mark, timeout=10) is None:
                raise HarnessError("the page did not switch no-focus mode on")

            # The doctor goes back to the program; a click on "Wklej" must leave it in front.
            target.ask("focus")
            wait_until(lambda: active_window(session) == target.window, 5, what="the target window to take the focus")
            mark = time.monotonic()
            click(PASTE_BUTTON)
            if server.wait_report("pasted", after=mark, timeout=10) is None:
                raise HarnessError("the page reported no successful paste")
            arrived = wait_until(lambda: target.ask("text") == DEMO_TEXT, 5, what="the text in the target window")
            time.sleep(0.4)  # let the status line and the target repaint before the picture
            subprocess.run(["import", "-window", "root", args.screenshot], env=env, check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            print(f"demo: pasted {len(DEMO_TEXT)} characters into the target window: {bool(arrived)}")
            print(f"demo: screenshot: {os.path.abspath(args.screenshot)}")
            return 0
        finally:
            if panel is not None:
                stop_process(panel)
            if target is not None:
                target.stop()


def main():
    parser = argparse.ArgumentParser(description="Headless run of the panel on the demo page")
    parser.add_argument("--panel", required=True)
    parser.add_argument("--fixture", required=True)
    parser.add_argument("--screenshot", required=True)
    parser.add_argument("--port", type=int, default=3000)
    args = parser.parse_args()
    # A TERM from the caller unwinds like an error, so that everything started is stopped.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    try:
        return run(args)
    except (HarnessError, OSError, subprocess.CalledProcessError) as err:
        print(f"demo: failed: {err}", file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main())

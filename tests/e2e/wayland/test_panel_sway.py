"""The panel natively on a wlroots compositor (headless sway): chosen at start, a layer surface
above the windows that a click in no-focus mode leaves without the keyboard, pastes into a native
Wayland window with the user's layout (Polish letters), the earlier clipboard put back, minimize
as the collapse event, a drag that moves it, the microphone and the default browser."""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
import harness  # noqa: E402
from harness import (COLLAPSE_EVENT, PANEL_ADDRESS, HarnessError, TextFixture, install_fake_browser,  # noqa: E402
                     run_tests, wait_until)

SOURCE_DIR = os.path.abspath(os.path.join(HERE, "..", "..", ".."))
parser = argparse.ArgumentParser()
parser.add_argument("--panel", required=True)
parser.add_argument("--fixture", required=True)
parser.add_argument("--seat", required=True, help="the keyboard and pointer tool (tests/fixtures/wayland_seat.cpp)")
parser.add_argument("--layout", default="us", help="the xkb layout of the session's keyboard, e.g. 'ru,us'")
ARGS, _ = parser.parse_known_args()

OUTPUT = (1280, 800)
EARLIER = "Wcześniej skopiowane: ŁÓDŹ"


class SwaySession(harness.Session):
    """The offline web and the panel's XDG folders of harness.Session, in a headless sway session
    (scripts/sway-env.sh) instead of Xvfb."""

    def _start(self):
        self.workdir = tempfile.mkdtemp(prefix="orvella-sway-e2e-")
        for sub in ("home/data", "home/config", "home/cache"):
            os.makedirs(os.path.join(self.workdir, sub), exist_ok=True)
        # Beside the work folder, which the base class removes before this class stops sway.
        self.state = tempfile.mkdtemp(prefix="orvella-sway-state-")
        subprocess.run([os.path.join(SOURCE_DIR, "scripts", "sway-env.sh"), "start", self.state],
                       check=True, timeout=60)
        dump = subprocess.run(["bash", "-c", 'source "$1" && env -0', "-", os.path.join(self.state, "env")],
                              stdout=subprocess.PIPE, check=True).stdout
        names = ("XDG_RUNTIME_DIR", "WAYLAND_DISPLAY", "SWAYSOCK", "XDG_SESSION_TYPE")
        self.wayland = {k: v for k, v in (i.split("=", 1) for i in dump.decode().split("\0") if "=" in i) if k in names}
        self.web = harness.Web(self.workdir)
        # The user's keyboard (with their layout) and pointer, there before any program starts.
        self._seat = subprocess.Popen([ARGS.seat, str(OUTPUT[0]), str(OUTPUT[1]), ARGS.layout], env=self.base_env(),
                                      stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self._procs.append(self._seat)
        if self._seat.stdout.readline().strip() != b"ready":
            raise HarnessError("the keyboard and pointer did not start")

    def base_env(self):
        env = {k: v for k, v in os.environ.items() if k in ("PATH", "LANG", "LC_ALL", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS")}
        home = os.path.join(self.workdir, "home")
        env.update(self.wayland)
        env.update({
            "HOME": home,
            "XDG_DATA_HOME": os.path.join(home, "data"),
            "XDG_CONFIG_HOME": os.path.join(home, "config"),
            "XDG_CACHE_HOME": os.path.join(home, "cache"),
            "DBUS_SESSION_BUS_ADDRESS": "unix:path=/nonexistent",
            "NO_AT_BRIDGE": "1",
        })
        return env

    def close(self):
        super().close()  # panels, the keyboard and pointer, the web, the work folder
        if getattr(self, "state", None):
            subprocess.run([os.path.join(SOURCE_DIR, "scripts", "sway-env.sh"), "stop", self.state], timeout=60)
            shutil.rmtree(self.state, ignore_errors=True)

    def swaymsg(self, *args):
        out = subprocess.run(["swaymsg", "-r"] + list(args), env=self.base_env(), stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, timeout=20)
        if out.returncode != 0:
            raise HarnessError("swaymsg failed: " + out.stderr.decode(errors="replace"))
        return json.loads(out.stdout or b"null")

    def focused_pid(self):
        def walk(node):
            if node.get("focused"):
                return node.get("pid")
            for child in node.get("nodes", []) + node.get("floating_nodes", []):
                found = walk(child)
                if found is not None:
                    return found
            return None
        return walk(self.swaymsg("-t", "get_tree"))

    def toplevel_pids(self):
        found = []
        def walk(node):
            if node.get("pid"):
                found.append(node["pid"])
            for child in node.get("nodes", []) + node.get("floating_nodes", []):
                walk(child)
        walk(self.swaymsg("-t", "get_tree"))
        return found

    def pointer(self, *args):
        """One command to the session's pointer, which lives as long as the session: clients keep
        the seat's pointer only while a device is there."""
        self._seat.stdin.write((" ".join(str(a) for a in args) + "\n").encode())
        self._seat.stdin.flush()
        answer = self._seat.stdout.readline().strip()
        if answer != b"ok":
            raise HarnessError("the pointer said: " + answer.decode(errors="replace"))

    def clipboard(self):
        out = subprocess.run(["wl-paste", "--no-newline"], env=self.base_env(), stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL, timeout=10)
        return out.stdout.decode(errors="replace") if out.returncode == 0 else None


class Fixture(TextFixture):
    """The native Wayland text-field program (tests/fixtures/wayland_text_fixture.cpp): "ready <pid>"."""

    def __init__(self, session):
        super().__init__([ARGS.fixture], dict(session.base_env(), GDK_BACKEND="wayland"))
        self.pid = self.ready[0]


def main():
    with SwaySession() as s:
        launches = install_fake_browser(s)
        fixture = Fixture(s)
        try:
            run(s, fixture, launches)
        finally:
            fixture.stop()


def run(s, fixture, launches):
    panel = s.start_panel(ARGS.panel)
    page = s.web.wait_agent(lambda a: a.top and a.href == PANEL_ADDRESS, 60)
    support_log = os.path.join(s.workdir, "home", "data", "pl.orvella.desktop", "logs", "orvella.log")
    center = (OUTPUT[0] // 2, OUTPUT[1] // 2)

    def focus_fixture():
        s.swaymsg(f"[pid={fixture.pid}]", "focus")
        wait_until(lambda: s.focused_pid() == fixture.pid, 5, what="the fixture to have the focus")

    def panel_has_keyboard():
        return page.eval("return document.hasFocus()")

    def no_focus(enabled):
        assert page.invoke("ustaw_bez_fokusa", {"enabled": enabled}) == ("ok", None)

    def runs_natively_as_a_layer_surface():
        wait_until(lambda: os.path.exists(support_log), 10, what="the support log")
        lines = open(support_log, encoding="utf-8").read()
        assert "display: Wayland, through wlroots protocols" in lines, lines
        # Not a window of the compositor's tree: a layer surface above them.
        assert panel.proc.pid not in s.toplevel_pids()
        assert page.invoke("window.inner_size") == ("ok", {"width": 340, "height": 560})

    def a_click_in_no_focus_mode_leaves_the_keyboard_where_it_was():
        no_focus(True)
        focus_fixture()
        page.eval("window.__clicks = 0; document.addEventListener('mousedown', () => window.__clicks++); return 1")
        s.pointer("click", *center)
        wait_until(lambda: page.eval("return window.__clicks") > 0, 5, what="the page to get the click")
        time.sleep(0.3)
        assert s.focused_pid() == fixture.pid
        assert not panel_has_keyboard()
        # Off again: a click gives the panel the keyboard.
        no_focus(False)
        s.pointer("click", *center)
        wait_until(panel_has_keyboard, 5, what="the panel to take the keyboard")

    def the_panel_holding_the_keyboard_is_no_target():
        no_focus(False)
        s.pointer("click", *center)
        wait_until(panel_has_keyboard, 5, what="the panel to take the keyboard")
        fixture.request("copy " + EARLIER)
        assert page.invoke("wklej_tekst", {"text": "nigdzie"}) == ("err", "BRAK_CELU")
        time.sleep(0.4)
        assert s.clipboard() == EARLIER

    def paste_arrives_and_the_earlier_clipboard_returns():
        no_focus(True)
        for text in ("Rozpoznanie: J06.9, zalecenia w karcie.", "Zażółć gęślą jaźń — ŻÓŁW"):
            fixture.request("copy " + EARLIER)
            fixture.request("clear")
            focus_fixture()
            started = time.monotonic()
            assert page.invoke("wklej_tekst", {"text": text}, timeout=30) == ("ok", None)
            wait_until(lambda: fixture.text() == text, 15, what="the text in the fixture")
            wait_until(lambda: s.clipboard() == EARLIER, 3, what="the earlier clipboard text")
            assert time.monotonic() - started >= 0.3
            assert s.focused_pid() == fixture.pid
        lines = open(support_log, encoding="utf-8").read()
        assert "paste: into orvella_wayland_text_fixture: pasted" in lines, lines
        assert "ŻÓŁW" not in lines, "pasted text reached the support log"

    def minimize_becomes_the_collapse_event():
        page.eval("""
          window.__collapses = 0;
          await window.__ORVELLA__.listen(%r, (e) => { window.__collapses += e.payload === null ? 1 : -1000; });
          return true;""" % COLLAPSE_EVENT)
        assert page.invoke("window.minimize") == ("ok", None)
        wait_until(lambda: page.eval("return window.__collapses") == 1, 5, what="the collapse event")
        time.sleep(0.5)
        assert page.eval("return window.__collapses") == 1
        assert page.invoke("window.is_minimized") == ("ok", False)

    def a_drag_moves_the_panel():
        def position():
            status, at = page.invoke("window.outer_position")
            assert status == "ok", at
            return at["x"], at["y"]
        before = position()
        page.eval("""
          document.addEventListener('mousedown', (e) => { if (e.button === 0) window.__ORVELLA__.invoke('window.start_dragging'); });
          return 1""")
        s.pointer("drag", center[0], center[1], center[0] + 120, center[1] + 60)
        wait_until(lambda: position() != before, 5, what="the panel to move")
        after = position()
        assert abs(after[0] - before[0] - 120) <= 12 and abs(after[1] - before[1] - 60) <= 12, (before, after)

    def the_microphone_and_the_browser_need_nothing_new():
        status, result = page.invoke("app.name")
        assert status == "ok"
        assert page.eval("""
          try {
            const stream = await navigator.mediaDevices.getUserMedia({ audio: true });
            const live = stream.getAudioTracks().some((t) => t.readyState === 'live');
            stream.getTracks().forEach((t) => t.stop());
            return live ? 'granted' : 'no live track';
          } catch (e) { return e.name; }""") == "granted"
        before = len(launches())
        url = "https://example.org/a b?x=1"
        assert page.invoke("otworz_w_przegladarce", {"url": url}) == ("ok", None)
        wait_until(lambda: len(launches()) > before, 5, what="the browser launch")
        assert launches()[-1] == [url]

    tests = [
        ("runs natively as a layer surface", runs_natively_as_a_layer_surface),
        ("a click in no-focus mode leaves the keyboard where it was",
         a_click_in_no_focus_mode_leaves_the_keyboard_where_it_was),
        ("the panel holding the keyboard is no target", the_panel_holding_the_keyboard_is_no_target),
        ("paste arrives and the earlier clipboard returns", paste_arrives_and_the_earlier_clipboard_returns),
        ("minimize becomes the collapse event", minimize_becomes_the_collapse_event),
        ("a drag moves the panel", a_drag_moves_the_panel),
        ("the microphone and the browser need nothing new", the_microphone_and_the_browser_need_nothing_new),
    ]
    if ARGS.layout != "us":  # another layout: the paste is what it is there for
        tests = [t for t in tests if t[0].startswith(("runs", "paste"))]
    try:
        run_tests(tests)
    except SystemExit:
        print("--- panel output (end) ---\n" + panel.log()[-6000:], flush=True)
        raise


if __name__ == "__main__":
    main()

"""The panel's own behaviour: minimize turned into the collapse event (page call and window
manager), the microphone rule, and the fatal start-up exit."""
import os
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_args  # noqa: E402
from harness import (COLLAPSE_EVENT, FOREIGN_HOST, PANEL_ADDRESS, Session, run_tests,  # noqa: E402
                     wait_until)

ARGS = e2e_args.parse()


LISTEN = """
window.__collapses = 0;
window.__unlisten = await window.__ORVELLA__.listen(%r, (e) => {
  if (e.payload === null && e.event === %r) window.__collapses += 1; else window.__collapses = -1000;
});
return true;""" % (COLLAPSE_EVENT, COLLAPSE_EVENT)

MICROPHONE = """
try {
  const stream = await navigator.mediaDevices.getUserMedia({ audio: true });
  const live = stream.getAudioTracks().some((t) => t.readyState === 'live');
  stream.getTracks().forEach((t) => t.stop());
  return live ? 'granted' : 'no live track';
} catch (e) { return e.name; }"""


def main():
    with Session() as s:
        panel = s.start_panel(ARGS.panel)
        page = s.web.wait_agent(lambda a: a.top and a.href == PANEL_ADDRESS)
        window = panel.window_id()
        page.eval(LISTEN)

        def collapses_after(action):
            before = page.eval("return window.__collapses")
            action()
            wait_until(lambda: page.eval("return window.__collapses") != before, 5, what="the collapse event")
            time.sleep(0.5)  # a second, spurious event would arrive by now
            assert page.eval("return window.__collapses") == before + 1
            wait_until(lambda: panel.map_state(window) == "IsViewable", 3, what="the panel to be viewable")
            assert page.invoke("window.is_minimized") == ("ok", False)

        def minimize_by_the_page_collapses_once():
            collapses_after(lambda: page.invoke("window.minimize"))

        def minimize_by_the_window_manager_collapses_once():
            collapses_after(lambda: s.x(["xdotool", "windowminimize", str(window)]))
            # No coalescing: a second attempt is a second event.
            collapses_after(lambda: s.x(["xdotool", "windowminimize", str(window)]))

        def unlisten_stops_delivery():
            page.eval("await window.__unlisten(); return true;")
            page.invoke("window.minimize")
            time.sleep(1.0)
            assert page.eval("return window.__collapses") == 3
            assert panel.map_state(window) == "IsViewable"

        def emit_reaches_listeners():
            got = page.eval("""
                const seen = [];
                await window.__ORVELLA__.listen('test:ping', (e) => seen.push(e.payload));
                await window.__ORVELLA__.emit('test:ping', {n: 1});
                await new Promise((r) => setTimeout(r, 300));
                return seen;""")
            assert got == [{"n": 1}]
            assert page.invoke("event.emit", {"event": "bad name!", "payload": None})[0] == "err"

        def microphone_only_for_the_admitted_page():
            assert page.eval(MICROPHONE) == "granted"
            # The camera is not part of the rule: it gets the engine's ordinary handling (refused
            # without a prompt handler).
            assert page.eval(MICROPHONE.replace("{ audio: true }", "{ audio: true, video: true }")) == "NotAllowedError"
            foreign = s.web.navigate(page, f"https://{FOREIGN_HOST}/desktop/panel")
            assert foreign.eval(MICROPHONE) == "NotAllowedError"

        def a_crashed_page_is_loaded_again():
            web_processes = panel.web_processes()
            assert web_processes, "no web process found"
            mark = s.web.agent_count()
            current = s.web.wait_agent(lambda a: a.top, after=mark - 1).href  # the last page shown
            for pid in web_processes:
                os.kill(pid, signal.SIGKILL)
            fresh = s.web.wait_agent(lambda a: a.top, 30, after=mark)
            assert fresh.href == current, (fresh.href, current)
            assert fresh.eval("return 1 + 1") == 2

        run_tests([
            ("minimize by the page collapses once", minimize_by_the_page_collapses_once),
            ("minimize by the window manager collapses once", minimize_by_the_window_manager_collapses_once),
            ("unlisten stops delivery", unlisten_stops_delivery),
            ("emit reaches listeners", emit_reaches_listeners),
            ("microphone only for the admitted page", microphone_only_for_the_admitted_page),
            ("a crashed page is loaded again", a_crashed_page_is_loaded_again),
        ])

    def fatal_start_up_error_exits_101():
        # A display that does not exist: building the host fails before any window.
        env = {"PATH": os.environ.get("PATH", ""), "DISPLAY": ":3999", "HOME": "/nonexistent",
               "DBUS_SESSION_BUS_ADDRESS": "unix:path=/nonexistent"}
        for exe in (ARGS.release_panel, ARGS.panel):
            done = subprocess.run([exe], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
            assert done.returncode == 101, (exe, done.returncode, done.stderr)
            assert done.stderr.decode().startswith("blad uruchomienia aplikacji WebViewHost: "), done.stderr

    run_tests([("fatal start-up error exits 101", fatal_start_up_error_exits_101)])


if __name__ == "__main__":
    main()

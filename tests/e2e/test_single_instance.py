"""One panel per user session: a second start raises the first and ends, two starts at once leave
one panel, and a panel killed with SIGKILL leaves no claim behind. Run with a session bus of our
own (GApplication) and without one (the lock file and socket in $XDG_RUNTIME_DIR)."""
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_args  # noqa: E402
from harness import (COLLAPSE_EVENT, PANEL_ADDRESS, HarnessError, Session, run_tests,  # noqa: E402
                     stop_process, wait_until)

ARGS = e2e_args.parse()
EXPAND_EVENT = "panel://rozwin-z-pigulki"


class SessionBus:
    """A private session bus (dbus-daemon), stopped by its PID."""

    def __init__(self, workdir):
        self.proc = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"],
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, cwd=workdir)
        self.address = self.proc.stdout.readline().decode().strip()
        if not self.address:
            stop_process(self.proc)
            raise HarnessError("dbus-daemon gave no address")

    def stop(self):
        stop_process(self.proc)
        self.proc.stdout.close()


def panel_windows(s):
    out = s.x(["xdotool", "search", "--name", "^Orvella$"], check=False)
    clients = set(s.client_list())
    return [int(w) for w in out.split() if w.strip().isdigit() and int(w) in clients]


def run_mode(name, bus):
    with Session() as s:
        bus_process = SessionBus(s.workdir) if bus else None
        env = {"DBUS_SESSION_BUS_ADDRESS": bus_process.address} if bus else {}
        try:
            def start():
                return s.start_panel(ARGS.panel, env)

            first = {}

            def two_starts_within_50_ms_leave_one_panel():
                a = start()
                time.sleep(0.03)
                b = start()
                ended = wait_until(lambda: [p for p in (a, b) if p.proc.poll() is not None], 20,
                                   what="one of two starts to end")
                assert len(ended) == 1, [p.proc.returncode for p in (a, b)]
                loser = ended[0]
                winner = b if loser is a else a
                assert loser.proc.returncode == 0, (loser.proc.returncode, loser.log())
                # The one that ended opened nothing; the other is the panel, with its page.
                s.web.wait_agent(lambda ag: ag.top and ag.href == PANEL_ADDRESS)
                window = winner.window_id()
                time.sleep(1.0)
                assert panel_windows(s) == [window], panel_windows(s)
                assert winner.proc.poll() is None
                first["panel"] = winner

            def second_start_restores_the_first_from_its_pill_and_exits_0():
                panel = first["panel"]
                page = s.web.wait_agent(lambda ag: ag.top and ag.href == PANEL_ADDRESS)
                page.eval("""window.__seen = [];
for (const e of [%r, %r]) await window.__ORVELLA__.listen(e, (ev) => window.__seen.push(ev.event + ':' + JSON.stringify(ev.payload)));
return true;""" % (COLLAPSE_EVENT, EXPAND_EVENT))
                # Into the pill: the minimize becomes the collapse event.
                assert page.invoke("window.minimize") == ("ok", None)
                wait_until(lambda: page.eval("return window.__seen.length") == 1, 10, what="the collapse event")
                started = time.monotonic()
                second = start()
                code = second.proc.wait(timeout=20)
                assert code == 0, (code, second.log())
                assert time.monotonic() - started < 10
                seen = wait_until(lambda: len(page.eval("return window.__seen")) == 2 and page.eval("return window.__seen"),
                                  10, what="the expand event")
                assert seen == [f"{COLLAPSE_EVENT}:null", f"{EXPAND_EVENT}:null"], seen
                window = panel.window_id()
                assert panel.map_state(window) == "IsViewable"
                active = s.x(["xprop", "-root", "_NET_ACTIVE_WINDOW"])
                assert f"0x{window:x}" in active, (active, hex(window))
                assert panel_windows(s) == [window]

            def a_start_after_sigkill_runs_as_the_panel():
                panel = first["panel"]
                engines = panel.web_processes()
                panel.proc.kill()
                panel.proc.wait(timeout=10)
                # The engine's web processes go by themselves once their host has gone.
                wait_until(lambda: not any(os.path.exists(f"/proc/{pid}") for pid in engines), 10,
                           what="the killed panel's web processes to end")
                mark = s.web.agent_count()
                again = start()
                s.web.wait_agent(lambda ag: ag.top and ag.href == PANEL_ADDRESS, after=mark)
                again.window_id()
                assert again.proc.poll() is None, again.log()

            run_tests([
                (f"{name}: two starts within 50 ms leave one panel", two_starts_within_50_ms_leave_one_panel),
                (f"{name}: a second start restores the first from its pill and exits 0",
                 second_start_restores_the_first_from_its_pill_and_exits_0),
                (f"{name}: a start after SIGKILL runs as the panel", a_start_after_sigkill_runs_as_the_panel),
            ])
        finally:
            for panel in list(s._panels):
                panel.stop()
            if bus_process:
                bus_process.stop()


def main():
    run_mode("session bus", bus=True)
    run_mode("no session bus", bus=False)


if __name__ == "__main__":
    main()

"""A web process that keeps dying: the panel loads its page again a few times, then shows its
failure page and loads nothing more by itself; the failure page's link tries again."""
import os
import signal
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_args  # noqa: E402
from harness import PANEL_ADDRESS, Session, run_tests, wait_until  # noqa: E402

ARGS = e2e_args.parse()
RELOADS_BEFORE_GIVING_UP = 3  # RendererRecovery::kCrashDelays
LONGEST_DELAY = 2.0           # seconds, the last of kCrashDelays


def main():
    with Session() as s:
        panel = s.start_panel(ARGS.panel)
        s.web.wait_agent(lambda a: a.top and a.href == PANEL_ADDRESS)

        def crash():
            """Kills the panel's web process; returns its PID."""
            pids = wait_until(panel.web_processes, 10, what="the panel's web process")
            for pid in pids:
                os.kill(pid, signal.SIGKILL)
            return pids

        def panel_loads():
            return [r for r in s.web.requests if r[1:] == ("app.orvella.pl", "/desktop/panel")]

        def crash_and_see_the_page_again():
            mark = s.web.agent_count()
            crash()
            page = s.web.wait_agent(lambda a: a.top and a.href == PANEL_ADDRESS, 30, after=mark)
            assert page.invoke("app.name") == ("ok", "Orvella")

        def crash_and_see_nothing_loaded(what):
            mark, loads = s.web.agent_count(), len(panel_loads())
            killed = crash()
            time.sleep(LONGEST_DELAY + 2.0)
            assert s.web.agent_count() == mark, f"the page came back after {what}"
            assert len(panel_loads()) == loads, f"the page was requested again after {what}"
            assert panel.proc.poll() is None, panel.log()
            return killed

        def crashes_reload_the_page_up_to_the_cap():
            for _ in range(RELOADS_BEFORE_GIVING_UP):
                crash_and_see_the_page_again()

        def one_crash_more_shows_the_failure_page_and_nothing_reloads():
            killed = crash_and_see_nothing_loaded("the crash beyond the cap")
            # The failure page is drawn by a web process of its own; should that one die too, the
            # panel still loads the page no more.
            assert [p for p in panel.web_processes() if p not in killed], "no web process shows the failure page"
            crash_and_see_nothing_loaded("the failure page's web process died")

        def the_support_log_names_each_crash_and_the_giving_up():
            log = os.path.join(s.workdir, "home", "data", "pl.orvella.desktop", "logs", "orvella.log")
            lines = [line for line in open(log, encoding="utf-8") if " renderer: " in line]
            crashes = [line for line in lines if "the page's process crashed" in line]
            reloads = [line for line in crashes if "; reloading" in line]
            assert len(reloads) == RELOADS_BEFORE_GIVING_UP, lines
            assert any("given up" in line for line in crashes[RELOADS_BEFORE_GIVING_UP:]), lines
            assert all(line.split()[1] == "WARNING" and "window main:" in line for line in lines), lines
            assert not any("orvella.pl" in line for line in lines), "a page address reached the log"

        run_tests([
            ("crashes reload the page up to the cap", crashes_reload_the_page_up_to_the_cap),
            ("one crash more shows the failure page and nothing reloads",
             one_crash_more_shows_the_failure_page_and_nothing_reloads),
            ("the support log names each crash and the giving up",
             the_support_log_names_each_crash_and_the_giving_up),
        ])

    with Session() as s:
        panel = s.start_panel(ARGS.panel)
        s.web.wait_agent(lambda a: a.top and a.href == PANEL_ADDRESS)
        window = panel.window_id()

        def give_up():
            for _ in range(RELOADS_BEFORE_GIVING_UP):
                mark = s.web.agent_count()
                for pid in wait_until(panel.web_processes, 10, what="the panel's web process"):
                    os.kill(pid, signal.SIGKILL)
                s.web.wait_agent(lambda a: a.top and a.href == PANEL_ADDRESS, 30, after=mark)
            killed = wait_until(panel.web_processes, 10, what="the panel's web process")
            for pid in killed:
                os.kill(pid, signal.SIGKILL)
            wait_until(lambda: [p for p in panel.web_processes() if p not in killed], 10,
                       what="the failure page's web process")
            time.sleep(1.0)

        def the_failure_page_link_loads_the_page_and_crashes_count_afresh():
            give_up()
            mark = s.web.agent_count()
            # Into the failure page, then the keyboard to its one link.
            s.x(["xdotool", "mousemove", "--window", str(window), "170", "500", "click", "1"])
            s.x(["xdotool", "key", "--delay", "100", "Tab", "Return"])
            page = s.web.wait_agent(lambda a: a.top and a.href == PANEL_ADDRESS, 15, after=mark)
            assert page.invoke("app.name") == ("ok", "Orvella")
            # Trying again cleared the count: the next crash reloads the page.
            mark = s.web.agent_count()
            for pid in panel.web_processes():
                os.kill(pid, signal.SIGKILL)
            s.web.wait_agent(lambda a: a.top and a.href == PANEL_ADDRESS, 30, after=mark)

        run_tests([
            ("the failure page's link loads the page, and crashes count afresh",
             the_failure_page_link_loads_the_page_and_crashes_count_afresh),
        ])


if __name__ == "__main__":
    main()

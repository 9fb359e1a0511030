"""The panel's own offline page when its page cannot be loaded: the server stopped, an untrusted
certificate, a server error and a server that does not answer in time each show our page with
its own Polish text (never the engine's error page or the server's), which retries by itself and
on its button, loads the page once the server is back, and has a drag region, minimize and close
that work."""
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_args  # noqa: E402
from harness import APP_HOST, PANEL_ADDRESS, Session, run_tests, wait_until  # noqa: E402

ARGS = e2e_args.parse()
OFFLINE = "orvella://localhost/offline"
PANEL_PATH = "/desktop/panel"
LOAD_TIMEOUT_MS = 4000  # the test build's load timeout (room for the sanitizer build); the release flavour waits 20 s


def main():
    with Session() as s:
        s.web.service_down()
        panel = s.start_panel(ARGS.panel, {"ORVELLA_TEST_REPORT_PAGES": "1",
                                           "ORVELLA_TEST_LOAD_TIMEOUT_MS": str(LOAD_TIMEOUT_MS)})
        window = panel.window_id()

        def offline_page(text, after=0, timeout=15):
            """The first offline page reported after the first `after` reports that shows `text`."""
            def find():
                for shown in panel.shown_pages()[after:]:
                    if shown["href"] == OFFLINE and text in shown["text"]:
                        return shown
                return None
            return wait_until(find, timeout, what=f"the offline page saying {text!r}; log:\n{panel.log()}")

        def press(shown, button):
            x, y = shown["buttons"][button]
            s.x(["xdotool", "mousemove", "--window", str(window), str(x), str(y), "click", "1"])

        def retry_into(text, change):
            """Changes the server, presses the retry button and waits for the page that says `text`."""
            mark = len(panel.shown_pages())
            change()
            press(panel.shown_pages()[-1], "retry")
            return offline_page(text, mark)

        def a_stopped_server_shows_our_page_which_retries_with_a_growing_delay():
            first = offline_page("Nie można połączyć się z serwerem Orvella.")
            assert first["drag"], first
            assert {"minimize", "close", "retry"} <= set(first["buttons"]), first
            assert "Ponowna próba za 2 s." in first["text"], first["text"]
            # By itself, 2 s later: the server is still down, and the next delay is twice as long.
            offline_page("Ponowna próba za 4 s.", 1, timeout=6)

        def an_untrusted_certificate_shows_its_own_text():
            retry_into("Problem z certyfikatem bezpieczeństwa połączenia.", s.web.untrusted_certificate)

        def a_server_error_shows_its_status():
            def answer_500():
                s.web.service_up()
                s.web.status(APP_HOST, PANEL_PATH, 500)
            retry_into("Serwer Orvella zgłosił błąd (500).", answer_500)

        def a_server_that_does_not_answer_in_time():
            def hold_back():
                s.web.status(APP_HOST, PANEL_PATH, None)
                s.web.delay(APP_HOST, PANEL_PATH, LOAD_TIMEOUT_MS / 1000 + 3)
            started = time.monotonic()
            retry_into("Serwer Orvella nie odpowiada.", hold_back)
            assert time.monotonic() - started >= LOAD_TIMEOUT_MS / 1000 - 0.5

        def the_retry_button_loads_the_page_once_the_server_is_back():
            mark = s.web.agent_count()
            s.web.delay(APP_HOST, PANEL_PATH, 0)
            press(panel.shown_pages()[-1], "retry")
            page = s.web.wait_agent(lambda a: a.top and a.href == PANEL_ADDRESS, 15, after=mark)
            assert page.invoke("app.name") == ("ok", "Orvella")

        def never_the_engines_page_nor_the_servers():
            seen = panel.shown_pages()
            assert any(p["href"] == PANEL_ADDRESS for p in seen)
            for shown in seen:
                if shown["href"] == OFFLINE:
                    assert shown["drag"] and "Spróbuj ponownie" in shown["text"], shown
                elif shown["href"] == PANEL_ADDRESS:
                    assert shown["text"] == "panel", shown  # the test server's own page, nothing else
                else:
                    assert shown["href"] == "about:blank" and shown["text"] == "", shown

        run_tests([
            ("a stopped server shows our page, which retries with a growing delay",
             a_stopped_server_shows_our_page_which_retries_with_a_growing_delay),
            ("an untrusted certificate shows its own text", an_untrusted_certificate_shows_its_own_text),
            ("a server error shows its status", a_server_error_shows_its_status),
            ("a server that does not answer in time", a_server_that_does_not_answer_in_time),
            ("the retry button loads the page once the server is back",
             the_retry_button_loads_the_page_once_the_server_is_back),
            ("never the engine's page nor the server's", never_the_engines_page_nor_the_servers),
        ])

        def origin():
            info = s.x(["xwininfo", "-id", str(window)])
            values = dict(line.strip().split(":", 1) for line in info.splitlines() if "Absolute upper-left" in line)
            return (int(values["Absolute upper-left X"]), int(values["Absolute upper-left Y"]))

        def the_drag_region_moves_the_panel():
            mark = len(panel.shown_pages())
            panel_page = s.web.wait_agent(lambda a: a.top and a.href == PANEL_ADDRESS, 1)
            # The page cannot hear from a stopped server: it is told first, then the server stops.
            panel_page.eval("setTimeout(() => location.reload(), 500); return true;")
            s.web.service_down()
            offline_page("Nie można połączyć się z serwerem Orvella.", mark)
            x0, y0 = origin()
            s.x(["xdotool", "mousemove", "--sync", str(x0 + 60), str(y0 + 20), "mousedown", "1"])
            for step in range(1, 6):
                s.x(["xdotool", "mousemove", "--sync", str(x0 + 60 + 20 * step), str(y0 + 20 + 10 * step)])
            s.x(["xdotool", "mouseup", "1"])
            moved = wait_until(lambda: origin() != (x0, y0) and origin(), 3, what="the panel to move")
            assert moved[0] > x0 and moved[1] > y0, (x0, y0, moved)

        def minimize_goes_the_panels_way_and_leaves_it_shown():
            spy = subprocess.Popen(["xprop", "-id", str(window), "-spy", "WM_STATE"], env=s.base_env(),
                                   stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
            try:
                time.sleep(0.3)
                press(panel.shown_pages()[-1], "minimize")
                time.sleep(1.5)
            finally:
                spy.terminate()
                states = spy.communicate(timeout=5)[0]
            # Iconified by the window manager, then given back at once as every minimize is.
            assert "Iconic" in states, states
            assert panel.map_state(window) == "IsViewable"

        def close_ends_the_panel():
            press(panel.shown_pages()[-1], "close")
            assert panel.proc.wait(timeout=10) == 0, panel.log()

        run_tests([
            ("the drag region moves the panel", the_drag_region_moves_the_panel),
            ("minimize goes the panel's way and leaves it shown", minimize_goes_the_panels_way_and_leaves_it_shown),
            ("close ends the panel", close_ends_the_panel),
        ])


if __name__ == "__main__":
    main()

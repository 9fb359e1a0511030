"""The three commands for real on X11, called by the panel's page: paste into another program
(the text-field fixture), no-focus mode with real clicks, and opening a fake default browser."""
import argparse
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from harness import PANEL_ADDRESS, Session, TextFixture, install_fake_browser, run_tests, wait_until  # noqa: E402

parser = argparse.ArgumentParser()
parser.add_argument("--panel", required=True)
parser.add_argument("--fixture", required=True)
ARGS = parser.parse_args()

EARLIER = "tekst sprzed wklejenia"
REFUSED = "Dozwolone tylko adresy http(s)."


class Fixture(TextFixture):
    """The text-field program (tests/fixtures/text_fixture.cpp): "ready <window> <pid>"."""

    def __init__(self, session):
        super().__init__([ARGS.fixture], session.base_env())
        self.window = self.ready[0]


def main():
    with Session() as s:
        launches = install_fake_browser(s)
        fixture = Fixture(s)
        try:
            run(s, fixture, launches)
        finally:
            fixture.stop()


def run(s, fixture, launches):
    panel = s.start_panel(ARGS.panel)
    page = s.web.wait_agent(lambda a: a.top and a.href == PANEL_ADDRESS)
    window = panel.window_id()

    def active():
        out = s.x(["xprop", "-root", "_NET_ACTIVE_WINDOW"], check=False)
        return int(out.split("#")[1].split(",")[0], 16) if "#" in out else 0

    def activate_fixture():
        fixture.request("focus")
        wait_until(lambda: active() == fixture.window, 5, what="the fixture to be active")

    def no_focus(enabled):
        assert page.invoke("ustaw_bez_fokusa", {"enabled": enabled}) == ("ok", None)

    def click_panel():
        s.x(["xdotool", "mousemove", "--window", str(window), "170", "280", "click", "1"])

    def paste_arrives_and_the_earlier_text_returns():
        no_focus(True)
        big = "Wiersz zaświadczenia: ŻÓŁĆ gęślą jaźń 🙂 0123456789\n" * 17000  # about 1 MB
        for text in ("Rozpoznanie: J06.9, zalecenia w karcie.", "Zażółć gęślą jaźń — ŻÓŁW 🙂🩺", big):
            fixture.request("copy " + EARLIER)
            fixture.request("clear")
            activate_fixture()
            started = time.monotonic()
            assert page.invoke("wklej_tekst", {"text": text}, timeout=30) == ("ok", None)
            wait_until(lambda: fixture.text() == text, 15, what="the text in the fixture")
            wait_until(lambda: fixture.clipboard() == EARLIER, 3, what="the earlier clipboard text")
            assert time.monotonic() - started >= 0.3
            assert active() == fixture.window

    def clicks_in_no_focus_mode_leave_the_fixture_active():
        no_focus(True)
        activate_fixture()
        page.eval("window.__clicks = 0; document.addEventListener('mousedown', () => window.__clicks++); return 1")
        click_panel()
        wait_until(lambda: page.eval("return window.__clicks") > 0, 5, what="the page to get the click")
        time.sleep(0.3)
        assert active() == fixture.window
        no_focus(False)
        wait_until(lambda: active() == window, 5, what="the panel to be active")

    def the_panel_in_the_foreground_is_no_target():
        no_focus(False)
        wait_until(lambda: active() == window, 5, what="the panel to be active")
        fixture.request("copy " + EARLIER)
        assert page.invoke("wklej_tekst", {"text": "nigdzie"}) == ("err", "BRAK_CELU")
        time.sleep(0.4)
        assert fixture.clipboard() == EARLIER

    def a_copy_soon_after_a_paste_survives_and_bursts_keep_the_original():
        no_focus(True)
        fixture.request("copy " + EARLIER)
        fixture.request("clear")
        activate_fixture()
        assert page.invoke("wklej_tekst", {"text": "wklejony"}) == ("ok", None)
        wait_until(lambda: fixture.text() == "wklejony", 5, what="the paste")
        fixture.request("copy skopiowane przez lekarza")
        time.sleep(0.6)
        assert fixture.clipboard() == "skopiowane przez lekarza"

        fixture.request("copy " + EARLIER)
        fixture.request("clear")
        replies = page.eval("""
          const replies = [];
          for (let i = 1; i <= 5; i++) {
            replies.push(await window.__ORVELLA__.invoke('wklej_tekst', { text: 'czesc ' + i + ';' }));
            await new Promise((r) => setTimeout(r, 50));
          }
          return replies;""")
        assert replies == [None] * 5
        wait_until(lambda: fixture.text() == "".join("czesc %d;" % i for i in range(1, 6)), 5, what="five pastes")
        wait_until(lambda: fixture.clipboard() == EARLIER, 3, what="the original clipboard text")
        time.sleep(0.4)
        assert fixture.clipboard() == EARLIER

    def open_in_browser_reaches_the_handler_unchanged():
        for url in ("https://app.orvella.pl/desktop/panel?x=1#f", "https://example.org/a b \"q\" 'p' $(id) `id`; ls &"):
            before = len(launches())
            assert page.invoke("otworz_w_przegladarce", {"url": url}) == ("ok", None)
            wait_until(lambda: len(launches()) > before, 5, what="the browser launch")
            assert launches()[-1] == [url]
        before = len(launches())
        for url in ("file:///etc/passwd", "HTTPS://example.org", "javascript:alert(1)", " https://example.org"):
            assert page.invoke("otworz_w_przegladarce", {"url": url}) == ("err", REFUSED)
        time.sleep(0.5)
        assert len(launches()) == before

    def run_all():
        run_tests([
            ("paste_arrives_and_the_earlier_text_returns", paste_arrives_and_the_earlier_text_returns),
            ("clicks_in_no_focus_mode_leave_the_fixture_active", clicks_in_no_focus_mode_leave_the_fixture_active),
            ("the_panel_in_the_foreground_is_no_target", the_panel_in_the_foreground_is_no_target),
            ("a_copy_soon_after_a_paste_survives_and_bursts_keep_the_original",
             a_copy_soon_after_a_paste_survives_and_bursts_keep_the_original),
            ("open_in_browser_reaches_the_handler_unchanged", open_in_browser_reaches_the_handler_unchanged),
        ])

    try:
        run_all()
    except SystemExit:
        print("--- panel output (end) ---\n" + panel.log()[-6000:], flush=True)
        raise


if __name__ == "__main__":
    main()

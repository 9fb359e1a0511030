"""Calls are decided on the document that makes them: a foreign page that keeps calling while the
top frame goes to the admitted address (through a redirect, or from inside the answers to its own
calls) runs nothing, and the admitted page works normally once it is loaded."""
import json
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_args  # noqa: E402
from harness import (APP_HOST, FOREIGN_HOST, OTHER_SUBDOMAIN, PANEL_ADDRESS, Session,  # noqa: E402
                     install_fake_browser, run_tests)

ARGS = e2e_args.parse()
ACL = "Command {} not allowed by ACL"
NO_ANSWER = "the panel did not answer the call"
PANEL_PATH = "/desktop/panel"
REDIRECT_PATH = "/to-the-panel"

# What the foreign page asks for: each would leave a mark on the desktop had it run.
CALLS = [
    ["otworz_w_przegladarce", {"url": "https://example.org/opened-by-a-foreign-page"}],
    ["ustaw_bez_fokusa", {"enabled": True}],
    ["window.set_size", {"width": 201, "height": 203}],
]

# Runs in the foreign page. Every answer is counted; one that is no refusal is reported at once,
# the counts every 50 refusals and when the page goes. The script given begins the calls, then
# the page sets `location` to TARGET.
FOREIGN_SCRIPT = """
const CALLS = %s, TARGET = %s, ACL = %s, NO_ANSWER = %s;
const seen = { sent: 0, refused: 0 };
const report = (what) => navigator.sendBeacon('/__record', JSON.stringify(what));
addEventListener('pagehide', () => report({ summary: seen }));
const call = (cmd, args) => {
  seen.sent += 1;
  return window.__ORVELLA__.invoke(cmd, args).then(
    (value) => { report({ ran: cmd, value }); },
    (error) => {
      if (String(error) !== ACL.replace('{}', cmd) && String(error) !== NO_ANSWER)
        return report({ unexpected: cmd, error: String(error) });
      if (++seen.refused %% 50 === 0) report({ summary: seen });
    });
};
%s
location.href = TARGET;
return null;
"""

# Calls in a tight loop, a turn of the event loop between rounds, for as long as the document lasts.
BARRAGE = """
const round = () => { for (const [cmd, args] of CALLS) call(cmd, args); setTimeout(round, 0); };
round();
"""

# Each call made again from inside the answer to the previous one, three chains at once.
CHAINS = """
const chain = (cmd, args) => call(cmd, args).then(() => chain(cmd, args));
for (const [cmd, args] of CALLS) chain(cmd, args);
"""


def foreign_script(target, start):
    return FOREIGN_SCRIPT % (json.dumps(CALLS), json.dumps(target), json.dumps(ACL), json.dumps(NO_ANSWER), start)


def foreign_page_goes_to_the_panel(foreign_host, start, target, panel_delay):
    """A fresh panel; its page goes to a foreign page, which calls as `start` says and sends the
    top to `target`, which ends at the panel's address. The panel's answer is held back by
    `panel_delay` seconds, so the foreign document lives on while the top's address is already
    the panel's. Checks that nothing the foreign page asked for ran, and that the panel's page
    works once loaded."""
    with Session() as s:
        launches = install_fake_browser(s)
        panel = s.start_panel(ARGS.panel)
        page = s.web.wait_agent(lambda a: a.top and a.href == PANEL_ADDRESS)
        window = panel.window_id()
        s.web.redirect(foreign_host, REDIRECT_PATH, PANEL_ADDRESS)

        def accepts_focus():
            return "accepts input or input focus: True" in s.x(["xprop", "-id", str(window), "WM_HINTS"], check=False)

        def geometry():
            info = s.x(["xwininfo", "-id", str(window)])
            return [line.split(":")[1].strip() for line in info.splitlines()
                    if line.strip().startswith(("Width:", "Height:"))]

        assert accepts_focus() and geometry() == ["340", "560"], (accepts_focus(), geometry())

        foreign = s.web.navigate(page, f"https://{foreign_host}/desktop/foreign")
        mark = s.web.agent_count()
        s.web.delay(APP_HOST, PANEL_PATH, panel_delay)
        foreign.post(foreign_script(target, start))
        admitted = s.web.wait_agent(lambda a: a.top and a.href == PANEL_ADDRESS, 30, after=mark)
        s.web.delay(APP_HOST, PANEL_PATH, 0)
        time.sleep(1.0)  # calls still under way land by now

        records = s.web.records()
        summaries = [r["summary"] for r in records if "summary" in r]
        others = [r for r in records if "summary" not in r]
        assert not others, (len(others), others[:6])  # a call that ran, or an answer that is no refusal
        # The foreign page called many times, and each answer it saw was a refusal.
        assert max((r["refused"] for r in summaries), default=0) >= 50, summaries
        assert launches() == [], (len(launches()), launches()[:3])
        assert accepts_focus()
        assert geometry() == ["340", "560"], geometry()

        assert admitted.invoke("window.inner_size") == ("ok", {"width": 340, "height": 560})
        assert admitted.invoke("app.name") == ("ok", "Orvella")
        assert admitted.invoke("ustaw_bez_fokusa", {"enabled": True}) == ("ok", None)
        assert not accepts_focus()
        assert admitted.invoke("ustaw_bez_fokusa", {"enabled": False}) == ("ok", None)
        assert admitted.invoke("otworz_w_przegladarce", {"url": "ftp://example.org/"}) == (
            "err", "Dozwolone tylko adresy http(s).")


def main():
    run_tests([
        # The redirect leaves the foreign site: its document stays in place until the panel's answer.
        ("calls racing a redirect to the panel are refused",
         lambda: foreign_page_goes_to_the_panel(FOREIGN_HOST, BARRAGE, f"https://{FOREIGN_HOST}{REDIRECT_PATH}", 1.5)),
        # A page of the panel's own site, replaced in the same web process: the answers to its
        # calls reach it while the top is on its way to the panel, and it calls again from each.
        ("calls chained from answers across a redirect are refused",
         lambda: foreign_page_goes_to_the_panel(OTHER_SUBDOMAIN, CHAINS, f"https://{OTHER_SUBDOMAIN}{REDIRECT_PATH}", 1.5)),
        ("calls chained from answers across a navigation are refused",
         lambda: foreign_page_goes_to_the_panel(OTHER_SUBDOMAIN, CHAINS, PANEL_ADDRESS, 1.5)),
    ])


if __name__ == "__main__":
    main()

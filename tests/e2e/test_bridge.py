"""The page bridge at the production address: the page loads, admitted calls reach native code
and their replies reach the page, and every page or frame the policy does not admit is refused."""
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_args  # noqa: E402
from harness import (APP_HOST, BASE_DOMAIN, FOREIGN_HOST, OTHER_SUBDOMAIN, PANEL_ADDRESS,  # noqa: E402
                     Session, run_tests, wait_until)

ARGS = e2e_args.parse()
ACL = "Command {} not allowed by ACL"


def main():
    with Session() as s:
        # The top page embeds a cross-origin frame and a sandboxed same-origin frame.
        s.web.page(APP_HOST, "/desktop/panel", f"""<!doctype html><html><head><meta charset="utf-8">
<script src="/__agent.js"></script></head><body>
<iframe src="https://{FOREIGN_HOST}/frame"></iframe>
<iframe sandbox="allow-scripts" src="https://{APP_HOST}/sandboxed"></iframe></body></html>""")
        panel = s.start_panel(ARGS.panel)
        top = s.web.wait_agent(lambda a: a.top and a.href == PANEL_ADDRESS)

        def page_loads_in_the_panel_window():
            window = panel.window_id()
            assert panel.map_state(window) == "IsViewable"
            assert top.eval("return document.readyState") in ("interactive", "complete")
            assert top.invoke("app.name") == ("ok", "Orvella")

        def thread_names():
            names = []
            for pid in panel.web_processes():
                for task in os.listdir(f"/proc/{pid}/task"):
                    with open(f"/proc/{pid}/task/{task}/comm") as f:
                        names.append(f.read().strip())
            return names

        def the_interface_leaves_crypto_alone():
            # The engine gives each document that touches `crypto` a thread (and an eventfd) until
            # it collects the document: the interface of the three documents here (top page and
            # two frames) takes its token from the extension instead. The control shows that one
            # touch would be seen.
            assert "CryptoQueue" not in thread_names(), thread_names()
            top.eval("crypto.getRandomValues(new Uint8Array(1)); return true;")
            wait_until(lambda: "CryptoQueue" in thread_names(), 5, what="the control's crypto thread")

        def admitted_calls_reach_the_dispatcher_and_reply():
            # The dispatcher's own texts prove the call got there; none of these acts on the desktop.
            assert top.invoke("otworz_w_przegladarce", {"url": "ftp://example.com/"}) == (
                "err", "Dozwolone tylko adresy http(s).")
            assert top.invoke("wklej_tekst", {}) == (
                "err", "invalid args `text` for command `wklej_tekst`: command wklej_tekst missing required key text")
            # A success reaches the page as null.
            assert top.invoke("ustaw_bez_fokusa", {"enabled": False}) == ("ok", None)

        def host_operations_answer():
            assert top.invoke("window.inner_size") == ("ok", {"width": 340, "height": 560})
            assert top.invoke("window.is_decorated") == ("ok", False)
            assert top.invoke("window.is_resizable") == ("ok", False)
            assert top.invoke("window.is_always_on_top") == ("ok", True)
            assert top.invoke("window.title") == ("ok", "Orvella")
            assert top.invoke("app.identifier")[0] == "ok"
            assert top.invoke("path.join", {"paths": ["a", "b", "../c"]}) == ("ok", "a/c")
            # A granted operation this platform has no such thing for answers with its own text.
            kind, text = top.invoke("menu.set_as_help_menu", {"rid": 1})
            assert kind == "err" and "not available on this platform" in text, text
            # Granted only through the drag-region toggle: plain maximize is refused.
            assert top.invoke("window.maximize") == ("err", ACL.format("window.maximize"))

        def names_outside_the_policy_are_refused():
            # The check comes first, so a name nothing implements gets the refusal too.
            assert top.invoke("no_such_command") == ("err", ACL.format("no_such_command"))
            assert top.invoke("Wklej_tekst", {"text": "x"}) == ("err", ACL.format("Wklej_tekst"))

        def frames_never_borrow_the_page_rights():
            foreign = s.web.wait_agent(lambda a: not a.top and a.href.startswith(f"https://{FOREIGN_HOST}/"))
            assert foreign.invoke("app.name") == ("err", ACL.format("app.name"))
            assert foreign.invoke("wklej_tekst", {"text": "x"}) == ("err", ACL.format("wklej_tekst"))
            sandboxed = s.web.wait_agent(lambda a: not a.top and a.href.endswith("/sandboxed"))
            assert sandboxed.invoke("event.listen", {"event": "x", "handler": 1}) == (
                "err", ACL.format("event.listen"))
            # A frame cannot forge the top page's calls: the top document is out of its reach and
            # messages it posts to the top window are not a channel. Had a forged emit got through,
            # the top page's listener would count it (the control emit at the end shows it counts).
            top.eval("""window.__forged = 0;
                await window.__ORVELLA__.listen('test:forged', () => { window.__forged += 1; });
                return true;""")
            attempt = "1\n" + json.dumps({"cmd": "event.emit", "args": {"event": "test:forged", "payload": None}})
            outcome = foreign.eval("""
                let reached = 'no';
                try {
                  parent.document.dispatchEvent(new CustomEvent('__orvella_call', { detail: %s }));
                  reached = 'dispatched';
                } catch (e) { reached = e.name; }
                parent.postMessage('__orvella_call:' + %s, '*');
                parent.postMessage(%s, '*');
                await new Promise((r) => setTimeout(r, 500));
                return reached;""" % (json.dumps(attempt), json.dumps(attempt), json.dumps(attempt)))
            assert outcome == "SecurityError", outcome
            assert top.eval("return window.__forged") == 0
            top.eval("await window.__ORVELLA__.emit('test:forged', null); return true;")
            wait_until(lambda: top.eval("return window.__forged") == 1, 3, what="the control event")
            # The engine names the calling frame: a same-origin frame the top page made itself is
            # still a frame, and no window shows the native sender the interface sends through.
            seen = top.eval("""const f = document.createElement('iframe'); document.body.appendChild(f);
                const w = f.contentWindow;
                let r;
                try { r = ['ok', await w.__ORVELLA__.invoke('app.name', {})]; } catch (e) { r = ['err', String(e)]; }
                const sender = [typeof window.__orvella_send, typeof w.__orvella_send];
                f.remove();
                return [sender, r];""")
            assert seen == [["undefined", "undefined"], ["err", ACL.format("app.name")]], seen

        def other_pages_are_refused():
            page = top
            for address in (f"https://{FOREIGN_HOST}/desktop/panel", f"http://{APP_HOST}/desktop/panel",
                            f"https://{APP_HOST}:8443/desktop/panel", f"https://{OTHER_SUBDOMAIN}/desktop/panel"):
                page = s.web.navigate(page, address)
                assert page.invoke("app.name") == ("err", ACL.format("app.name")), address
                assert page.invoke("event.listen", {"event": "x", "handler": 1}) == (
                    "err", ACL.format("event.listen")), address
            # The base domain is admitted like the application host.
            page = s.web.navigate(page, f"https://{BASE_DOMAIN}/desktop/panel?x=1")
            assert page.invoke("app.name") == ("ok", "Orvella")

        run_tests([
            ("page loads in the panel window", page_loads_in_the_panel_window),
            ("the interface leaves crypto alone", the_interface_leaves_crypto_alone),
            ("admitted calls reach the dispatcher and reply", admitted_calls_reach_the_dispatcher_and_reply),
            ("host operations answer", host_operations_answer),
            ("names outside the policy are refused", names_outside_the_policy_are_refused),
            ("frames never borrow the page's rights", frames_never_borrow_the_page_rights),
            ("other pages are refused", other_pages_are_refused),
        ])


if __name__ == "__main__":
    main()

"""Hostile calls from an admitted page: each gets its answer, and the panel is still alive and
unchanged afterwards (same size, same place, not minimized, still answering)."""
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_args  # noqa: E402
from harness import PANEL_ADDRESS, Session, run_tests  # noqa: E402

ARGS = e2e_args.parse()
ACL = "Command {} not allowed by ACL"
TOO_DEEP = "bridge message is nested too deeply: more than 128 levels of arrays and objects"
SIZE = "invalid args `{}` for command `window.set_size`: expected a size between 1 and 100000 logical pixels"
POSITION = ("invalid args `{}` for command `window.set_position`: "
            "expected a position between -1000000 and 1000000 logical pixels")

# Calls the interface with arguments built in the page (`args_js` is a JavaScript expression, so
# that megabytes and deep nesting never cross the test's own channel) and returns the host's reply
# as ("ok", summary of the value) or ("err", text). The interface is a page's only way in: the
# native sender under it is taken off the window before any page script runs, so what reaches
# the host is what JSON.stringify makes of the arguments.
BUILT_CALL = """
const args = %s;
try { const v = await window.__ORVELLA__.invoke(%s, args); return ['ok', ((v) => %s)(v)]; }
catch (e) { return ['err', String(e)]; }
"""


def nested_js(depth, open_, close, inner="1"):
    """A value nested `depth` levels deep, built in the page by a loop."""
    wrap = "[v]" if open_ == "[" else "{a: v}"
    return "(() => { let v = %s; for (let i = 0; i < %d; ++i) v = %s; return v; })()" % (inner, depth, wrap)


def main():
    with Session() as s:
        panel = s.start_panel(ARGS.panel)
        page = s.web.wait_agent(lambda a: a.top and a.href == PANEL_ADDRESS)
        panel.window_id()

        def built(request, summary="v", timeout=60.0):
            cmd, args_js = request
            return tuple(page.eval(BUILT_CALL % (args_js, json.dumps(cmd), summary), timeout))

        def state():
            return {k: page.invoke("window." + k) for k in ("inner_size", "outer_position", "is_minimized")}

        before = state()
        assert before["inner_size"] == ("ok", {"width": 340, "height": 560}), before
        assert before["is_minimized"] == ("ok", False), before

        def unchanged():
            assert panel.proc.poll() is None, panel.log()
            assert state() == before, (state(), before)
            assert page.invoke("app.name") == ("ok", "Orvella")

        def check_table(rows, send):
            failures = []
            for name, request, expected in rows:
                got = send(request)
                if got != expected:
                    failures.append(f"{name}: got {got!r}, expected {expected!r}")
                unchanged()
            assert not failures, "\n".join(failures)

        def messages_beyond_the_bounds():
            check_table([
                ("arrays nested 200 deep", ("app.name", "({a: %s})" % nested_js(200, "[", "]")), ("err", TOO_DEEP)),
                ("objects nested 200 deep", ("app.name", nested_js(200, "{", "}")), ("err", TOO_DEEP)),
                ("an event payload one level too deep",
                 ("event.emit", "({event: 'x', payload: %s})" % nested_js(127, "[", "]")), ("err", TOO_DEEP)),
                # Deeper than the page's own engine can serialise: refused in the page, nothing sent.
                ("arrays nested 100000 deep", ("app.name", "({a: %s})" % nested_js(100000, "[", "]")),
                 ("err", "RangeError: Maximum call stack size exceeded.")),
                ("a cyclic argument", ("app.name", "(() => { const o = {}; o.o = o; return o; })()"),
                 ("err", "TypeError: JSON.stringify cannot serialize cyclic structures.")),
                # Infinity and NaN travel as null: refused as no number, never turned into a size.
                ("an infinite width", ("window.set_size", "({width: Infinity, height: 10})"),
                 ("err", "invalid args `width` for command `window.set_size`: expected a number")),
            ], built)

        def numbers_a_window_cannot_hold():
            check_table([
                ("width 1e10", ("window.set_size", {"width": 1e10, "height": 560}), ("err", SIZE.format("width"))),
                ("height 1e300", ("window.set_size", {"width": 340, "height": 1e300}), ("err", SIZE.format("height"))),
                ("zero width", ("window.set_size", {"width": 0, "height": 560}), ("err", SIZE.format("width"))),
                ("negative height", ("window.set_size", {"width": 340, "height": -560}),
                 ("err", SIZE.format("height"))),
                ("a fraction of a pixel", ("window.set_size", {"width": 0.5, "height": 0.5}),
                 ("err", SIZE.format("width"))),
                ("x 1e10", ("window.set_position", {"x": 1e10, "y": 0}), ("err", POSITION.format("x"))),
                ("y -1e300", ("window.set_position", {"x": 0, "y": -1e300}), ("err", POSITION.format("y"))),
                ("NaN, which JSON sends as null", ("window.set_position", {"x": None, "y": 0}),
                 ("err", "invalid args `x` for command `window.set_position`: expected a number")),
                ("a numeric string", ("window.set_size", {"width": "340", "height": 560}),
                 ("err", "invalid args `width` for command `window.set_size`: expected a number")),
                ("point 1e300", ("window.monitor_from_point", {"x": 1e300, "y": 0}),
                 ("err", "invalid args `x` for command `window.monitor_from_point`: "
                         "expected a position between -1000000 and 1000000 logical pixels")),
            ], lambda r: page.invoke(*r))

        def labels_of_windows_the_policy_does_not_cover():
            check_table([
                ("minimize another window", ("window.minimize", {"label": "ghost"}),
                 ("err", ACL.format("window.minimize"))),
                ("resize another window", ("window.set_size", {"label": "ghost", "width": 1, "height": 1}),
                 ("err", ACL.format("window.set_size"))),
                ("read another window", ("window.inner_size", {"label": "ghost"}),
                 ("err", ACL.format("window.inner_size"))),
                ("a label that is no string", ("window.minimize", {"label": {"0": "main"}}),
                 ("err", "invalid args `label` for command `window.minimize`: expected a string")),
                ("another web view", ("webview.webview_size", {"label": "ghost"}),
                 ("err", ACL.format("webview.webview_size"))),
                ("emit to another window", ("event.emit_to", {"target": "ghost", "event": "x", "payload": 1}),
                 ("err", ACL.format("event.emit_to"))),
                ("a listener id below zero", ("event.listen", {"event": "x", "handler": -1}),
                 ("err", "invalid args `handler` for command `event.listen`: expected a non-negative integer")),
            ], lambda r: page.invoke(*r))

        def bounded_but_large_calls_still_work():
            # Eight megabytes of text through a host operation and back.
            assert built(("path.basename", "({path: '/a/' + 'x'.repeat(8 << 20)})"),
                         "v.length === (8 << 20) && /^x+$/.test(v)") == ("ok", True)
            # A payload as deep as the bound allows reaches a listener intact.
            got = page.eval("""
                const deep = JSON.parse('['.repeat(125) + '7' + ']'.repeat(125));
                let arrived;
                const seen = new Promise((resolve) => { arrived = resolve; });
                await window.__ORVELLA__.listen('hostile:deep', (e) => arrived(e.payload));
                await window.__ORVELLA__.emit('hostile:deep', deep);
                let v = await seen, depth = 0;
                while (Array.isArray(v)) { v = v[0]; depth += 1; }
                return [depth, v];""", 30.0)
            assert got == [125, 7], got
            unchanged()

        run_tests([
            ("messages beyond the bounds", messages_beyond_the_bounds),
            ("numbers a window cannot hold", numbers_a_window_cannot_hold),
            ("labels of windows the policy does not cover", labels_of_windows_the_policy_does_not_cover),
            ("bounded but large calls still work", bounded_but_large_calls_still_work),
        ])


if __name__ == "__main__":
    main()

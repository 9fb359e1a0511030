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

# Sends raw text as the page's half of a bridge message, the way a page script that ignores the
# interface object can, and returns the host's reply as ("ok", value) or ("err", text). The text
# is built in the page (`build` is a JavaScript expression) so that megabytes never cross the
# test's own channel.
RAW_CALL = """
const text = %s;
const id = 'hostile-' + Math.random().toString(36).slice(2);
const reply = await new Promise((resolve) => {
  const on = (e) => {
    const d = e.detail;
    if (typeof d !== 'string' || !d.startsWith(id + '\\n')) return;
    document.removeEventListener('__orvella_reply', on, true);
    resolve(JSON.parse(d.slice(id.length + 1)));
  };
  document.addEventListener('__orvella_reply', on, true);
  document.dispatchEvent(new CustomEvent('__orvella_call', { detail: id + '\\n' + text }));
});
return reply.ok ? ['ok', ((v) => %s)(reply.value)] : ['err', reply.error];
"""


def nested_js(depth, open_, close, inner="1"):
    return "%s.repeat(%d) + %s + %s.repeat(%d)" % (json.dumps(open_), depth, json.dumps(inner), json.dumps(close), depth)


def call_js(cmd, args_js):
    return "'{\"cmd\":%s,\"args\":' + %s + '}'" % (json.dumps(cmd), args_js)


def main():
    with Session() as s:
        panel = s.start_panel(ARGS.panel)
        page = s.web.wait_agent(lambda a: a.top and a.href == PANEL_ADDRESS)
        panel.window_id()

        def raw(text_js, summary="v", timeout=60.0):
            return tuple(page.eval(RAW_CALL % (text_js, summary), timeout))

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

        def raw_messages_beyond_the_bounds():
            deep = 100000
            check_table([
                ("arrays nested 100000 deep", call_js("app.name", nested_js(deep, "[", "]")), ("err", TOO_DEEP)),
                ("objects nested 100000 deep", call_js("app.name", nested_js(deep, '{"a":', "}")), ("err", TOO_DEEP)),
                ("openers that never close", "'{\"cmd\":\"app.name\",\"args\":' + '['.repeat(%d)" % deep,
                 ("err", TOO_DEEP)),
                ("an event payload one level too deep",
                 "'{\"cmd\":\"event.emit\",\"args\":{\"event\":\"x\",\"payload\":' + %s + '}}'"
                 % nested_js(127, "[", "]"), ("err", TOO_DEEP)),
                ("a deep byte body", "'{\"cmd\":\"app.name\",\"bytes\":' + %s + '}'" % nested_js(deep, "[", "]"),
                 ("err", TOO_DEEP)),
                ("closers before openers", "'{\"cmd\":\"app.name\",\"args\":]]]]}'",
                 ("err", "bridge message is malformed")),
                ("not JSON", "'{\"cmd\":'", ("err", "bridge message is not valid JSON")),
                ("JSON that is no object", "'[1]'", ("err", "bridge message is not a JSON object")),
                ("a byte out of range", "'{\"cmd\":\"app.name\",\"bytes\":[1,256]}'",
                 ("err", "bridge message has a malformed byte body")),
                # Beyond a double's range: the parser refuses them, so nothing can turn them into infinity.
                ("an overflowing number", call_js("window.set_size", "'{\"width\":1e400,\"height\":10}'"),
                 ("err", "bridge message is not valid JSON")),
                ("a huge integer", call_js("window.set_position", "'{\"x\":1' + '0'.repeat(400) + ',\"y\":0}'"),
                 ("err", "bridge message is not valid JSON")),
            ], raw)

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
            assert raw(call_js("path.basename", "JSON.stringify({path: '/a/' + 'x'.repeat(8 << 20)})"),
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
            ("raw messages beyond the bounds", raw_messages_beyond_the_bounds),
            ("numbers a window cannot hold", numbers_a_window_cannot_hold),
            ("labels of windows the policy does not cover", labels_of_windows_the_policy_does_not_cover),
            ("bounded but large calls still work", bounded_but_large_calls_still_work),
        ])


if __name__ == "__main__":
    main()

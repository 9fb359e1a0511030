// The page bridge protocol: page interface script, page calls, replies and event delivery.
#include "host/bridge.h"

namespace orvella::host {

namespace {

// The page world's half of the bridge. It captures what it needs before any page script runs and
// talks to native code through the extension's sender where there is one (Linux), else through
// string events on its own document that a transport picks up (WebView2's).
constexpr std::string_view kPageInterface = R"JS((() => {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, '__ORVELLA__')) return;
  // Without a native sender, calls and replies travel as string details of events dispatched on
  // this document, where the transport listens. Another frame's script cannot dispatch on this
  // document unless it already has this page's rights.
  const CALL = '__orvella_call';
  const REPLY = '__orvella_reply';
  const Custom = CustomEvent;
  const dispatch = EventTarget.prototype.dispatchEvent;
  const doc = document;
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const pending = new Map();
  const handlers = new Map();
  let nextCall = 1;
  let nextHandler = 1;

  // Where the engine runs an extension of ours (Linux), it has put a native sender into this
  // window before any script: calls go to it directly and its callback brings the reply. It is
  // taken off the window here, so page scripts never see it.
  const SENDER = '__orvella_send';
  const native = typeof window[SENDER] === 'function' ? window[SENDER] : null;
  if (native) delete window[SENDER];
  function settle(id, reply) {
    const p = pending.get(id);
    if (!p) return;
    pending.delete(id);
    let r;
    try { r = parse(reply); } catch (_) { p.reject('malformed reply from the host'); return; }
    if (r.ok) p.resolve(r.value); else p.reject(r.error);
  }
  // Reply detail: "<id>\n<reply JSON>".
  doc.addEventListener(REPLY, (e) => {
    const d = e.detail;
    if (typeof d !== 'string') return;
    const nl = d.indexOf('\n');
    settle(Number(d.slice(0, nl)), d.slice(nl + 1));
  }, true);

  // Call detail: "<id>\n<{cmd, args} or {cmd, bytes} as JSON>".
  function invoke(cmd, args) {
    return new Promise((resolve, reject) => {
      const id = nextCall++;
      const msg = { cmd: String(cmd) };
      if (args instanceof ArrayBuffer) {
        msg.bytes = Array.from(new Uint8Array(args));
      } else if (ArrayBuffer.isView(args)) {
        msg.bytes = Array.from(new Uint8Array(args.buffer, args.byteOffset, args.byteLength));
      } else {
        msg.args = args === undefined ? {} : args;
      }
      let text;
      try { text = stringify(msg); } catch (err) { reject(String(err)); return; }
      pending.set(id, { resolve, reject });
      if (native) native(text, (reply) => settle(id, reply));
      else dispatch.call(doc, new Custom(CALL, { detail: id + '\n' + text }));
    });
  }

  function listen(event, handler) {
    const id = nextHandler++;
    handlers.set(id, { event: String(event), handler });
    return invoke('event.listen', { event: String(event), handler: id }).then(
      () => () => {
        handlers.delete(id);
        return invoke('event.unlisten', { event: String(event), eventId: id });
      },
      (err) => { handlers.delete(id); throw err; });
  }

  function deliver(event, ids, payload) {
    for (const id of ids) {
      const h = handlers.get(id);
      if (!h || h.event !== event) continue;
      try { h.handler({ event, id, payload }); } catch (err) { setTimeout(() => { throw err; }); }
    }
  }

  const api = Object.freeze({
    invoke,
    listen,
    emit: (event, payload) => invoke('event.emit', { event, payload: payload === undefined ? null : payload }),
    emitTo: (target, event, payload) =>
      invoke('event.emit_to', { target, event, payload: payload === undefined ? null : payload }),
    __deliver: deliver,
  });
  Object.defineProperty(window, '__ORVELLA__', { value: api, writable: false, configurable: false, enumerable: false });

  // Drag regions of the frameless window: press to move, double click for the maximize toggle.
  if (window === window.top) {
    const inRegion = (t) => t instanceof Element && t.closest('[data-orvella-drag-region]') !== null;
    document.addEventListener('mousedown', (e) => {
      if (e.button !== 0 || e.detail !== 1 || !inRegion(e.target)) return;
      e.preventDefault();
      invoke('window.start_dragging', {}).catch(() => {});
    });
    document.addEventListener('dblclick', (e) => {
      if (!inRegion(e.target)) return;
      invoke('window.internal_toggle_maximize', {}).catch(() => {});
    });
  }
})();)JS";

// The transport half of the page interface for WebView2: calls dispatched on the document go out
// through chrome.webview, replies come back as its message events. What it uses is captured
// before any page script runs, like the rest of the interface.
constexpr std::string_view kChromeWebViewTransport = R"JS((() => {
  'use strict';
  const webview = window.chrome && window.chrome.webview;
  if (!webview) return;
  const post = webview.postMessage.bind(webview);
  const Custom = CustomEvent;
  const dispatch = EventTarget.prototype.dispatchEvent;
  const doc = document;
  doc.addEventListener('__orvella_call', (e) => {
    if (typeof e.detail === 'string') post(e.detail);
  }, true);
  webview.addEventListener('message', (e) => {
    if (typeof e.data === 'string') dispatch.call(doc, new Custom('__orvella_reply', { detail: e.data }));
  });
})();)JS";

}  // namespace

Status check_message_bounds(std::string_view json_text, std::size_t max_bytes, int max_depth)
{
    if (json_text.size() > max_bytes)
        return fail("bridge message is too large: " + std::to_string(json_text.size()) + " bytes, at most "
                    + std::to_string(max_bytes));
    int depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < json_text.size(); ++i) {
        const char c = json_text[i];
        if (in_string) {
            if (c == '\\')
                ++i;  // the escaped character never ends the string
            else if (c == '"')
                in_string = false;
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > max_depth)
                return fail("bridge message is nested too deeply: more than " + std::to_string(max_depth)
                            + " levels of arrays and objects");
        } else if (c == ']' || c == '}') {
            if (--depth < 0)
                return fail("bridge message is malformed");  // a closer before its opener is not JSON
        }
    }
    return {};
}

Result<PageCall> parse_call_json(std::string_view json_text)
{
    PageCall call;
    if (Status bounded = check_message_bounds(json_text); !bounded)
        return bounded.failure();
    nlohmann::json message = nlohmann::json::parse(json_text, nullptr, /*allow_exceptions=*/false);
    if (message.is_discarded())
        return fail("bridge message is not valid JSON");  // numbers beyond a double's range too
    if (!message.is_object())
        return fail("bridge message is not a JSON object");
    const auto cmd = message.find("cmd");
    if (cmd == message.end() || !cmd->is_string())
        return fail("bridge message has no command name");
    call.command = cmd->get<std::string>();

    if (const auto bytes = message.find("bytes"); bytes != message.end()) {
        if (!bytes->is_array())
            return fail("bridge message has a malformed byte body");
        commands::Bytes body;
        body.reserve(bytes->size());
        for (const auto& b : *bytes) {
            if (!b.is_number_unsigned() || b.get<std::uint64_t>() > 255)
                return fail("bridge message has a malformed byte body");
            body.push_back(static_cast<std::uint8_t>(b.get<std::uint64_t>()));
        }
        call.payload = std::move(body);
    } else {
        const auto args = message.find("args");
        if (args == message.end())
            return fail("bridge message has no arguments");
        call.payload = std::move(*args);
    }
    return call;
}

std::string encode_reply(const BridgeReply& reply)
{
    nlohmann::json out;
    out["ok"] = reply.ok;
    if (reply.ok)
        out["value"] = reply.value;
    else
        out["error"] = reply.value;
    return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string page_interface_script() { return std::string(kPageInterface); }

std::string chrome_webview_transport_script() { return std::string(kChromeWebViewTransport); }

std::string event_delivery_script(std::string_view event, const std::vector<std::uint64_t>& ids,
                                  const nlohmann::json& payload)
{
    constexpr auto replace = nlohmann::json::error_handler_t::replace;
    std::string out = "window.__ORVELLA__&&window.__ORVELLA__.__deliver("
        + nlohmann::json(std::string(event)).dump(-1, ' ', false, replace) + ","
        + nlohmann::json(ids).dump(-1, ' ', false, replace) + ",";
    // The payload (megabytes, possibly) is written straight into the script: dump() followed by
    // a concatenation would hold it twice. The serializer is the one dump() itself uses.
    nlohmann::detail::serializer<nlohmann::json> writer(nlohmann::detail::output_adapter<char>(out), ' ', replace);
    writer.dump(payload, false, false, 0);
    out += ");";
    return out;
}

}  // namespace orvella::host

// The page bridge protocol: page interface script, page calls, replies and event delivery.
#include "host/bridge.h"

#include "url/url.h"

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

  // This document's own token, drawn before any page script runs. A listener is registered with
  // it, and the host sends each event with the token of the document whose listener asked for it:
  // an event that lands in another document (the next one, during a navigation) runs nothing.
  // The native sender brings one where it can: on Linux the engine gives each document that
  // touches `crypto` a thread and a descriptor of its own, kept until it collects the document.
  let DOC = native && typeof native.token === 'string' && native.token.length === 32 ? native.token : '';
  if (!DOC) {
    const drawn = new Uint32Array(4);
    crypto.getRandomValues(drawn);
    for (const n of drawn) DOC += (n + 0x100000000).toString(16).slice(1);
  }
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
    return invoke('event.listen', { event: String(event), handler: id, document: DOC }).then(
      () => () => {
        handlers.delete(id);
        return invoke('event.unlisten', { event: String(event), eventId: id });
      },
      (err) => { handlers.delete(id); throw err; });
  }

  // `payload` is a function that makes the event's value: it runs only in the document the event
  // is meant for. A null token: a listener registered without one, kept to its origin alone.
  function deliver(token, event, ids, payload) {
    if (token !== null && token !== DOC) return;
    const value = payload();
    for (const id of ids) {
      const h = handlers.get(id);
      if (!h || h.event !== event) continue;
      try { h.handler({ event, id, payload: value }); } catch (err) { setTimeout(() => { throw err; }); }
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

Result<PageCall> parse_call_json(std::string_view json_text, std::size_t max_bytes, int max_depth)
{
    PageCall call;
    if (Status bounded = check_message_bounds(json_text, max_bytes, max_depth); !bounded)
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

std::optional<FramedCall> split_framed_call(std::string_view message)
{
    const std::size_t nl = message.find('\n');
    if (nl == std::string_view::npos || nl == 0 || nl > 20)
        return std::nullopt;
    const std::string_view id = message.substr(0, nl);
    for (const char c : id)
        if (c < '0' || c > '9')
            return std::nullopt;
    return FramedCall{id, message.substr(nl + 1)};
}

std::string framed_reply(std::string_view id, const BridgeReply& reply)
{
    const std::string text = std::string(id) + "\n" + encode_reply(reply);
    return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string page_interface_script() { return std::string(kPageInterface); }

std::string chrome_webview_transport_script() { return std::string(kChromeWebViewTransport); }

namespace {

// The script's test that it runs in another document's origin than the listener's: by origin for
// pages that have one, by scheme for the host's own (opaque) origins; true for an address that
// does not parse, so that such a listener hears nothing.
std::string other_origin_test(std::string_view address)
{
    constexpr auto replace = nlohmann::json::error_handler_t::replace;
    const auto parsed = url::parse(address);
    if (!parsed)
        return "true";
    const std::string origin = parsed->origin();
    if (origin != "null")
        return "window.location.origin!==" + nlohmann::json(origin).dump(-1, ' ', false, replace);
    return "window.location.protocol!==" + nlohmann::json(parsed->scheme + ":").dump(-1, ' ', false, replace);
}

}  // namespace

std::string event_delivery_script(std::string_view event, const std::vector<std::uint64_t>& ids,
                                  const nlohmann::json& payload, const ListenerDocument& document)
{
    constexpr auto replace = nlohmann::json::error_handler_t::replace;
    // The page checks the document before the payload is made: it is written inside a function
    // that only the listener's own document calls.
    std::string out = "(()=>{const o=window.__ORVELLA__;if(!o||" + other_origin_test(document.address)
        + ")return;o.__deliver("
        + (document.token.empty() ? std::string("null")
                                  : nlohmann::json(document.token).dump(-1, ' ', false, replace))
        + "," + nlohmann::json(std::string(event)).dump(-1, ' ', false, replace) + ","
        + nlohmann::json(ids).dump(-1, ' ', false, replace) + ",()=>(";
    // The payload (megabytes, possibly) is written straight into the script: dump() followed by
    // a concatenation would hold it twice. The serializer is the one dump() itself uses.
    nlohmann::detail::serializer<nlohmann::json> writer(nlohmann::detail::output_adapter<char>(out), ' ', replace);
    writer.dump(payload, false, false, 0);
    out += "));})();";
    return out;
}

}  // namespace orvella::host

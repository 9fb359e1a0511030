// The page bridge protocol: page interface script, relay messages, replies and event delivery.
#include "host/bridge.h"

namespace orvella::host {

namespace {

// The page world's half of the bridge. It captures what it needs before any page script runs,
// talks to the relay only through messages to its own window (strings, so that they cross
// script worlds unchanged), and accepts replies only from its own window.
constexpr std::string_view kPageInterface = R"JS((() => {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, '__ORVELLA__')) return;
  // Calls and replies travel as string details of events dispatched on this document: the
  // dispatch is synchronous and reaches the relay's listener in its own world. Another
  // frame's script cannot dispatch on this document unless it already has this page's rights.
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

  doc.addEventListener(REPLY, (e) => {
    if (typeof e.detail !== 'string') return;
    let m;
    try { m = parse(e.detail); } catch (_) { return; }
    const p = pending.get(m.id);
    if (!p) return;
    pending.delete(m.id);
    let r;
    try { r = parse(m.reply); } catch (_) { p.reject('malformed reply from the host'); return; }
    if (r.ok) p.resolve(r.value); else p.reject(r.error);
  }, true);

  function invoke(cmd, args) {
    return new Promise((resolve, reject) => {
      const id = nextCall++;
      const msg = { id, cmd: String(cmd) };
      if (args instanceof ArrayBuffer) {
        msg.bytes = Array.from(new Uint8Array(args));
      } else if (ArrayBuffer.isView(args)) {
        msg.bytes = Array.from(new Uint8Array(args.buffer, args.byteOffset, args.byteLength));
      } else {
        try { msg.args = stringify(args === undefined ? {} : args); } catch (err) { reject(String(err)); return; }
        if (msg.args === undefined) msg.args = 'null';
      }
      pending.set(id, { resolve, reject });
      dispatch.call(doc, new Custom(CALL, { detail: stringify(msg) }));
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

}  // namespace

Result<PageCall> parse_page_message(std::string_view text)
{
    const nlohmann::json message = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!message.is_object())
        return fail("bridge message is not a JSON object");
    PageCall call;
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
        if (args == message.end() || !args->is_string())
            return fail("bridge message has no arguments");
        nlohmann::json value = nlohmann::json::parse(args->get<std::string>(), nullptr, false);
        if (value.is_discarded())
            return fail("bridge message has malformed arguments");
        call.payload = std::move(value);
    }

    const auto top = message.find("top");
    call.top_frame = top != message.end() && top->is_boolean() && top->get<bool>();
    if (const auto href = message.find("href"); href != message.end() && href->is_string())
        call.frame_href = href->get<std::string>();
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

std::string event_delivery_script(std::string_view event, const std::vector<std::uint64_t>& ids,
                                  const nlohmann::json& payload)
{
    const auto dump = [](const nlohmann::json& j) {
        return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    };
    return "window.__ORVELLA__&&window.__ORVELLA__.__deliver(" + dump(nlohmann::json(std::string(event))) + ","
        + dump(nlohmann::json(ids)) + "," + dump(payload) + ");";
}

}  // namespace orvella::host

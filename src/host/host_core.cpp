// HostCore: access check, call routing, the host's own operations, listeners and events.
#include "host/host_core.h"

#include "config/build_settings.h"
#include "host/operations/table.h"

namespace orvella::host {

using nlohmann::json;

// Decides what a page may do and carries its calls and events. A raw message is parsed, tied to
// the sender the engine reports, and put through frame, address, offline-page and policy checks;
// it then goes to a bound host operation or, failing that, to the command handler. Events travel
// the other way: an emit finds the matching listeners and runs a delivery script in their web
// views, and menu and tray reports become such events. Calls, listeners and resources are tied to
// web view labels. The backend must be attached before run() or any page call, because both use it
// unchecked.
config::CallOrigin classify_url(url::Url address, const LocalContentRule& rule)
{
    if (address.scheme == kLocalScheme)
        return config::CallOrigin::local();
    // An opaque origin serialises to "null", so two unrelated ones would compare equal as text;
    // they are ruled out before the comparison.
    if (rule.development_address && address.origin() != "null" && address.origin() == rule.development_address->origin())
        return config::CallOrigin::local();
    return config::CallOrigin::remote(std::move(address));
}

std::optional<config::CallOrigin> classify_address(std::string_view address, const LocalContentRule& rule)
{
    auto parsed = url::parse(address);
    if (!parsed)
        return std::nullopt;
    return classify_url(std::move(*parsed), rule);
}

HostCore::HostCore(StartupContext context, SetupStep setup, CommandHandler handler)
    : m_context(std::move(context)), m_setup(std::move(setup)), m_handler(std::move(handler)),
      m_ui_thread(std::this_thread::get_id())  // the builder's thread; run() confirms it
{
    // In any other build the rule stays empty, so a configured development address counts as
    // remote.
    if (config::build::kDevelopmentBuild)
        m_local_rule.development_address = m_context.config.development_address;
}

void HostCore::attach_backend(std::unique_ptr<HostBackend> backend) { m_backend = std::move(backend); }

void HostCore::attach_log(std::shared_ptr<Log> log)
{
    // A null log is replaced, so log() can dereference the pointer without a check.
    m_log = log ? std::move(log) : std::make_shared<NullLog>();
}

// The id is atomic because emit() asks this from any thread while run() may be storing it.
bool HostCore::on_ui_thread() const { return m_ui_thread.load() == std::this_thread::get_id(); }

std::optional<config::CallOrigin> HostCore::classify(std::string_view address) const
{
    return classify_address(address, m_local_rule);
}

url::Url HostCore::page_address(const config::WindowSettings& settings) const
{
    return config::resolve_page_address(settings.page, config::page_base_address(m_context.config));
}

// The order is windows, setup step, loop, so the setup step finds the start windows already open.
// A failure in either of the first two returns its message and the loop never starts.
Result<int> HostCore::run()
{
    // Stored before any window opens: the core may have been built on another thread, and emits
    // from the setup step must already see this one as the user-interface thread.
    m_ui_thread.store(std::this_thread::get_id());
    for (const config::WindowSettings& settings : config().windows) {
        if (!settings.create_at_start)
            continue;
        if (Status opened = m_backend->open_window(settings); !opened)
            return fail("Failed to setup app: " + opened.error());
    }
    if (m_setup) {
        // shared_from_this() needs the core to be held by a shared_ptr already, so run() cannot be
        // used on a core on the stack.
        AppHandle handle(shared_from_this());
        Status set_up = m_setup(handle);
        if (!set_up)
            return fail("Failed to setup app: error encountered during setup hook: " + set_up.error());
    }
    const int code = m_backend->run_loop();
    // Whatever the handler still owes (a pending clipboard write-back) is done before exit.
    m_handler = nullptr;
    return code;
}

// The checks run from cheap to specific, and each one that fails replies and returns, so nothing
// below it runs. Host operations are answered here directly; other commands get a reply channel.
void HostCore::handle_call(PageCall call, ReplySink reply)
{
    // The early checks share one text, so the page is not told which of them refused it. It reads
    // call.command, which stays in place while the payload is moved out later.
    const auto refuse = [&] { reply(BridgeReply::failure(config::refusal_text(call.command))); };

    // Only the top frame speaks for the page; an iframe never borrows the page's rights.
    if (!call.top_frame)
        return refuse();
    const std::optional<std::string> window = m_backend->window_of_webview(call.webview);
    const std::optional<std::string> shown = m_backend->current_address(call.webview);
    if (!window || !shown)
        return refuse();
    // The calling document's own address, as the engine knew it when the call was made, decides:
    // a document at an address the policy refuses never borrows the rights of an admitted page
    // that shares its origin (a blob: or data: document, a foreign page racing a redirect).
    const ClassifiedPage& page = classify_cached(call.frame_href);
    if (!page.origin)
        return refuse();
    // The web view must still show a page of that origin: a call from a document the view has
    // left (its reply arriving after a navigation) speaks for nobody.
    if (*shown != call.frame_href) {
        // Differing addresses are still accepted within one origin, for example when only the path
        // or fragment changed. Opaque origins all read "null", so their schemes must match as
        // well: a data: document does not pass for a blob: one with an opaque origin.
        const auto shown_url = url::parse(*shown);
        if (!shown_url || shown_url->origin() != page.serialized_origin
            || (page.serialized_origin == "null" && shown_url->scheme != page.scheme))
            return refuse();
    }
    const config::CallOrigin& origin = *page.origin;
    // Our offline page is local content, yet it may make only the calls its buttons make; and
    // its retry is its own.
    const bool offline_page = origin.kind == config::CallOrigin::Kind::Local && is_offline_page_address(call.frame_href);
    // The rule works both ways: the offline page is held to its short list, and every other page
    // is refused the retry command.
    if (offline_page ? !offline_page_may_call(call.command) : call.command == kRetryCommand)
        return refuse();

    auto admitted = m_context.policy.check(call.command, *window, call.webview, origin);
    if (!admitted)
        return reply(BridgeReply::failure(admitted.error()));

    // Looked up before the handler, so a command name bound here never reaches the application's
    // handler.
    if (const BoundOperation* bound = find_bound_operation(call.command)) {
        Result<json> result = run_host_operation(*bound, call, *window, origin);
        return reply(result ? BridgeReply::success(std::move(result.value())) : BridgeReply::failure(result.error()));
    }

    commands::CommandCall command;
    command.name = call.command;
    command.payload = std::move(call.payload);
    // A web view that carries its window's label is the window's main one. Its native window is
    // looked up only when asked for, and the weak pointer keeps a stored command from holding the
    // core alive.
    if (call.webview == *window) {
        std::weak_ptr<HostCore> weak = weak_from_this();
        std::string label = *window;
        command.window = commands::CallingWindow{
            label, [weak, label]() -> Result<platform::NativeWindow> {
                auto core = weak.lock();
                if (!core)
                    return fail(std::string(kNoNativeHandleText));
                return core->backend().native_window(label);
            }};
    } else {
        // The command still runs; only a handler that needs the window meets this failure.
        command.window = fail(std::string(kNotMainWebViewText));
    }
    command.reply = commands::ReplyChannel([reply](const commands::CommandReply& r) { reply(BridgeReply::from(r)); });
    // Copied out first, because the command is moved into the handler and the call may still need
    // an answer afterwards.
    const commands::ReplyChannel channel = command.reply;
    // With no handler set this is false, and the page gets the "not found" answer.
    const bool handled = m_handler && m_handler(std::move(command));
    if (!handled)
        channel.answer(commands::CommandReply::failed(not_found_text(call.command)));
    else if (!channel.answered())
        // A handler that claims a call must answer it; the page must never wait forever.
        channel.answer(commands::CommandReply::failed(not_found_text(call.command)));
}

MenuEvents HostCore::menu_events()
{
    std::weak_ptr<HostCore> weak = weak_from_this();
    MenuEvents events;
    events.chosen = [weak](std::uint64_t item, const std::string& window) {
        if (auto core = weak.lock())
            core->menu_item_activated(item, window);
    };
    events.clicked = [weak](std::uint64_t tray, const TrayClick& click) {
        if (auto core = weak.lock())
            core->tray_clicked(tray, click);
    };
    return events;
}

void HostCore::receive_page_message(std::string_view call_json, PageSender sender, ReplySink reply) noexcept
{
    // Exactly one answer per message, whatever the routing below does with the sink.
    auto answered = std::make_shared<bool>(false);
    // Copies of the sink share one flag through the pointer. If a handler answers and then throws,
    // the failure sent from the catch block is dropped as the second answer.
    const ReplySink once = [answered, reply = std::move(reply)](const BridgeReply& answer) {
        if (*answered)
            return;
        *answered = true;
        reply(answer);
    };
    try {
        Result<PageCall> call = parse_call_json(call_json);
        if (!call)
            return once(BridgeReply::failure(call.error()));
        // The sender's identity is taken from the engine's report and set after parsing, so
        // nothing in the page's JSON can decide it.
        call->webview = std::move(sender.webview);
        call->top_frame = sender.top_frame;
        call->frame_href = std::move(sender.frame_href);
        handle_call(std::move(*call), once);
    } catch (...) {
        reply_with_current_exception(once);
    }
}

const HostCore::ClassifiedPage& HostCore::classify_cached(const std::string& address)
{
    // Calls come in bursts from one page: one entry saves parsing its address on every call.
    if (!m_last_page || m_last_page->address != address) {
        // Filled in completely before it replaces the old entry. An address that does not parse is
        // cached too, with no origin, and is refused again without another parse.
        ClassifiedPage page;
        page.address = address;
        if (auto parsed = url::parse(address)) {
            // Origin and scheme are read before the parsed address is moved away below.
            page.serialized_origin = parsed->origin();
            page.scheme = parsed->scheme;
            page.origin = classify_url(std::move(*parsed), m_local_rule);
        }
        m_last_page = std::move(page);
    }
    // The reference holds until a different address is classified, which overwrites the entry.
    return *m_last_page;
}

void HostCore::page_changed(std::string_view webview)
{
    // Listeners go first, then menus are taken off the screen while their resources still exist,
    // and only then are the resources released.
    m_listeners.clear_webview(webview);
    if (m_backend)
        m_menus.before_release(*m_backend, webview);
    m_resources.release_webview(webview);
}

bool HostCore::close_resource(std::string_view webview, std::uint64_t id)
{
    // The lookup includes the web view, so an id owned by another one gives false and is left
    // alone.
    if (m_resources.find(webview, id) == nullptr)
        return false;
    m_menus.before_close(*m_backend, id);
    return m_resources.close(webview, id);
}

void HostCore::menu_item_activated(std::uint64_t item, std::string_view window)
{
    // The platform reports only an id, so the search covers all web views and yields the owner.
    // Stale ids, disabled items, menus, submenus and separators end here.
    auto owned = m_resources.find_any(item);
    MenuNode* node = owned ? std::get_if<MenuNode>(owned->resource) : nullptr;
    if (node == nullptr || !node->enabled || node->kind == MenuKind::Menu || node->kind == MenuKind::Submenu
        || node->predefined == PredefinedItem::Separator)
        return;
    // Copied out so that nothing below depends on the node staying in the table.
    const std::string webview(owned->webview);
    const std::string id = node->id;
    const PredefinedItem action = node->predefined;
    if (node->kind == MenuKind::Check) {
        // Flipped before the event is sent, so the page is told only once the new state is in
        // place.
        node->checked = !node->checked;
        m_menus.changed(*m_backend, item);
    }
    (void)emit_to(webview, kMenuEvent, json{{"id", id}, {"rid", item}});
    // A tray icon's menu acts on the window of the page that made it.
    const std::string acted_on = window.empty() ? m_backend->window_of_webview(webview).value_or("") : std::string(window);
    // The page has had its event by now, before an action that may close its window. An ordinary
    // item (None) has no further action, and the remaining ones go to the web view that owns the
    // item.
    switch (action) {
    case PredefinedItem::Minimize: (void)m_backend->minimize(acted_on); break;
    case PredefinedItem::CloseWindow: (void)m_backend->close(acted_on); break;
    case PredefinedItem::None:
    case PredefinedItem::Separator: break;
    default: (void)m_backend->run_editing_command(webview, action); break;
    }
}

void HostCore::tray_clicked(std::uint64_t tray, const TrayClick& click)
{
    auto owned = m_resources.find_any(tray);
    // An id that now names another kind of resource gives null and is ignored, like one that names
    // nothing.
    const TrayIcon* icon = owned ? std::get_if<TrayIcon>(owned->resource) : nullptr;
    if (icon == nullptr)
        return;
    (void)emit_to(owned->webview, kTrayEvent,
                  json{{"id", icon->id},
                       {"rid", tray},
                       {"type", click.double_click ? "double-click" : "click"},
                       {"button", mouse_button_name(click.button)},
                       {"position", {{"x", click.x}, {"y", click.y}}}});
}

Status HostCore::emit(std::string_view event, const json& payload)
{
    // No target means every listener of the event.
    return emit_on_ui_thread(std::nullopt, std::string(event), payload);
}

Status HostCore::emit_to(std::string_view target, std::string_view event, const json& payload)
{
    return emit_on_ui_thread(std::string(target), std::string(event), payload);
}

Status HostCore::emit_on_ui_thread(std::optional<std::string> target, std::string event, const json& payload)
{
    // Checked before the thread hop, so a caller on any thread gets this failure directly.
    if (!is_valid_event_name(event))
        return fail("Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`");
    if (!on_ui_thread()) {
        // Held weakly, so a task that runs after the core has gone does nothing.
        std::weak_ptr<HostCore> weak = weak_from_this();
        // The one copy of the payload an event needs: to outlive the caller across threads.
        m_backend->post_to_ui_thread([weak, target = std::move(target), event = std::move(event),
                                      payload]() mutable {
            if (auto core = weak.lock())
                (void)core->emit_on_ui_thread(std::move(target), std::move(event), payload);
        });
        // Success here means queued, not delivered.
        return {};
    }
    for (const ListenerGroup& group : m_listeners.listeners_of(event)) {
        if (target) {
            // A target matches a web view's own label or its window's. With target "main", a web
            // view "side" inside window "main" is reached; the same view inside window "tools" is
            // skipped.
            const auto window = m_backend->window_of_webview(group.webview);
            if (group.webview != *target && (!window || *window != *target))
                continue;
        }
        // One script per group carries all its listener ids, so the payload is sent once per group
        // rather than once per listener.
        m_backend->run_page_script(group.webview, event_delivery_script(event, group.ids, payload, group.document));
    }
    return {};
}

Status HostCore::admit_target(std::string_view command, std::string_view window, std::string_view webview,
                              const config::CallOrigin& origin) const
{
    auto admitted = m_context.policy.check(command, window, webview, origin);
    if (!admitted)
        return admitted.failure();
    return {};
}

Result<nlohmann::json> HostCore::run_host_operation(const BoundOperation& bound, const PageCall& call,
                                                    std::string_view window, const config::CallOrigin& origin)
{
    // The name is known but has no body, which gets a different text from an unknown command.
    if (bound.body == nullptr)
        return fail(not_implemented_text(call.command));
    // Host operations take JSON only; a payload of another kind fails before the body runs.
    const nlohmann::json* raw = std::get_if<nlohmann::json>(&call.payload);
    if (raw == nullptr)
        return fail("Host operation " + call.command + " expects JSON arguments");
    const Args args(call.command, *raw);
    return bound.body(
        OperationCall{*this, *m_backend, call.command, call.webview, window, origin, args, call.frame_href});
}

}  // namespace orvella::host

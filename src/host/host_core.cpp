// HostCore: access check, call routing, the host's own operations, listeners and events.
#include "host/host_core.h"

#include <filesystem>
#include <unordered_map>

#include "config/build_settings.h"
#include "host/operations.h"
#include "host/paths.h"

namespace orvella::host {

using nlohmann::json;

std::string not_found_text(std::string_view command) { return "Command " + std::string(command) + " not found"; }

std::string not_implemented_text(std::string_view command)
{
    return "Host operation " + std::string(command) + " is not implemented";
}

config::CallOrigin classify_url(url::Url address, const LocalContentRule& rule)
{
    if (address.scheme == kLocalScheme)
        return config::CallOrigin::local();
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
    if (config::build::kDevelopmentBuild)
        m_local_rule.development_address = m_context.config.development_address;
}

void HostCore::attach_backend(std::unique_ptr<HostBackend> backend) { m_backend = std::move(backend); }

bool HostCore::on_ui_thread() const { return m_ui_thread.load() == std::this_thread::get_id(); }

std::optional<config::CallOrigin> HostCore::classify(std::string_view address) const
{
    return classify_address(address, m_local_rule);
}

Result<int> HostCore::run()
{
    m_ui_thread.store(std::this_thread::get_id());
    for (const config::WindowSettings& settings : config().windows) {
        if (!settings.create_at_start)
            continue;
        if (Status opened = m_backend->open_window(settings); !opened)
            return fail("Failed to setup app: " + opened.error());
    }
    if (m_setup) {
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

void HostCore::handle_call(const PageCall& call, ReplySink reply)
{
    const auto refuse = [&] { reply(BridgeReply::failure(config::refusal_text(call.command))); };

    // Only the top frame speaks for the page; an iframe never borrows the page's rights.
    if (!call.top_frame)
        return refuse();
    const std::optional<std::string> window = m_backend->window_of_webview(call.webview);
    const std::optional<std::string> address = m_backend->current_address(call.webview);
    if (!window || !address)
        return refuse();
    const ClassifiedPage& page = classify_cached(*address);
    if (!page.origin)
        return refuse();
    // The engine's address decides; the relay's own view must agree with it, or the document
    // that sent the call is not the one the engine shows (a call racing a navigation).
    if (call.frame_href != *address) {
        const auto frame_url = url::parse(call.frame_href);
        if (!frame_url || frame_url->origin() != page.serialized_origin
            || (page.serialized_origin == "null" && frame_url->scheme != page.scheme))
            return refuse();
    }
    const config::CallOrigin& origin = *page.origin;

    auto admitted = m_context.policy.check(call.command, *window, call.webview, origin);
    if (!admitted)
        return reply(BridgeReply::failure(admitted.error()));

    if (find_host_operation(call.command) != nullptr) {
        Result<json> result = run_host_operation(call.command, call.webview, *window, call.payload);
        return reply(result ? BridgeReply::success(std::move(result.value())) : BridgeReply::failure(result.error()));
    }

    commands::CommandCall command;
    command.name = call.command;
    command.payload = call.payload;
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
        command.window = fail(std::string(kNotMainWebViewText));
    }
    command.reply = commands::ReplyChannel([reply](const commands::CommandReply& r) { reply(BridgeReply::from(r)); });
    const commands::ReplyChannel channel = command.reply;
    const bool handled = m_handler && m_handler(std::move(command));
    if (!handled)
        channel.answer(commands::CommandReply::failed(not_found_text(call.command)));
    else if (!channel.answered())
        // A handler that claims a call must answer it; the page must never wait forever.
        channel.answer(commands::CommandReply::failed(not_found_text(call.command)));
}

const HostCore::ClassifiedPage& HostCore::classify_cached(const std::string& address)
{
    // Calls come in bursts from one page: one entry saves parsing its address on every call.
    if (!m_last_page || m_last_page->address != address) {
        ClassifiedPage page;
        page.address = address;
        if (auto parsed = url::parse(address)) {
            page.serialized_origin = parsed->origin();
            page.scheme = parsed->scheme;
            page.origin = classify_url(std::move(*parsed), m_local_rule);
        }
        m_last_page = std::move(page);
    }
    return *m_last_page;
}

void HostCore::page_changed(std::string_view webview) { m_listeners.clear_webview(webview); }

Status HostCore::emit(std::string_view event, const json& payload)
{
    return emit_on_ui_thread(std::nullopt, std::string(event), payload);
}

Status HostCore::emit_to(std::string_view target, std::string_view event, const json& payload)
{
    return emit_on_ui_thread(std::string(target), std::string(event), payload);
}

Status HostCore::emit_on_ui_thread(std::optional<std::string> target, std::string event, json payload)
{
    if (!is_valid_event_name(event))
        return fail("Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`");
    if (!on_ui_thread()) {
        std::weak_ptr<HostCore> weak = weak_from_this();
        m_backend->post_to_ui_thread([weak, target = std::move(target), event = std::move(event),
                                      payload = std::move(payload)]() mutable {
            if (auto core = weak.lock())
                (void)core->emit_on_ui_thread(std::move(target), std::move(event), std::move(payload));
        });
        return {};
    }
    for (const auto& [webview, ids] : m_listeners.listeners_of(event)) {
        if (target) {
            const auto window = m_backend->window_of_webview(webview);
            if (webview != *target && (!window || *window != *target))
                continue;
        }
        deliver(webview, event, ids, payload);
    }
    return {};
}

void HostCore::deliver(std::string_view webview, std::string_view event, const std::vector<std::uint64_t>& ids,
                       const json& payload)
{
    m_backend->run_page_script(webview, event_delivery_script(event, ids, payload));
}

namespace {

std::string arg_error(std::string_view command, std::string_view key, std::string_view detail)
{
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(detail);
}

// Reads the host operations' arguments: a JSON object whose members are named by key.
class Args {
public:
    Args(std::string_view command, const json& object) : m_command(command), m_object(object) {}

    Result<double> number(std::string_view key) const
    {
        const json* v = find(key);
        if (v == nullptr)
            return fail(arg_error(m_command, key, "missing required key " + std::string(key)));
        if (!v->is_number())
            return fail(arg_error(m_command, key, "expected a number"));
        return v->get<double>();
    }
    // Two numbers, read in order (the first failure wins).
    Result<std::pair<double, double>> numbers(std::string_view first, std::string_view second) const
    {
        auto a = number(first);
        if (!a)
            return a.failure();
        auto b = number(second);
        if (!b)
            return b.failure();
        return std::pair{*a, *b};
    }
    Result<std::string> string(std::string_view key) const
    {
        const json* v = find(key);
        if (v == nullptr)
            return fail(arg_error(m_command, key, "missing required key " + std::string(key)));
        if (!v->is_string())
            return fail(arg_error(m_command, key, "expected a string"));
        return v->get<std::string>();
    }
    Result<std::uint64_t> id(std::string_view key) const
    {
        const json* v = find(key);
        if (v == nullptr)
            return fail(arg_error(m_command, key, "missing required key " + std::string(key)));
        if (v->is_number_unsigned())
            return v->get<std::uint64_t>();
        if (v->is_number_integer() && v->get<std::int64_t>() >= 0)
            return static_cast<std::uint64_t>(v->get<std::int64_t>());
        return fail(arg_error(m_command, key, "expected a non-negative integer"));
    }
    Result<std::vector<std::string>> strings(std::string_view key) const
    {
        const json* v = find(key);
        if (v == nullptr)
            return fail(arg_error(m_command, key, "missing required key " + std::string(key)));
        if (!v->is_array())
            return fail(arg_error(m_command, key, "expected a sequence of strings"));
        std::vector<std::string> out;
        for (const json& item : *v) {
            if (!item.is_string())
                return fail(arg_error(m_command, key, "expected a sequence of strings"));
            out.push_back(item.get<std::string>());
        }
        return out;
    }
    std::optional<std::string> optional_string(std::string_view key) const
    {
        const json* v = find(key);
        return v != nullptr && v->is_string() ? std::optional(v->get<std::string>()) : std::nullopt;
    }
    json value(std::string_view key) const
    {
        const json* v = find(key);
        return v != nullptr ? *v : json(nullptr);
    }

private:
    const json* find(std::string_view key) const
    {
        if (!m_object.is_object())
            return nullptr;
        const auto it = m_object.find(key);
        return it == m_object.end() ? nullptr : &*it;
    }
    std::string_view m_command;
    const json& m_object;
};

json to_json(Point p) { return {{"x", p.x}, {"y", p.y}}; }
json to_json(Extent e) { return {{"width", e.width}, {"height", e.height}}; }
json to_json(const MonitorInfo& m)
{
    return {{"name", m.name},
            {"position", to_json(m.position)},
            {"size", to_json(m.size)},
            {"workArea", {{"position", to_json(m.work_area_position)}, {"size", to_json(m.work_area_size)}}},
            {"scaleFactor", m.scale_factor}};
}
json to_json(const std::optional<MonitorInfo>& m) { return m ? to_json(*m) : json(nullptr); }

template <typename T>
Result<json> as_json(Result<T> r)
{
    if (!r)
        return r.failure();
    return json(to_json(r.value()));
}

Result<json> as_json(Status s)
{
    if (!s)
        return s.failure();
    return json(nullptr);
}

using WindowRead = json (*)(const WindowInfo&);

const std::unordered_map<std::string_view, WindowRead>& window_reads()
{
    static const std::unordered_map<std::string_view, WindowRead> reads = {
        {"scale_factor", [](const WindowInfo& w) { return json(w.scale_factor); }},
        {"inner_position", [](const WindowInfo& w) { return to_json(w.inner_position); }},
        {"outer_position", [](const WindowInfo& w) { return to_json(w.outer_position); }},
        {"inner_size", [](const WindowInfo& w) { return to_json(w.inner_size); }},
        {"outer_size", [](const WindowInfo& w) { return to_json(w.outer_size); }},
        {"is_fullscreen", [](const WindowInfo& w) { return json(w.fullscreen); }},
        {"is_minimized", [](const WindowInfo& w) { return json(w.minimized); }},
        {"is_maximized", [](const WindowInfo& w) { return json(w.maximized); }},
        {"is_focused", [](const WindowInfo& w) { return json(w.focused); }},
        {"is_decorated", [](const WindowInfo& w) { return json(w.decorated); }},
        {"is_resizable", [](const WindowInfo& w) { return json(w.resizable); }},
        {"is_maximizable", [](const WindowInfo& w) { return json(w.maximizable); }},
        {"is_minimizable", [](const WindowInfo& w) { return json(w.minimizable); }},
        {"is_closable", [](const WindowInfo& w) { return json(w.closable); }},
        {"is_visible", [](const WindowInfo& w) { return json(w.visible); }},
        {"is_enabled", [](const WindowInfo& w) { return json(w.enabled); }},
        {"is_always_on_top", [](const WindowInfo& w) { return json(w.always_on_top); }},
        {"title", [](const WindowInfo& w) { return json(w.title); }},
        {"theme", [](const WindowInfo& w) { return json(w.theme); }},
        {"current_monitor", [](const WindowInfo& w) { return to_json(w.current_monitor); }},
    };
    return reads;
}

}  // namespace

Result<json> HostCore::run_host_operation(std::string_view command, std::string_view webview,
                                          std::string_view window, const commands::Payload& payload)
{
    const HostOperation* operation = find_host_operation(command);
    if (operation == nullptr)
        return fail(not_found_text(command));
    if (!std::holds_alternative<json>(payload))
        return fail("Host operation " + std::string(command) + " expects JSON arguments");
    const json& raw = std::get<json>(payload);
    const Args args(command, raw);
    const std::string_view name = operation->name;
    HostBackend& backend = *m_backend;

    switch (operation->area) {
    case HostArea::Window: {
        // A window operation acts on the calling window unless the page names another.
        const std::string target = args.optional_string("label").value_or(std::string(window));
        if (name == "get_all_windows")
            return json(backend.window_labels());
        if (const auto read = window_reads().find(name); read != window_reads().end()) {
            Result<WindowInfo> info = backend.window_info(target);
            if (!info)
                return info.failure();
            return read->second(info.value());
        }
        if (name == "primary_monitor")
            return to_json(backend.primary_monitor());
        if (name == "available_monitors") {
            json out = json::array();
            for (const MonitorInfo& m : backend.monitors())
                out.push_back(to_json(m));
            return out;
        }
        if (name == "monitor_from_point") {
            auto point = args.numbers("x", "y");
            if (!point)
                return point.failure();
            const auto [x, y] = *point;
            for (const MonitorInfo& m : backend.monitors()) {
                if (x >= m.position.x && x < m.position.x + m.size.width && y >= m.position.y
                    && y < m.position.y + m.size.height)
                    return to_json(m);
            }
            return json(nullptr);
        }
        if (name == "cursor_position")
            return as_json(backend.cursor_position());
        if (name == "activity_name" || name == "scene_identifier")
            return json(nullptr);  // only meaningful on systems with activities and scenes
        if (name == "set_size") {
            auto size = args.numbers("width", "height");
            if (!size)
                return size.failure();
            if (size->first <= 0 || size->second <= 0)
                return fail(arg_error(command, "width", "the size must be positive"));
            return as_json(backend.set_logical_size(target, size->first, size->second));
        }
        if (name == "set_position") {
            auto position = args.numbers("x", "y");
            if (!position)
                return position.failure();
            return as_json(backend.set_logical_position(target, position->first, position->second));
        }
        if (name == "start_dragging")
            return as_json(backend.start_dragging(target));
        if (name == "minimize")
            return as_json(backend.minimize(target));
        if (name == "internal_toggle_maximize") {
            // The drag-region toggle follows the window's own settings: a fixed-size window stays put.
            Result<WindowInfo> info = backend.window_info(target);
            if (!info)
                return info.failure();
            if (!info->resizable || !info->maximizable)
                return json(nullptr);
            return as_json(backend.toggle_maximize(target));
        }
        if (name == "close")
            return as_json(backend.close(target));
        if (name == "destroy")
            return as_json(backend.destroy(target));
        return fail(not_implemented_text(command));
    }
    case HostArea::WebView: {
        const std::string target = args.optional_string("label").value_or(std::string(webview));
        if (name == "get_all_webviews") {
            json out = json::array();
            for (const std::string& label : backend.webview_labels())
                out.push_back({{"label", label}, {"windowLabel", backend.window_of_webview(label).value_or("")}});
            return out;
        }
        if (name == "webview_position")
            return as_json(backend.webview_position(target));
        if (name == "webview_size")
            return as_json(backend.webview_size(target));
        return fail(not_implemented_text(command));
    }
    case HostArea::Event: {
        if (name == "listen" || name == "unlisten") {
            auto event = args.string("event");
            if (!event)
                return event.failure();
            if (!is_valid_event_name(*event))
                return fail("Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`");
            auto id = args.id(name == "listen" ? "handler" : "eventId");
            if (!id)
                return id.failure();
            if (name == "listen") {
                if (!m_listeners.add(webview, *event, *id))
                    return fail("listener " + std::to_string(*id) + " is already registered");
                return json(*id);
            }
            m_listeners.remove(webview, *event, *id);
            return json(nullptr);
        }
        auto event = args.string("event");
        if (!event)
            return event.failure();
        if (name == "emit")
            return as_json(emit(*event, args.value("payload")));
        if (name == "emit_to") {
            auto target = args.string("target");
            if (!target)
                return target.failure();
            return as_json(emit_to(*target, *event, args.value("payload")));
        }
        return fail(not_implemented_text(command));
    }
    case HostArea::App: {
        const config::AppConfig& cfg = m_context.config;
        if (name == "name")
            return json(cfg.product_name.value_or(cfg.package.name));
        if (name == "version")
            return json(cfg.version.value_or(config::build::kVersion));
        if (name == "identifier")
            return json(cfg.identifier);
        if (name == "host_version")
            return json(config::build::kVersion);
        if (name == "supports_multiple_windows")
            return json(false);  // the page cannot open windows; the configuration's are all there is
        return fail(not_implemented_text(command));
    }
    case HostArea::Path: {
        if (name == "resolve_directory") {
            auto directory = args.string("directory");
            if (!directory)
                return directory.failure();
            auto base = paths::base_directory(*directory, m_context.config.identifier);
            if (!base)
                return fail("unknown or unavailable base directory " + *directory);
            if (auto sub = args.optional_string("path"); sub && !sub->empty())
                return json(paths::resolve({*base, *sub}, "/"));
            return json(*base);
        }
        if (name == "resolve" || name == "join") {
            auto parts = args.strings("paths");
            if (!parts)
                return parts.failure();
            if (name == "join")
                return json(paths::join(*parts));
            std::error_code error;
            const std::string cwd = std::filesystem::current_path(error).string();
            return json(paths::resolve(*parts, error ? "/" : cwd));
        }
        auto path = args.string("path");
        if (!path)
            return path.failure();
        if (name == "normalize")
            return json(paths::normalize(*path));
        if (name == "dirname")
            return json(paths::dirname(*path));
        if (name == "extname")
            return json(paths::extname(*path));
        if (name == "basename")
            return json(paths::basename(*path, args.optional_string("ext").value_or("")));
        if (name == "is_absolute")
            return json(paths::is_absolute(*path));
        return fail(not_implemented_text(command));
    }
    case HostArea::Image:
    case HostArea::Resources:
    case HostArea::Menu:
    case HostArea::Tray:
        return fail(not_implemented_text(command));
    }
    return fail(not_implemented_text(command));
}

}  // namespace orvella::host

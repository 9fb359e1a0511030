// HostCore: the portable heart of the host: access check, call routing, host operations,
// listeners and event emission. Backends feed it page calls and run what it asks for.
#pragma once

//  Threading: every member runs on the user-interface thread, except emit()/emit_to(), which
//  hop there when called from elsewhere. Lifetime: created by HostBuilder::build, shared by
//  every AppHandle copy, alive until the process ends.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/log.h"
#include "host/bridge.h"
#include "host/events.h"
#include "host/host_backend.h"
#include "host/host_texts.h"
#include "host/menu_registry.h"
#include "host/offline_page.h"
#include "host/resources.h"
#include "host/web_view_host.h"

namespace orvella::host {

// Which pages the host counts as local content.
struct LocalContentRule {
    // The development address's origin also counts (development builds only).
    std::optional<url::Url> development_address;
};
// Classifies a page address for the access check; no value when it cannot be parsed.
std::optional<config::CallOrigin> classify_address(std::string_view address, const LocalContentRule& rule);
config::CallOrigin classify_url(url::Url address, const LocalContentRule& rule);
// The scheme of the host's own, registered as secure: its pages are local content, served at
// orvella://localhost/... on every backend, so they share one origin.
inline constexpr std::string_view kLocalScheme = "orvella";
inline constexpr std::string_view kLocalOrigin = "orvella://localhost";

struct BoundOperation;

class HostCore : public std::enable_shared_from_this<HostCore> {
public:
    HostCore(StartupContext context, SetupStep setup, CommandHandler handler);

    void attach_backend(std::unique_ptr<HostBackend> backend);
    HostBackend& backend() { return *m_backend; }
    // The support log (a NullLog until one is attached). Attach before run(); the core keeps it
    // alive for as long as it lives, so the reference log() gives stays valid that long.
    void attach_log(std::shared_ptr<Log> log);
    Log& log() const { return *m_log; }

    // One call from a page. `reply` is called exactly once, possibly before this returns. Taken
    // by value: a caller that moves it in spares a copy of its payload (a paste's text).
    void handle_call(PageCall call, ReplySink reply);
    // One raw message from a page, as every backend hands it over: the call's JSON, and who sent
    // it as the engine reports it. Parses it within
    // the bounds, routes it, and calls `reply` exactly once whatever happens: a malformed message
    // and a call whose handling throws are answered with a failure too. Never throws.
    void receive_page_message(std::string_view call_json, PageSender sender, ReplySink reply) noexcept;

    // A web view committed a new document, or its window closed: its listeners and resources
    // belong to the old one.
    void page_changed(std::string_view webview);

    Status emit(std::string_view event, const nlohmann::json& payload);
    Status emit_to(std::string_view target, std::string_view event, const nlohmann::json& payload);

    std::optional<config::CallOrigin> classify(std::string_view address) const;
    // The address a window's web view loads: its page resolved against the configuration's base
    // (the development address in a development build), the same on every backend.
    url::Url page_address(const config::WindowSettings& settings) const;
    const config::AccessPolicy& policy() const { return m_context.policy; }
    const config::AppConfig& config() const { return m_context.config; }
    // IT's proxy setting for the web views, given before the backend is made.
    void set_proxy(config::ProxySetting proxy) { m_proxy = std::move(proxy); }
    const config::ProxySetting& proxy() const { return m_proxy; }
    const ListenerRegistry& listeners() const { return m_listeners; }
    ListenerRegistry& listeners() { return m_listeners; }
    ResourceTable& resources() { return m_resources; }
    const ResourceTable& resources() const { return m_resources; }
    MenuRegistry& menus() { return m_menus; }
    // The offline page's state per web view; the backends report load failures and successes.
    OfflinePages& offline_pages() { return m_offline; }
    // Closes the web view's own resource, taking it off whatever shows it first; false when the
    // web view holds no resource of that id.
    bool close_resource(std::string_view webview, std::uint64_t id);

    // Reports from the platform, by resource id; an id that names nothing any more is ignored.
    // The user chose a menu item in the window (empty: in a tray icon's menu).
    void menu_item_activated(std::uint64_t item, std::string_view window);
    void tray_clicked(std::uint64_t tray, const TrayClick& click);
    // Those two reports as the seam a backend's menus and tray take; the events hold the core
    // weakly, so one that arrives after the core has gone does nothing.
    MenuEvents menu_events();

    // The policy's answer for a call that names another window or web view than the caller's:
    // the same check as for the caller, with the named window and web view.
    Status admit_target(std::string_view command, std::string_view window, std::string_view webview,
                        const config::CallOrigin& origin) const;

    // Opens the windows, runs the setup step, runs the loop; returns the loop's exit code or
    // the fatal message.
    Result<int> run();
    bool on_ui_thread() const;

private:
    // Runs the body bound to the operation; every host operation goes through here.
    Result<nlohmann::json> run_host_operation(const BoundOperation& bound, const PageCall& call,
                                              std::string_view window, const config::CallOrigin& origin);
    Status emit_on_ui_thread(std::optional<std::string> target, std::string event, const nlohmann::json& payload);

    struct ClassifiedPage {
        std::string address;
        std::optional<config::CallOrigin> origin;  // none: the address does not parse
        std::string serialized_origin;
        std::string scheme;
    };
    const ClassifiedPage& classify_cached(const std::string& address);

    StartupContext m_context;
    SetupStep m_setup;
    CommandHandler m_handler;
    LocalContentRule m_local_rule;
    std::unique_ptr<HostBackend> m_backend;
    std::shared_ptr<Log> m_log = std::make_shared<NullLog>();
    config::ProxySetting m_proxy;
    ListenerRegistry m_listeners;
    ResourceTable m_resources;
    MenuRegistry m_menus{m_resources};
    OfflinePages m_offline;
    std::optional<ClassifiedPage> m_last_page;
    std::atomic<std::thread::id> m_ui_thread;
};

}  // namespace orvella::host

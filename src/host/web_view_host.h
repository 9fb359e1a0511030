// WebViewHost: our small web-view host. Builder, registrations, the running application and
// the handle through which program code reaches it. Portable: no toolkit type appears here.
#pragma once

//  Lifecycle: HostBuilder::with_defaults() -> backend()/setup()/command_handler() -> build(context)
//  -> HostApp::run(), which never returns. build() creates the backend's event loop and state
//  and opens no window; run() takes the calling thread as the user-interface thread, opens the
//  configured windows, calls the setup step once, and ends the process with the loop's exit code.
//
//  Threading: everything below is called on the user-interface thread, except AppHandle::emit
//  and emit_to, which may be called from any thread (they hop to the UI thread).

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/log.h"
#include "base/result.h"
#include "commands/command_call.h"
#include "config/access_policy.h"
#include "config/app_config.h"
#include "config/it_policy.h"
#include "platform/desktop.h"

namespace orvella::host {

// The name under which fatal messages name the host.
inline constexpr std::string_view kHostName = "WebViewHost";

// Writes the message and a newline to standard error, tells the fatal reporter if one is set,
// and ends the process with exit code 101.
[[noreturn]] void exit_fatal(std::string_view message);
// Also shows fatal messages where standard error reaches nobody (a window-subsystem program).
// Called on the failing thread just before the process ends; must not return to the host.
using FatalReporter = void (*)(std::string_view message);
void set_fatal_reporter(FatalReporter reporter);

// What the host is built from: produced once, then moved into the host.
struct StartupContext {
    config::AppConfig config;
    config::AccessPolicy policy;
};

class HostCore;
class HostBackend;

// Makes the platform's backend for the core: initializes the toolkit, opens no window; fails
// with its description when the toolkit cannot start (no display, for instance). Each platform
// brings one (host/gtk, host/win32); the program's entry point hands it to the builder.
using BackendFactory = std::function<Result<std::unique_ptr<HostBackend>>(HostCore&)>;

// A web view the host knows, and the window that holds it.
struct WebViewRef {
    std::string label;
    std::string window_label;
};

// A copy of the running application's handle. Cheap to copy; valid until the process ends.
class AppHandle {
public:
    explicit AppHandle(std::shared_ptr<HostCore> core) : m_core(std::move(core)) {}

    // Sends the event to every listener of that name in every web view.
    Status emit(std::string_view event, const nlohmann::json& payload) const;
    // Sends the event to the listeners in the web views of one target label (window or web view).
    Status emit_to(std::string_view target, std::string_view event, const nlohmann::json& payload) const;

    std::optional<WebViewRef> webview(std::string_view label) const;
    // Labels of every web view that the window holds.
    std::vector<std::string> webviews_of_window(std::string_view window_label) const;
    // The X11 window id on Linux, the HWND on Windows.
    Result<platform::NativeWindow> native_window(std::string_view window_label) const;
    // Runs the step with the backend's web view object (WebKitWebView* on GTK); fails when the
    // host has no such web view.
    Status with_platform_webview(std::string_view label, const std::function<void(void*)>& step) const;
    // Runs the step with the backend's toplevel window object (GtkWindow* on GTK).
    Status with_platform_window(std::string_view label, const std::function<void(void*)>& step) const;
    // The web view's current address, as the engine knows it.
    std::optional<std::string> current_address(std::string_view webview_label) const;

    // How the host classifies a page address for the access check (no value: unreadable).
    std::optional<config::CallOrigin> classify(std::string_view address) const;
    const config::AccessPolicy& policy() const;
    const config::AppConfig& config() const;

private:
    std::shared_ptr<HostCore> m_core;
};

// Called once when the loop starts, after the configured windows are open. A failure is fatal.
using SetupStep = std::function<Status(AppHandle&)>;
// Receives every admitted call that no host operation takes; true when it answered the call.
using CommandHandler = std::function<bool(commands::CommandCall)>;

class HostApp;

class HostBuilder {
public:
    // Setup step: does nothing and succeeds. Command handler: accepts no command. Backend:
    // none, so build() fails until one is given.
    static HostBuilder with_defaults();

    HostBuilder& backend(BackendFactory factory);
    HostBuilder& setup(SetupStep step);
    HostBuilder& command_handler(CommandHandler handler);
    // The support log the core and the backend write to (HostCore::log()); none: a NullLog.
    HostBuilder& log(std::shared_ptr<Log> log);
    // IT's proxy setting (config/it_policy.h) for the web views; not called: the system's.
    HostBuilder& proxy(config::ProxySetting proxy);

    // Creates the backend's event loop and state; opens no window.
    Result<HostApp> build(StartupContext context) &&;

private:
    HostBuilder() = default;
    BackendFactory m_backend;
    SetupStep m_setup;
    CommandHandler m_handler;
    std::shared_ptr<Log> m_log;
    config::ProxySetting m_proxy;
};

class HostApp {
public:
    // Opens the configured windows, runs the setup step, runs the loop and ends the process
    // with the loop's exit code.
    [[noreturn]] void run();

    AppHandle handle() const { return AppHandle(m_core); }

private:
    friend class HostBuilder;
    explicit HostApp(std::shared_ptr<HostCore> core) : m_core(std::move(core)) {}
    std::shared_ptr<HostCore> m_core;
};

}  // namespace orvella::host

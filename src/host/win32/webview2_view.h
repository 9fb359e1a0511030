// One WebView2 web view filling a host window: controller, settings, the page interface and its
// transport, events into the page, local content, new windows and crashed processes.
#pragma once

//  What this does, and where it differs from the other platform: docs/platform-parity.md.
//
//  Threading: user-interface thread only; the runtime calls back there.

#include <windows.h>

#include <WebView2.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "config/app_config.h"
#include "host/offline_page.h"
#include "host/renderer_recovery.h"
#include "host/win32/com.h"

namespace orvella::host {
class HostCore;
}

namespace orvella::host::win32 {

enum class Flavour { Release, Development };

struct ViewOptions {
    std::string label;
    std::string address;  // the page to load
    bool transparent = false;
    bool scripts_enabled = true;
    bool zoom_keys = false;
    Flavour flavour = Flavour::Release;
    // Called from a posted task (never inside the runtime's callback) when the browser process
    // that served this web view is gone: the view is dead and must be replaced.
    std::function<void()> browser_lost;
    // F10 pressed in the web view (AcceleratorKeyPressed): true when the window menu opens,
    // and the key is then kept from the page.
    std::function<bool()> menu_key;
};

class WebView2View {
public:
    // What the network's and the power's notifications reach (webview2_events.cpp).
    struct ConnectivityWatch;

    // Creates the controller in `window` (waiting for the runtime), configures it, adds the page
    // interface and navigates. Fails with a text that says what to install.
    static Result<std::unique_ptr<WebView2View>> create(HostCore& core, ComPtr<ICoreWebView2Environment> environment,
                                                        HWND window, ViewOptions options);
    ~WebView2View();
    WebView2View(const WebView2View&) = delete;
    WebView2View& operator=(const WebView2View&) = delete;

    void fit_to_window();
    void parent_moved();
    // The top document's address, as the runtime reports it.
    std::optional<std::string> current_address() const;
    void run_script(const std::string& script);
    // An event's delivery script for the top document's listeners: dropped while a top-level
    // navigation is under way, as it would run in the document that replaces them.
    void run_event_script(const std::string& script);
    // False once the browser process that served the view is gone: its objects refuse every call.
    bool usable() const { return *m_alive; }
    // Opens the engine's developer tools (WebView2 has no call to close them: their own window
    // closes them). Fails in the release flavour, where they are off.
    Status open_devtools();
    ICoreWebView2Controller* controller() const { return m_controller.Get(); }

private:
    WebView2View(HostCore& core, ComPtr<ICoreWebView2Environment> environment, HWND window, ViewOptions options)
        : m_core(core), m_environment(std::move(environment)), m_window(window), m_options(std::move(options))
    {
    }
    // A reply channel to the top document or to one frame: nothing goes out once the view is gone.
    using ReplyChannel = std::function<void(const std::wstring&)>;

    // Creation, settings and local content (webview2_view.cpp).
    Status attach();
    Status configure();
    void apply_settings();
    void filter_local_requests();
    void on_resource(ICoreWebView2WebResourceRequestedEventArgs* args);

    // The page interface and its calls (webview2_bridge.cpp).
    Status add_page_interface();
    void add_message_handlers();
    ReplyChannel top_reply_channel() const;
    // Answers every message exactly once, by the channel, whatever happens on the way.
    void on_message(ICoreWebView2WebMessageReceivedEventArgs* args, bool top_frame, ReplyChannel post) noexcept;
    void watch_frame(ICoreWebView2Frame* frame);
    void watch_created_frame(ICoreWebView2FrameCreatedEventArgs* args);
    void forget_frame(ICoreWebView2Frame* frame);

    // The runtime's events and the renderer's recovery (webview2_events.cpp).
    void add_handlers();
    void add_navigation_handlers();
    void on_accelerator_key(ICoreWebView2AcceleratorKeyPressedEventArgs* args);
    void on_process_failed(ICoreWebView2ProcessFailedEventArgs* args);
    void recover(RendererRecovery::Action action);
    void reload_now();

    // The offline page (webview2_events.cpp): our page in place of the runtime's error page, its
    // retries, and the top document's load timeout.
    void top_navigation_started(ICoreWebView2NavigationStartingEventArgs* args);
    void top_navigation_completed(ICoreWebView2NavigationCompletedEventArgs* args);
    void show_offline_page(const LoadFailure& failure);
    void retry_page();
    void cancel_offline_timers();
    // The network coming back (an IP interface changed) or the computer waking up
    // (WM_POWERBROADCAST PBT_APMRESUMEAUTOMATIC to the panel's top-level window): a failing
    // page retries at once.
    void watch_connectivity();
    void stop_watching_connectivity();

    HostCore& m_core;
    ComPtr<ICoreWebView2Environment> m_environment;
    HWND m_window = nullptr;
    ViewOptions m_options;
    ComPtr<ICoreWebView2Controller> m_controller;
    ComPtr<ICoreWebView2> m_view;
    // True while the view may be called; handlers and posted tasks hold it weakly, so they find
    // out when the view is gone (destroyed, or its browser process lost).
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    RendererRecovery m_recovery;
    // Between the top frame's NavigationStarting and its ContentLoading.
    bool m_navigating = false;
    // The next NavigationStarting is our own reload or failure page, not the user's retry.
    bool m_own_navigation = false;
    UINT_PTR m_retry_timer = 0;  // the offline page's next automatic retry
    UINT_PTR m_load_timer = 0;   // the top document's load timeout
    std::shared_ptr<ConnectivityWatch> m_connectivity;  // shared: complete only where it is made
    struct FrameHandlers {
        ICoreWebView2Frame* frame;  // identity only: no reference is held
        EventRegistrationToken message{};
        EventRegistrationToken created{};
        EventRegistrationToken destroyed{};
    };
    std::vector<FrameHandlers> m_frames;

public:
    // put_IsVisible: hidden while its window is minimized, so that the runtime saves CPU and
    // memory; shown again on restore.
    void set_visible(bool visible);
    // MoveFocus (programmatic): keys reach the page after its window was activated on purpose.
    void move_focus();
};

}  // namespace orvella::host::win32

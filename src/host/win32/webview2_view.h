// One WebView2 web view filling a host window: controller, settings, the page interface and its
// transport, events into the page, local content, new windows and crashed processes.
#pragma once

//  [X] Controller bounds = client area, kept on WM_SIZE and WM_DPICHANGED; parent moves notified
//  [X] Transparent default background when the window is transparent
//  [X] Release: no context menu, developer tools, status bar, zoom or browser accelerator keys;
//      development: developer tools, context menu and accelerator keys on. Host objects off.
//  [X] Page interface added before the first navigation; transport chrome.webview messages
//  [X] Caller's address from the runtime (the message's source), never from the message
//  [X] Frames: every call refused with the access-check text, answered to that frame
//  [X] Replies with PostWebMessageAsJson; events by script in the top document
//  [X] Local content (the host's scheme) answered from memory through WebResourceRequested
//  [X] window.open / target=_blank: no new window
//  [X] F10 in the web view handed to the owner for the window menu (AcceleratorKeyPressed)
//  [X] A failed or hung renderer reloads the page; a lost browser process is reported to the
//      owner (browser_lost), which makes the engine and the web view anew
//
//  Threading: user-interface thread only; the runtime calls back there.

#include <windows.h>

#include <WebView2.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/result.h"
#include "config/app_config.h"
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
    // Opens the engine's developer tools (WebView2 has no call to close them: their own window
    // closes them). Fails in the release flavour, where they are off.
    Status open_devtools();
    ICoreWebView2Controller* controller() const { return m_controller.Get(); }

private:
    WebView2View(HostCore& core, ComPtr<ICoreWebView2Environment> environment, HWND window, ViewOptions options)
        : m_core(core), m_environment(std::move(environment)), m_window(window), m_options(std::move(options))
    {
    }
    Status attach();
    Status configure();
    void on_message(ICoreWebView2WebMessageReceivedEventArgs* args, bool top_frame,
                    std::function<void(const std::wstring&)> post);
    void on_frame_created(ICoreWebView2FrameCreatedEventArgs* args);
    void on_resource(ICoreWebView2WebResourceRequestedEventArgs* args);
    void on_process_failed(ICoreWebView2ProcessFailedEventArgs* args);

    HostCore& m_core;
    ComPtr<ICoreWebView2Environment> m_environment;
    HWND m_window = nullptr;
    ViewOptions m_options;
    ComPtr<ICoreWebView2Controller> m_controller;
    ComPtr<ICoreWebView2> m_view;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace orvella::host::win32

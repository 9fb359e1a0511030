// The Win32 hooks that setup_panel installs: minimize interception (and, with the WebView2
// web view, the microphone rule).
//
//  [X] Minimize interception: subclass on the panel's HWND
//  [ ] Microphone rule: needs the WebView2 controller, which the host does not have yet
#include <windows.h>

#include "app/panel_setup.h"
#include "app/win32/panel_subclass.h"

namespace orvella::app {

void install_microphone_rule(const host::AppHandle& /*app*/, std::string_view /*webview_label*/)
{
    // Nothing to install until the host embeds WebView2: without a web view there are no
    // permission requests. Leaving it out is the documented failure mode of this hook.
}

void install_minimize_interception(const host::AppHandle& app, std::string_view window_label)
{
    Result<platform::NativeWindow> native = app.native_window(window_label);
    if (!native)
        return;
    HWND window = reinterpret_cast<HWND>(native->id);
    if (!IsWindow(window))
        return;  // not a Win32 window handle
    install_panel_subclass(window);
}

}  // namespace orvella::app

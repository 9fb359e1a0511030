// The Win32 hooks the panel installs at setup: the microphone rule on the WebView2 web view and
// the minimize interception on the panel's window.
//
//  [X] Minimize interception: subclass on the panel's HWND
//  [X] Microphone rule: PermissionRequested on the panel's web view (frames' requests included),
//      only when the requesting document and the top document are admitted; never saved
#include <windows.h>

#include <WebView2.h>

#include "app/win32/panel_hooks_win32.h"
#include "app/win32/panel_subclass.h"
#include "host/win32/com.h"
#include "platform/win32/utf16.h"

namespace orvella::app::win32 {

namespace {

using host::win32::ComPtr;

// The microphone rule for one request. `top` is the web view that shows the requesting document
// (or the frame that holds it).
HRESULT on_permission_requested(const host::AppHandle& app, ICoreWebView2* top,
                                ICoreWebView2PermissionRequestedEventArgs* request) noexcept
{
    try {
        if (request == nullptr)
            return S_OK;
        COREWEBVIEW2_PERMISSION_KIND kind = COREWEBVIEW2_PERMISSION_KIND_UNKNOWN_PERMISSION;
        if (const HRESULT read = request->get_PermissionKind(&kind); FAILED(read))
            return read;
        if (kind != COREWEBVIEW2_PERMISSION_KIND_MICROPHONE)
            return S_OK;
        // The runtime remembers a decision for the origin in the profile unless told not to; the
        // rule must be asked again each time (the policy, or the page shown, may change).
        if (auto saving = host::win32::query<ICoreWebView2PermissionRequestedEventArgs3>(
                request, IID_ICoreWebView2PermissionRequestedEventArgs3))
            (void)saving->put_SavesInProfile(FALSE);
        // The requesting document (a frame's own address for a frame's request) and the top
        // document both decide; an address that can't be read is not admitted.
        host::win32::TaskString uri;
        std::optional<std::string> address;
        if (SUCCEEDED(request->get_Uri(uri.out())) && !uri.empty())
            address = platform::win32::to_utf8(uri.str());
        host::win32::TaskString source;
        std::optional<std::string> top_address;
        if (top != nullptr && SUCCEEDED(top->get_Source(source.out())) && !source.empty())
            top_address = platform::win32::to_utf8(source.str());
        if (!microphone_admitted(app, address, top_address))
            return S_OK;
        return request->put_State(COREWEBVIEW2_PERMISSION_STATE_ALLOW);
    } catch (...) {
        return S_OK;  // ordinary handling
    }
}

void install_microphone_rule(const host::AppHandle& app, std::string_view webview_label)
{
    // The step may run again on a replacement web view (after the browser process was lost):
    // it holds its own copy of the handle.
    (void)app.with_platform_webview(webview_label, [app](void* platform_view) {
        auto* controller = static_cast<ICoreWebView2Controller*>(platform_view);
        ComPtr<ICoreWebView2> view;
        if (controller == nullptr || FAILED(controller->get_CoreWebView2(view.GetAddressOf())) || !view)
            return;
        EventRegistrationToken token{};  // not kept: the rule stays for the life of the web view
        // A frame's request reaches the web view's handlers too unless a frame handler marks it
        // handled (ICoreWebView2PermissionRequestedEventArgs2::Handled): frames at any depth are
        // decided here, by the same rule, with the frame's own address as the request's.
        auto handler = host::win32::make_handler<ICoreWebView2PermissionRequestedEventHandler>(
            IID_ICoreWebView2PermissionRequestedEventHandler,
            [app](ICoreWebView2* sender, ICoreWebView2PermissionRequestedEventArgs* request) {
                return on_permission_requested(app, sender, request);
            });
        (void)view->add_PermissionRequested(handler.Get(), &token);
    });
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

}  // namespace

PanelHooks panel_hooks() { return {&install_microphone_rule, &install_minimize_interception}; }

}  // namespace orvella::app::win32

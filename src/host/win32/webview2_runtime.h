// The WebView2 runtime as the backend reaches it: the loader DLL beside the executable, and the
// one environment (browser process, user data folder, the host's scheme) its web views share.
#pragma once

//  What this does, and where it differs from the other platform: docs/platform-parity.md.
//
//  Threading: load and create on the user-interface thread, which must have initialised COM
//  single-threaded; the environment calls back on that thread. Lifetime: the module stays
//  loaded until the process ends (the runtime's objects run code from it).

#include <windows.h>

#include <WebView2.h>

#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "host/win32/com.h"

namespace orvella::host::win32 {

inline constexpr wchar_t kLoaderDll[] = L"WebView2Loader.dll";
inline constexpr std::string_view kInstallRuntimeText =
    "install the Microsoft Edge WebView2 Runtime (Evergreen) from Microsoft, then start Orvella again";

struct EnvironmentSettings {
    std::wstring user_data_folder;
    // Custom schemes the pages may load ("orvella"), each registered with an authority
    // ("orvella://<host>/...", so its pages have the tuple origin "orvella://<host>") and as a
    // secure context; the runtime honours TreatAsSecure and the allowed origins only for a scheme
    // with an authority.
    std::vector<std::wstring> secure_schemes;
    // Origins allowed to send requests with an Origin header to those schemes.
    std::vector<std::wstring> allowed_origins;
    // Added to the browser's command line (IT's proxy); empty: nothing added.
    std::wstring additional_browser_arguments;
};

// The browser version this build was compiled against: the SDK's own
// CORE_WEBVIEW_TARGET_PRODUCT_VERSION (WebView2EnvironmentOptions.h), which the runtime compares
// with its own to pick a compatible one.
std::wstring target_browser_version();

class WebView2Runtime {
public:
    // Loads the loader from the executable's folder; fails with a text naming what is missing.
    static Result<WebView2Runtime> load();

    // Creates the environment, pumping this thread's messages until the runtime has answered.
    Result<ComPtr<ICoreWebView2Environment>> create_environment(const EnvironmentSettings& settings) const;

private:
    using CreateEnvironment = HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                                                      ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);
    explicit WebView2Runtime(CreateEnvironment create) : m_create(create) {}
    CreateEnvironment m_create = nullptr;
};

// Dispatches this thread's messages until `done` holds. False when the loop was asked to end
// meanwhile (the WM_QUIT is posted again for the main loop) or the queue failed.
bool pump_until(const bool& done);

// What an asynchronous creation of the runtime's ended with.
template <typename Created>
struct Creation {
    HRESULT result = E_PENDING;
    ComPtr<Created> object;
    bool asked_to_end = false;  // the loop was asked to end while waiting
};

// Starts a creation whose completion handler is `Handler` (Invoke(HRESULT, Created*)) and pumps
// this thread's messages until the runtime has answered. The handler's state outlives a wait that
// was cut short, so a late answer finds it alive.
template <typename Created, typename Handler, typename Start>
Creation<Created> await_creation(REFIID handler_iid, Start start)
{
    struct State {
        bool done = false;
        HRESULT result = E_PENDING;
        ComPtr<Created> object;
    };
    auto state = std::make_shared<State>();
    auto handler = make_handler<Handler>(handler_iid, [state](HRESULT result, Created* object) {
        state->result = result;
        state->object = object;
        state->done = true;
        return S_OK;
    });
    Creation<Created> out;
    if (const HRESULT started = start(handler.Get()); FAILED(started)) {
        out.result = started;
        return out;
    }
    if (!pump_until(state->done)) {
        out.asked_to_end = true;
        return out;
    }
    out.result = state->result;
    out.object = state->object;
    if (SUCCEEDED(out.result) && !out.object)
        out.result = E_POINTER;
    return out;
}

// "0x80070002 (The system cannot find the file specified.)"
std::string hresult_text(HRESULT result);

}  // namespace orvella::host::win32

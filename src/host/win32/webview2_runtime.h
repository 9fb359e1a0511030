// The WebView2 runtime as the backend reaches it: the loader DLL beside the executable, and the
// one environment (browser process, user data folder, the host's scheme) its web views share.
#pragma once

//  [X] WebView2Loader.dll from the executable's own folder only (no working directory, no PATH)
//  [X] Environment with our own options object: no extra browser arguments, the host's scheme
//      registered as secure; user data under the user's local application data
//  [X] Missing loader, missing or too old runtime: a failure text that says what to install
//
//  Threading: load and create on the user-interface thread, which must have initialised COM
//  single-threaded; the environment calls back on that thread. Lifetime: the module stays
//  loaded until the process ends (the runtime's objects run code from it).

#include <windows.h>

#include <WebView2.h>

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
    // Custom schemes the pages may load, each registered as secure ("orvella").
    std::vector<std::wstring> secure_schemes;
};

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

// "0x80070002 (The system cannot find the file specified.)"
std::string hresult_text(HRESULT result);

}  // namespace orvella::host::win32

// Loading the WebView2 loader and creating the environment.
#include "host/win32/webview2_runtime.h"

#include <cstdio>
#include <memory>

#include "platform/win32/executable_path.h"
#include "platform/win32/utf16.h"

namespace orvella::host::win32 {
namespace {

// One custom scheme: with an authority part, a secure context, the origins allowed to fetch from it.
class SchemeRegistration final : public ICoreWebView2CustomSchemeRegistration, public RefCounted<SchemeRegistration> {
public:
    SchemeRegistration(std::wstring name, std::vector<std::wstring> origins)
        : m_name(std::move(name)), m_origins(std::move(origins))
    {
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override
    {
        if (out == nullptr)
            return E_POINTER;
        if (iid != IID_IUnknown && iid != IID_ICoreWebView2CustomSchemeRegistration) {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        *out = static_cast<ICoreWebView2CustomSchemeRegistration*>(this);
        add_ref();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return add_ref(); }
    ULONG STDMETHODCALLTYPE Release() override { return release(); }
    HRESULT STDMETHODCALLTYPE get_SchemeName(LPWSTR* name) override { return task_copy(m_name, name); }
    HRESULT STDMETHODCALLTYPE get_TreatAsSecure(BOOL* value) override { return get(m_secure, value); }
    HRESULT STDMETHODCALLTYPE put_TreatAsSecure(BOOL value) override { return put(m_secure, value); }
    // The caller has to free the array, so it comes from CoTaskMemAlloc. One slot more than needed
    // is asked for, which keeps the size above zero for an empty list: two origins take three
    // slots and report a count of 2, none takes one slot and reports 0.
    HRESULT STDMETHODCALLTYPE GetAllowedOrigins(UINT32* count, LPWSTR** origins) override
    {
        if (count == nullptr || origins == nullptr)
            return E_POINTER;
        *count = 0;
        *origins = static_cast<LPWSTR*>(CoTaskMemAlloc(sizeof(LPWSTR) * (m_origins.size() + 1)));
        if (*origins == nullptr)
            return E_OUTOFMEMORY;
        // The count doubles as the index of the next slot and rises only after a copy has
        // succeeded.
        for (const std::wstring& origin : m_origins) {
            if (const HRESULT copied = task_copy(origin, &(*origins)[*count]); FAILED(copied))
                return copied;
            ++*count;
        }
        return S_OK;
    }
    // Replaces the whole list with copies. A count of 0 clears it, and only then may the pointer
    // be null.
    HRESULT STDMETHODCALLTYPE SetAllowedOrigins(UINT32 count, LPCWSTR* origins) override
    {
        if (count > 0 && origins == nullptr)
            return E_POINTER;
        m_origins.assign(origins, origins + count);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_HasAuthorityComponent(BOOL* value) override { return get(m_authority, value); }
    HRESULT STDMETHODCALLTYPE put_HasAuthorityComponent(BOOL value) override { return put(m_authority, value); }

private:
    static HRESULT get(BOOL field, BOOL* out)
    {
        if (out == nullptr)
            return E_POINTER;
        *out = field;
        return S_OK;
    }
    static HRESULT put(BOOL& field, BOOL value)
    {
        field = value;
        return S_OK;
    }
    std::wstring m_name;
    std::vector<std::wstring> m_origins;
    BOOL m_secure = TRUE;
    // Without an authority the runtime gives the scheme's pages opaque origins: no secure context,
    // no same-origin fetches, and the allowed origins are ignored.
    BOOL m_authority = TRUE;
};

// The environment options: the browser arguments the settings give (IT's proxy), the runtime's
// own language, the SDK's target version, no single sign-on, and the host's schemes.
class EnvironmentOptions final : public ICoreWebView2EnvironmentOptions,
                                 public ICoreWebView2EnvironmentOptions4,
                                 public RefCounted<EnvironmentOptions> {
public:
    // The settings are copied, so they need not outlive the options. Each scheme gets its own
    // registration with the full list of origins: two schemes and three origins make two
    // registrations holding three origins each.
    explicit EnvironmentOptions(const EnvironmentSettings& settings) : m_arguments(settings.additional_browser_arguments)
    {
        for (const std::wstring& scheme : settings.secure_schemes)
            m_schemes.emplace_back().Attach(new SchemeRegistration(scheme, settings.allowed_origins));
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override
    {
        if (out == nullptr)
            return E_POINTER;
        // The object has two COM bases, each with its own function table, so the cast has to pick
        // the one asked for. IUnknown is answered through the first base each time, because COM
        // compares IUnknown pointers to tell whether two interfaces belong to one object.
        if (iid == IID_IUnknown || iid == IID_ICoreWebView2EnvironmentOptions)
            *out = static_cast<ICoreWebView2EnvironmentOptions*>(this);
        else if (iid == IID_ICoreWebView2EnvironmentOptions4)
            *out = static_cast<ICoreWebView2EnvironmentOptions4*>(this);
        else {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        add_ref();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return add_ref(); }
    ULONG STDMETHODCALLTYPE Release() override { return release(); }

    HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override
    {
        return task_copy(m_arguments, value);
    }
    // The values are fixed at construction: this setter and the others of this class refuse with
    // E_NOTIMPL and change nothing.
    HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override { return task_copy(L"", value); }
    HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR) override { return E_NOTIMPL; }
    // As the SDK's own options object answers: the version the SDK targets, never empty.
    HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override
    {
        return task_copy(target_browser_version(), value);
    }
    HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* value) override
    {
        if (value == nullptr)
            return E_POINTER;
        *value = FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL) override { return E_NOTIMPL; }

    HRESULT STDMETHODCALLTYPE GetCustomSchemeRegistrations(UINT32* count,
                                                           ICoreWebView2CustomSchemeRegistration*** out) override
    {
        if (count == nullptr || out == nullptr)
            return E_POINTER;
        *count = 0;
        *out = static_cast<ICoreWebView2CustomSchemeRegistration**>(
            CoTaskMemAlloc(sizeof(ICoreWebView2CustomSchemeRegistration*) * (m_schemes.size() + 1)));
        if (*out == nullptr)
            return E_OUTOFMEMORY;
        for (const auto& scheme : m_schemes) {
            // The caller receives raw pointers and releases each one, so each needs a reference of
            // its own; without it the caller's release would use up the one m_schemes holds.
            scheme->AddRef();
            (*out)[(*count)++] = scheme.Get();
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetCustomSchemeRegistrations(UINT32, ICoreWebView2CustomSchemeRegistration**) override
    {
        return E_NOTIMPL;
    }

private:
    std::vector<ComPtr<ICoreWebView2CustomSchemeRegistration>> m_schemes;
    std::wstring m_arguments;
};

// Used for the text of a failed load. C:\Apps\host.exe gives C:\Apps; a path without a separator
// comes back whole, since find_last_of then returns npos.
std::wstring executable_folder()
{
    const std::wstring path = platform::win32::executable_path();
    return path.substr(0, path.find_last_of(L"\\/"));
}

}  // namespace

std::wstring target_browser_version() { return ORVELLA_WEBVIEW2_TARGET_VERSION; }

std::string hresult_text(HRESULT result)
{
    // The prefix, eight digits and the terminator take 11 of the 16 characters. The cast to
    // unsigned below prints a failure's sign bit as part of the digits: E_FAIL becomes 0x80004005.
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(result));
    return std::string(code) + " (" + platform::win32::system_error_text(static_cast<DWORD>(result)) + ")";
}

// The flag is a reference read anew on each turn: the completion handler that sets it runs during
// the message pumping on this thread, so a plain blocking wait would not see the answer. If it is
// already set, the queue is not touched. Other messages are dispatched meanwhile, so window
// procedures can run before this returns.
bool pump_until(const bool& done)
{
    MSG message{};
    while (!done) {
        const BOOL got = GetMessageW(&message, nullptr, 0, 0);
        // GetMessageW returns 0 for WM_QUIT and has then taken it off the queue. It is posted
        // again with its exit code, or the main loop would wait for a quit that is gone.
        if (got == 0) {
            PostQuitMessage(static_cast<int>(message.wParam));
            return false;
        }
        // An error, not a quit: there is no message to dispatch and no quit to post again.
        if (got == -1)
            return false;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return true;
}

Result<WebView2Runtime> WebView2Runtime::load()
{
    // Only the executable's folder and System32: a loader planted in the working directory or
    // on PATH is never picked up.
    HMODULE loader = LoadLibraryExW(kLoaderDll, nullptr, LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (loader == nullptr) {
        // Taken before the text is built, because the calls made for it can overwrite the thread's
        // last error.
        const DWORD error = GetLastError();
        return fail("the web view loader WebView2Loader.dll could not be loaded from "
                    + platform::win32::to_utf8(executable_folder()).value_or("the program's folder") + ": "
                    + platform::win32::system_error_text(error) + "; reinstall Orvella");
    }
    // GetProcAddress returns a generic function pointer and nothing checks the cast:
    // CreateEnvironment must match the export's parameters and calling convention exactly.
    auto create = reinterpret_cast<CreateEnvironment>(
        reinterpret_cast<void*>(GetProcAddress(loader, "CreateCoreWebView2EnvironmentWithOptions")));
    if (create == nullptr)
        return fail("WebView2Loader.dll has no CreateCoreWebView2EnvironmentWithOptions; reinstall Orvella");
    return WebView2Runtime(create);
}

Result<ComPtr<ICoreWebView2Environment>> WebView2Runtime::create_environment(const EnvironmentSettings& settings) const
{
    ComPtr<ICoreWebView2EnvironmentOptions> options;
    options.Attach(static_cast<ICoreWebView2EnvironmentOptions*>(new EnvironmentOptions(settings)));

    const auto created = await_creation<ICoreWebView2Environment, ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
        IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, [&](auto* handler) {
            // The null browser folder selects the installed runtime. An empty user data folder is
            // passed as null too, which leaves the choice of folder to the runtime.
            return m_create(nullptr, settings.user_data_folder.empty() ? nullptr : settings.user_data_folder.c_str(),
                            options.Get(), handler);
        });
    // Has to be tested before the result: when the wait was cut short the result is still
    // E_PENDING, itself a failure code, and the user would be told to install a runtime that may
    // be present.
    if (created.asked_to_end)
        return fail("the program was asked to end while the web view runtime started");
    if (FAILED(created.result))
        return fail("the Microsoft Edge WebView2 Runtime could not be started, " + hresult_text(created.result)
                    + ": it is missing or too old; " + std::string(kInstallRuntimeText));
    // Not null here, since await_creation turns a success without an object into E_POINTER.
    return created.object;
}

}  // namespace orvella::host::win32

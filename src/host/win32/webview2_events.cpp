// The runtime's events for a WebView2 web view: new windows refused, F10 for the window menu,
// navigation (which document an event script would reach, and our offline page when the top
// document fails to load) and failed processes, with the renderer's recovery.
#include <algorithm>
#include <chrono>
#include <map>
#include <optional>

#include "host/host_core.h"
#include "host/win32/webview2_support.h"
#include "host/win32/webview2_view.h"

#include <commctrl.h>

namespace orvella::host::win32 {
namespace {

// Delayed tasks on the user-interface thread: thread timers, as the runtime's own callbacks are.
std::map<UINT_PTR, std::function<void()>>& delayed_tasks()
{
    static auto* tasks = new std::map<UINT_PTR, std::function<void()>>;
    return *tasks;
}

void CALLBACK run_delayed(HWND, UINT, UINT_PTR timer, DWORD) noexcept
{
    KillTimer(nullptr, timer);
    auto& tasks = delayed_tasks();
    const auto found = tasks.find(timer);
    if (found == tasks.end())
        return;
    std::function<void()> task = std::move(found->second);
    tasks.erase(found);
    try {
        task();
    } catch (...) {
        // A timer has nobody to report to.
    }
}

// The timer's id (0 when none could be set), for cancel_later.
UINT_PTR run_later(std::chrono::milliseconds delay, std::function<void()> task)
{
    const UINT_PTR timer = SetTimer(nullptr, 0, static_cast<UINT>(std::max<long long>(delay.count(), 1)), &run_delayed);
    if (timer != 0)
        delayed_tasks()[timer] = std::move(task);
    return timer;
}

void cancel_later(UINT_PTR& timer)
{
    if (timer == 0)
        return;
    KillTimer(nullptr, timer);
    delayed_tasks().erase(timer);
    timer = 0;
}

// The runtime's error, in the portable kinds (COREWEBVIEW2_WEB_ERROR_STATUS); no value for a
// navigation that was only called off: "the app canceling a navigation or navigating away
// before the original navigation completed" (ICoreWebView2NavigationCompletedEventArgs::IsSuccess).
std::optional<LoadFailure> failure_of_web_error(COREWEBVIEW2_WEB_ERROR_STATUS status)
{
    using K = LoadFailureKind;
    switch (status) {
    case COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED: return std::nullopt;
    case COREWEBVIEW2_WEB_ERROR_STATUS_DISCONNECTED:
    case COREWEBVIEW2_WEB_ERROR_STATUS_HOST_NAME_NOT_RESOLVED: return LoadFailure{K::NoInternet};
    case COREWEBVIEW2_WEB_ERROR_STATUS_SERVER_UNREACHABLE:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_RESET:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT: return LoadFailure{K::ServerUnreachable};
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_COMMON_NAME_IS_INCORRECT:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_EXPIRED:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CLIENT_CERTIFICATE_CONTAINS_ERRORS:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_REVOKED:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_IS_INVALID: return LoadFailure{K::Certificate};
    case COREWEBVIEW2_WEB_ERROR_STATUS_VALID_PROXY_AUTHENTICATION_REQUIRED: return LoadFailure{K::ProxyAuthentication};
    case COREWEBVIEW2_WEB_ERROR_STATUS_TIMEOUT: return LoadFailure{K::Timeout};
    default: return LoadFailure{K::Other};
    }
}

// Loaded at run time, so that no test that links this library needs iphlpapi or comctl32: the
// IP interface notification (NotifyIpInterfaceChange, Vista and later) and the window subclass.
using InterfaceCallback = void(WINAPI*)(void* context, void* row, int type);
using NotifyIpInterfaceChangeFn = DWORD(WINAPI*)(USHORT family, InterfaceCallback callback, void* context,
                                                BOOLEAN initial, HANDLE* handle);
using CancelMibChangeNotify2Fn = DWORD(WINAPI*)(HANDLE handle);
using SetWindowSubclassFn = BOOL(WINAPI*)(HWND, SUBCLASSPROC, UINT_PTR, DWORD_PTR);
using RemoveWindowSubclassFn = BOOL(WINAPI*)(HWND, SUBCLASSPROC, UINT_PTR);
using DefSubclassProcFn = LRESULT(WINAPI*)(HWND, UINT, WPARAM, LPARAM);

template <typename Fn>
Fn system_function(const wchar_t* library, const char* name)
{
    HMODULE module = LoadLibraryExW(library, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    // Through void(*)(): the one cast between function types the compiler takes as deliberate.
    return module != nullptr ? reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(module, name))) : nullptr;
}

constexpr UINT_PTR kPowerSubclassId = 0x4f66;  // ours among the panel window's subclasses

}  // namespace

// What the network's and the power's notifications reach: the core, by the view's label, on
// the user-interface thread.
struct WebView2View::ConnectivityWatch {
    HostCore* core = nullptr;
    std::string label;
    std::weak_ptr<bool> alive;
    HANDLE interface_notification = nullptr;
    HWND subclassed = nullptr;

    void came_back() const
    {
        if (const auto flag = alive.lock(); flag && *flag)
            core->offline_pages().connectivity_returned(label);
    }
};

namespace {

// Runs on a thread of the system's: the retry goes to the user-interface thread.
void WINAPI interface_changed(void* context, void*, int) noexcept
{
    try {
        auto* watch = static_cast<const WebView2View::ConnectivityWatch*>(context);
        HostCore* core = watch->core;
        std::string label = watch->label;
        std::weak_ptr<bool> alive = watch->alive;
        core->backend().post_to_ui_thread([core, label = std::move(label), alive = std::move(alive)] {
            if (const auto flag = alive.lock(); flag && *flag)
                core->offline_pages().connectivity_returned(label);
        });
    } catch (...) {
    }
}

LRESULT CALLBACK power_subclass(HWND window, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR, DWORD_PTR data) noexcept
{
    if (message == WM_POWERBROADCAST && wparam == PBT_APMRESUMEAUTOMATIC) {
        try {
            reinterpret_cast<const WebView2View::ConnectivityWatch*>(data)->came_back();
        } catch (...) {
        }
    }
    static const auto def = system_function<DefSubclassProcFn>(L"comctl32.dll", "DefSubclassProc");
    return def != nullptr ? def(window, message, wparam, lparam) : DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

void WebView2View::watch_connectivity()
{
    m_connectivity = std::make_shared<ConnectivityWatch>();
    m_connectivity->core = &m_core;
    m_connectivity->label = m_options.label;
    m_connectivity->alive = m_alive;
    if (const auto notify = system_function<NotifyIpInterfaceChangeFn>(L"iphlpapi.dll", "NotifyIpInterfaceChange")) {
        HANDLE handle = nullptr;
        constexpr USHORT kAnyFamily = 0;  // AF_UNSPEC: IPv4 and IPv6
        if (notify(kAnyFamily, &interface_changed, m_connectivity.get(), FALSE, &handle) == NO_ERROR)
            m_connectivity->interface_notification = handle;
    }
    // The broadcast reaches top-level windows only.
    const HWND top = GetAncestor(m_window, GA_ROOT);
    if (const auto subclass = system_function<SetWindowSubclassFn>(L"comctl32.dll", "SetWindowSubclass");
        subclass != nullptr && top != nullptr
        && subclass(top, &power_subclass, kPowerSubclassId, reinterpret_cast<DWORD_PTR>(m_connectivity.get())))
        m_connectivity->subclassed = top;
}

void WebView2View::stop_watching_connectivity()
{
    if (!m_connectivity)
        return;
    // Returns once no callback runs any more, so the watch may go after it.
    if (m_connectivity->interface_notification != nullptr) {
        if (const auto cancel = system_function<CancelMibChangeNotify2Fn>(L"iphlpapi.dll", "CancelMibChangeNotify2"))
            cancel(m_connectivity->interface_notification);
    }
    if (m_connectivity->subclassed != nullptr && IsWindow(m_connectivity->subclassed)) {
        if (const auto remove = system_function<RemoveWindowSubclassFn>(L"comctl32.dll", "RemoveWindowSubclass"))
            remove(m_connectivity->subclassed, &power_subclass, kPowerSubclassId);
    }
    m_connectivity.reset();
}

void WebView2View::add_handlers()
{
    EventRegistrationToken token{};
    m_view->add_NewWindowRequested(make_handler<ICoreWebView2NewWindowRequestedEventHandler>(
                                       IID_ICoreWebView2NewWindowRequestedEventHandler,
                                       [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
                                           // The panel opens no second window; links go through
                                           // otworz_w_przegladarce.
                                           if (args != nullptr)
                                               args->put_Handled(TRUE);
                                           return S_OK;
                                       })
                                       .Get(),
                                   &token);
    m_view->add_ProcessFailed(make_handler<ICoreWebView2ProcessFailedEventHandler>(
                                  IID_ICoreWebView2ProcessFailedEventHandler,
                                  guarded(m_alive, [this](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
                                      on_process_failed(args);
                                  }))
                                  .Get(),
                              &token);
    // Keys go to the browser process, never to our window: F10 for the window menu comes here.
    m_controller->add_AcceleratorKeyPressed(
        make_handler<ICoreWebView2AcceleratorKeyPressedEventHandler>(
            IID_ICoreWebView2AcceleratorKeyPressedEventHandler,
            guarded(m_alive, [this](ICoreWebView2Controller*, ICoreWebView2AcceleratorKeyPressedEventArgs* args) {
                on_accelerator_key(args);
            }))
            .Get(),
        &token);
}

void WebView2View::on_accelerator_key(ICoreWebView2AcceleratorKeyPressedEventArgs* args)
{
    COREWEBVIEW2_KEY_EVENT_KIND kind = COREWEBVIEW2_KEY_EVENT_KIND_KEY_UP;
    UINT key = 0;
    if (args == nullptr || FAILED(args->get_KeyEventKind(&kind)) || FAILED(args->get_VirtualKey(&key)))
        return;
    const bool down = kind == COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN || kind == COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_DOWN;
    if (down && key == VK_F10 && GetKeyState(VK_SHIFT) >= 0 && m_options.menu_key && m_options.menu_key())
        args->put_Handled(TRUE);
}

void WebView2View::add_navigation_handlers()
{
    watch_connectivity();
    EventRegistrationToken token{};
    m_view->add_NavigationStarting(
        make_handler<ICoreWebView2NavigationStartingEventHandler>(
            IID_ICoreWebView2NavigationStartingEventHandler,
            guarded(m_alive, [this](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
                // From here until ContentLoading an ExecuteScript runs in the next document.
                m_navigating = true;
                BOOL redirected = FALSE;
                if (args != nullptr)
                    (void)args->get_IsRedirected(&redirected);
                if (redirected)
                    return;
                top_navigation_started(args);
                if (m_own_navigation)
                    m_own_navigation = false;
                else
                    m_recovery.reset();  // the page asked anew (a link, the failure page's retry)
            }))
            .Get(),
        &token);
    m_view->add_ContentLoading(make_handler<ICoreWebView2ContentLoadingEventHandler>(
                                   IID_ICoreWebView2ContentLoadingEventHandler,
                                   guarded(m_alive, [this](ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*) {
                                       m_navigating = false;
                                       // An answer came: the load timeout is over.
                                       cancel_later(m_load_timer);
                                       // A new document: the listeners belonged to the old one.
                                       m_core.page_changed(m_options.label);
                                   }))
                                   .Get(),
                               &token);
    m_view->add_NavigationCompleted(
        make_handler<ICoreWebView2NavigationCompletedEventHandler>(
            IID_ICoreWebView2NavigationCompletedEventHandler,
            guarded(m_alive, [this](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* args) {
                m_navigating = false;
                BOOL success = FALSE;
                if (args != nullptr && SUCCEEDED(args->get_IsSuccess(&success)) && success)
                    m_recovery.on_alive();
                top_navigation_completed(args);
            }))
            .Get(),
        &token);
}

void WebView2View::on_process_failed(ICoreWebView2ProcessFailedEventArgs* args)
{
    COREWEBVIEW2_PROCESS_FAILED_KIND kind = COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED;
    if (args == nullptr || FAILED(args->get_ProcessFailedKind(&kind)))
        return;
    const auto log = [this](RendererEvent event, RendererRecovery::Action action) {
        m_core.log().write(LogLevel::Warning, "renderer", renderer_log_line(m_options.label, event, action));
    };
    switch (kind) {
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE: {
        // Reported again every few seconds while the hang lasts: one report is a busy page.
        const RendererRecovery::Action action = m_recovery.on_unresponsive();
        if (action.kind != RendererRecovery::Kind::None)  // once per hang, not once per report
            log(RendererEvent::Unresponsive, action);
        recover(action);
        break;
    }
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED: {
        RendererEvent event = RendererEvent::Crashed;
        COREWEBVIEW2_PROCESS_FAILED_REASON reason = COREWEBVIEW2_PROCESS_FAILED_REASON_UNEXPECTED;
        if (auto args2 = query<ICoreWebView2ProcessFailedEventArgs2>(args, IID_ICoreWebView2ProcessFailedEventArgs2);
            args2 && SUCCEEDED(args2->get_Reason(&reason)) && reason == COREWEBVIEW2_PROCESS_FAILED_REASON_OUT_OF_MEMORY)
            event = RendererEvent::OutOfMemory;
        const RendererRecovery::Action action = m_recovery.on_crash(RendererRecovery::Clock::now());
        log(event, action);
        recover(action);
        break;
    }
    case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
        log(RendererEvent::BrowserLost, {});
        // The runtime has closed the controller: every call on these objects now fails.
        *m_alive = false;
        if (m_options.browser_lost)
            m_options.browser_lost();
        break;
    default:
        break;  // a frame's or a helper's process: the page itself goes on
    }
}

void WebView2View::recover(RendererRecovery::Action action)
{
    switch (action.kind) {
    case RendererRecovery::Kind::None:
        break;
    case RendererRecovery::Kind::Reload:
        if (action.delay.count() == 0) {
            reload_now();
            break;
        }
        run_later(action.delay, [alive = std::weak_ptr<bool>(m_alive), this] {
            if (const auto flag = alive.lock(); flag && *flag)
                reload_now();
        });
        break;
    case RendererRecovery::Kind::GiveUp: {
        m_own_navigation = true;
        const std::wstring page = utf16(renderer_failure_page(m_options.address));
        if (FAILED(m_view->NavigateToString(page.c_str())))
            m_own_navigation = false;
        break;
    }
    }
}

void WebView2View::top_navigation_started(ICoreWebView2NavigationStartingEventArgs* args)
{
    cancel_later(m_load_timer);
    TaskString uri;
    if (args == nullptr || FAILED(args->get_Uri(uri.out())) || is_offline_page_address(utf8(uri.str())))
        return;
    // The runtime's own limit is far longer than a doctor waits: ours gives up sooner.
    m_load_timer = run_later(kLoadTimeout, [alive = std::weak_ptr<bool>(m_alive), this] {
        if (const auto flag = alive.lock(); flag && *flag) {
            m_load_timer = 0;
            show_offline_page(LoadFailure{LoadFailureKind::Timeout});
        }
    });
}

void WebView2View::top_navigation_completed(ICoreWebView2NavigationCompletedEventArgs* args)
{
    cancel_later(m_load_timer);
    if (args == nullptr)
        return;
    const std::optional<std::string> shown = current_address();
    if (shown && is_offline_page_address(*shown))
        return;
    BOOL success = FALSE;
    (void)args->get_IsSuccess(&success);
    // "The HttpStatusCode property will be 0 [...] if the navigation failed before a response was
    // received" (ICoreWebView2NavigationCompletedEventArgs2); a server error is ours to show
    // whatever IsSuccess says, a 4xx is the service's own page.
    int status = 0;
    if (auto args2 = query<ICoreWebView2NavigationCompletedEventArgs2>(args, IID_ICoreWebView2NavigationCompletedEventArgs2))
        (void)args2->get_HttpStatusCode(&status);
    std::optional<LoadFailure> failure = failure_of_http_status(status);
    if (!failure && !success && status == 0) {
        COREWEBVIEW2_WEB_ERROR_STATUS error = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
        (void)args->get_WebErrorStatus(&error);
        failure = failure_of_web_error(error);
    }
    if (failure) {
        show_offline_page(*failure);
    } else if (success) {
        cancel_later(m_retry_timer);
        m_core.offline_pages().loaded(m_options.label);
    }
}

void WebView2View::show_offline_page(const LoadFailure& failure)
{
    cancel_offline_timers();
    m_core.log().write(LogLevel::Warning, "load", failure_log_line(failure));
    const auto delay = m_core.offline_pages().failed(m_options.label, failure);
    m_retry_timer = run_later(delay, [alive = std::weak_ptr<bool>(m_alive), this] {
        if (const auto flag = alive.lock(); flag && *flag) {
            m_retry_timer = 0;
            (void)m_core.offline_pages().retry(m_options.label);
        }
    });
    m_own_navigation = true;
    const std::wstring address = utf16(kOfflinePageAddress);
    if (FAILED(m_view->Navigate(address.c_str())))
        m_own_navigation = false;
}

void WebView2View::retry_page()
{
    cancel_offline_timers();
    const std::wstring address = utf16(m_options.address);
    (void)m_view->Navigate(address.c_str());
}

void WebView2View::cancel_offline_timers()
{
    cancel_later(m_retry_timer);
    cancel_later(m_load_timer);
}

void WebView2View::reload_now()
{
    m_own_navigation = true;
    if (FAILED(m_view->Reload()))
        m_own_navigation = false;
}

}  // namespace orvella::host::win32

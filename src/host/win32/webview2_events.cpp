// The runtime's events for a WebView2 web view: new windows refused, F10 for the window menu,
// navigation (which document an event script would reach) and failed processes, with the
// renderer's recovery.
#include <algorithm>
#include <chrono>
#include <map>

#include "host/host_core.h"
#include "host/win32/webview2_support.h"
#include "host/win32/webview2_view.h"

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

void run_later(std::chrono::milliseconds delay, std::function<void()> task)
{
    const UINT_PTR timer = SetTimer(nullptr, 0, static_cast<UINT>(std::max<long long>(delay.count(), 1)), &run_delayed);
    if (timer != 0)
        delayed_tasks()[timer] = std::move(task);
}

}  // namespace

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
            }))
            .Get(),
        &token);
}

void WebView2View::on_process_failed(ICoreWebView2ProcessFailedEventArgs* args)
{
    COREWEBVIEW2_PROCESS_FAILED_KIND kind = COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED;
    if (args == nullptr || FAILED(args->get_ProcessFailedKind(&kind)))
        return;
    switch (kind) {
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE:
        // Reported again every few seconds while the hang lasts: one report is a busy page.
        recover(m_recovery.on_unresponsive());
        break;
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
        recover(m_recovery.on_crash(RendererRecovery::Clock::now()));
        break;
    case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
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

void WebView2View::reload_now()
{
    m_own_navigation = true;
    if (FAILED(m_view->Reload()))
        m_own_navigation = false;
}

}  // namespace orvella::host::win32

// The foreground guard: an out-of-context foreground event hook and the hand-back.
#include "platform/win32/foreground_guard.h"

#include <utility>
#include <vector>

namespace orvella::platform::win32 {
namespace {

// The hook's and the timer's callbacks carry no context of their own: each thread keeps its
// guards by hook and by timer.
struct Registration {
    HWINEVENTHOOK hook;
    UINT_PTR timer;
    ForegroundGuard* guard;
};
thread_local std::vector<Registration> t_guards;

DWORD process_of(HWND window)
{
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    return process;
}

HWND top_level(HWND window)
{
    HWND root = GetAncestor(window, GA_ROOT);
    return root ? root : window;
}

void CALLBACK on_event(HWINEVENTHOOK hook, DWORD event, HWND window, LONG object, LONG, DWORD, DWORD) noexcept
{
    if (event != EVENT_SYSTEM_FOREGROUND || object != OBJID_WINDOW || window == nullptr)
        return;
    for (const Registration& registration : t_guards)
        if (registration.hook == hook)
            registration.guard->foreground_changed(window);
}

void CALLBACK on_timer(HWND, UINT, UINT_PTR timer, DWORD) noexcept
{
    for (const Registration& registration : t_guards)
        if (registration.timer == timer)
            registration.guard->poll();
}

// Lets the other program's answer to SetForegroundWindow (and our own deactivation, which it
// sends) through while waiting, without running posted work of the host in the middle of a paste.
void wait_for_sent_messages(DWORD milliseconds)
{
    MsgWaitForMultipleObjectsEx(0, nullptr, milliseconds, QS_SENDMESSAGE, 0);
    MSG message;
    PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
}

}  // namespace

bool is_our_no_activate_window(HWND window)
{
    if (window == nullptr || process_of(window) != GetCurrentProcessId())
        return false;
    return (GetWindowLongPtrW(top_level(window), GWL_EXSTYLE) & WS_EX_NOACTIVATE) != 0;
}

std::unique_ptr<ForegroundGuard> ForegroundGuard::start()
{
    std::unique_ptr<ForegroundGuard> guard(new ForegroundGuard());
    // The window in front now counts as the last one when it is another program's: the guard
    // may start while that program is in front and never see it come.
    guard->foreground_changed(GetForegroundWindow());
    guard->m_hook = SetWinEventHook(EVENT_SYSTEM_FOREGROUND, EVENT_SYSTEM_FOREGROUND, nullptr, &on_event, 0, 0,
                                    WINEVENT_OUTOFCONTEXT);
    guard->m_timer = SetTimer(nullptr, 0, static_cast<UINT>(kPollInterval.count()), &on_timer);
    t_guards.push_back({guard->m_hook, guard->m_timer, guard.get()});
    return guard;
}

ForegroundGuard::~ForegroundGuard()
{
    if (m_hook)
        UnhookWinEvent(m_hook);
    if (m_timer)
        KillTimer(nullptr, m_timer);
    std::erase_if(t_guards, [this](const Registration& registration) { return registration.guard == this; });
}

void ForegroundGuard::poll() noexcept
{
    HWND front = GetForegroundWindow();
    if (front == m_polled)
        return;
    m_polled = front;
    foreground_changed(front);
}

void ForegroundGuard::foreground_changed(HWND window) noexcept
{
    if (window == nullptr)
        return;
    HWND root = top_level(window);
    if (process_of(root) != GetCurrentProcessId()) {
        m_previous = root;
        return;
    }
    // A window of ours that must not be activated was activated anyway: the web view's input
    // window took the focus. We are the foreground process now, so this is allowed.
    if (is_our_no_activate_window(root)) {
        if (HWND previous = previous_other())
            SetForegroundWindow(previous);
    }
}

HWND ForegroundGuard::previous_other() const
{
    if (m_previous == nullptr || !IsWindow(m_previous) || !IsWindowVisible(m_previous) || IsIconic(m_previous))
        return nullptr;
    // A handle can be reused by another window after the program ended: it must not be ours.
    if (process_of(m_previous) == GetCurrentProcessId())
        return nullptr;
    return m_previous;
}

HWND ForegroundGuard::reclaim_foreground(std::chrono::milliseconds limit)
{
    HWND front = GetForegroundWindow();
    if (!is_our_no_activate_window(front))
        return front;
    HWND previous = previous_other();
    if (previous == nullptr)
        return front;
    SetForegroundWindow(previous);
    const ULONGLONG end = GetTickCount64() + static_cast<ULONGLONG>(limit.count());
    // Wine reports no foreground window at all for a moment after the switch.
    while ((front = GetForegroundWindow()) != previous && GetTickCount64() < end)
        wait_for_sent_messages(10);
    return front;
}

}  // namespace orvella::platform::win32

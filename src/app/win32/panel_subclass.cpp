// The panel's subclass procedure and its installation.
#include "app/win32/panel_subclass.h"

#include <commctrl.h>

#include <atomic>

#include "app/panel_setup.h"

namespace orvella::app {
namespace {

void emit_through_slot() { emit_collapse_to_pill(); }

std::atomic<CollapseEmit> g_emit{&emit_through_slot};

void emit_collapse() noexcept
{
    try {
        g_emit.load(std::memory_order_acquire)();
    } catch (...) {
        // The host's emit failure is discarded; the window stays restored either way.
    }
}

// Wine asks with SC_MINIMIZE only after the X window manager has already iconified the X
// window; refusing the command leaves that window unmapped although Win32 thinks it is shown.
// A minimize-and-restore round trip makes Wine map it again. Windows asks before it
// minimizes, so the round trip is made only under Wine.
bool running_under_wine()
{
    static const bool wine =
        GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
    return wine;
}

// Set while that round trip runs: its WM_SIZE restores the window but sends no second event.
thread_local bool t_wine_round_trip = false;

// Wine reports one minimize twice when it is busy: a minimized WM_SIZE and a late SC_MINIMIZE
// from the X window manager's state change, in either order (the round trip's own WM_SIZE can
// arrive after it ended). A report of the other kind that follows an intercepted one this
// closely is the same attempt: it is undone like any other, without a second event. Two reports
// of the same kind are two attempts. Windows reports each minimize once, so this is Wine only.
enum class Report { None, Size, Command };
constexpr ULONGLONG kWineEchoMs = 500;
thread_local Report t_wine_last = Report::None;
thread_local ULONGLONG t_wine_last_at = 0;

// Emits the event unless this is Wine's echo of the attempt just intercepted.
void collapse_once(Report report)
{
    if (running_under_wine()) {
        const ULONGLONG now = GetTickCount64();
        if (t_wine_last != Report::None && t_wine_last != report && now - t_wine_last_at < kWineEchoMs) {
            t_wine_last = Report::None;  // the echo is spent: the next report is a new attempt
            return;
        }
        t_wine_last = report;
        t_wine_last_at = now;
    }
    emit_collapse();
}

}  // namespace

void set_collapse_emit_for_testing(CollapseEmit emit) { g_emit.store(emit ? emit : &emit_through_slot); }

LRESULT CALLBACK panel_subclass_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR /*id*/,
                                     DWORD_PTR /*data*/) noexcept
{
    if (message == WM_SIZE && wparam == SIZE_MINIMIZED) {
        // The restore's own messages (a non-minimized WM_SIZE among them) reach the host first.
        ShowWindow(window, SW_RESTORE);
        if (!t_wine_round_trip)
            collapse_once(Report::Size);
        return 0;
    }
    if (message == WM_SYSCOMMAND && (wparam & 0xFFF0) == SC_MINIMIZE) {
        collapse_once(Report::Command);
        if (running_under_wine() && !t_wine_round_trip) {
            t_wine_round_trip = true;
            ShowWindow(window, SW_SHOWMINNOACTIVE);  // comes back restored through WM_SIZE above
            t_wine_round_trip = false;
        }
        return 0;
    }
    return DefSubclassProc(window, message, wparam, lparam);
}

void install_panel_subclass(HWND window)
{
    SetWindowSubclass(window, &panel_subclass_proc, kPanelSubclassId, kPanelSubclassData);
}

}  // namespace orvella::app

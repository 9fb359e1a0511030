// Keeps no-focus mode true on Win32 while the web view's own window takes the focus: remembers
// which other program was in front, and gives the foreground back to it.
#pragma once

//  Why a guard and not composition hosting
//  ----------------------------------------
//  WS_EX_NOACTIVATE and MA_NOACTIVATE only cover our own window. In windowed hosting the web
//  view's input window is a child that the runtime's browser process owns, and it takes the focus
//  whenever it is clicked (WebView2Feedback #5049) or shown again (#398); focusing a child
//  activates its top-level window. Two ways out:
//  - Visual (composition) hosting: CreateCoreWebView2CompositionController, a DirectComposition
//    visual tree of our own, and every input forwarded by us (SendMouseInput, SendPointerInput,
//    the wheel, the cursor the runtime asks for, keyboard focus, IME, drag and drop, and the UI
//    Automation provider for screen readers). Our window would get the click and could refuse
//    activation. Costs: DirectComposition, which Wine does not have, and a large input layer that
//    nothing here can exercise: every part of it would ship untested.
//  - Windowed hosting with this guard (chosen): the runtime keeps all of its input, cursor,
//    accessibility and IME handling. The cost is a moment in which the panel is in front: an
//    activation of a window of ours that carries WS_EX_NOACTIVATE is answered by giving the
//    foreground back to the program that had it (we are the foreground process at that moment,
//    so SetForegroundWindow is allowed), and a paste that finds the panel in front anyway brings
//    that program back first and waits for it.
//  Proven under Wine (tests/wine/no_focus_test.cpp, desktop_test.cpp): the hand-back and the
//  paste into the program behind, with the foreground followed by reading it (Wine raises no
//  foreground events). Only a Windows machine with the real runtime proves that the system's
//  foreground event reaches the hook, that the runtime's input window behaves as the stand-in's
//  does, and how long the panel is visibly active before the hand-back.
//
//  Threading: create, use and destroy on the user-interface thread; the foreground events arrive
//  through that thread's message loop (WINEVENT_OUTOFCONTEXT).

#include <windows.h>

#include <chrono>
#include <memory>

namespace orvella::platform::win32 {

// How long a paste waits for the program behind the panel to be in front again.
inline constexpr std::chrono::milliseconds kReclaimLimit{500};
// Wine 8 raises no EVENT_SYSTEM_FOREGROUND at all, for other programs' windows or ours (measured:
// a hook on every event sees none across foreground changes, while a NotifyWinEvent of our own
// arrives), so the foreground is also read this often. On Windows the event comes first and
// the read finds nothing new.
inline constexpr std::chrono::milliseconds kPollInterval{100};

class ForegroundGuard {
public:
    // Starts watching foreground changes: the system's foreground event, and a read of the
    // foreground window every kPollInterval.
    static std::unique_ptr<ForegroundGuard> start();
    ~ForegroundGuard();
    ForegroundGuard(const ForegroundGuard&) = delete;
    ForegroundGuard& operator=(const ForegroundGuard&) = delete;

    // Whether the system's foreground events are hooked (the reads run either way).
    bool watching() const { return m_hook != nullptr; }
    // The top-level window of another process that was last in front, while it still exists, is
    // visible and not minimized; nullptr otherwise.
    HWND previous_other() const;
    // The foreground window; but when it is a window of ours that carries WS_EX_NOACTIVATE, the
    // previous window of another program is brought back first (waiting up to `limit` for it).
    // Still ours, or nullptr, when there is no such window or it does not come back in time.
    HWND reclaim_foreground(std::chrono::milliseconds limit);

    // The hook's and the timer's entries; public for the C callbacks only.
    void foreground_changed(HWND window) noexcept;
    void poll() noexcept;

private:
    ForegroundGuard() = default;

    HWINEVENTHOOK m_hook = nullptr;
    UINT_PTR m_timer = 0;
    HWND m_polled = nullptr;  // the foreground at the last read
    HWND m_previous = nullptr;
};

// True when the window belongs to this process and its top-level window must not be activated.
bool is_our_no_activate_window(HWND window);

}  // namespace orvella::platform::win32

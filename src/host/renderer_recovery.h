// When a web view's page process hangs or dies: reload it, wait, or give up and say so.
#pragma once

//  Both backends feed it what their engine reports and do what it answers:
//  - a hang is reported again and again while it lasts (WebView2 raises its unresponsive report
//    every few seconds until the page responds); one report is a busy page, not a hang, so the
//    page is reloaded only after kHangReportsBeforeReload reports with no sign of life between;
//  - a page process that dies is reloaded after a growing delay (kCrashDelays); after
//    kCrashDelays.size() reloads within kCrashWindow of one another the page is given up: the
//    backend shows its failure page and reloads no more, so a page that always crashes never
//    loops. A crash more than kCrashWindow after the previous one starts the count again.
//  Not thread-safe: one instance per web view, used on the user-interface thread. Time is passed
//  in, so tests need no clock.

#include <array>
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace orvella::host {

class RendererRecovery {
public:
    using Clock = std::chrono::steady_clock;
    using Duration = std::chrono::milliseconds;

    static constexpr int kHangReportsBeforeReload = 3;
    static constexpr std::array<Duration, 3> kCrashDelays{Duration{0}, Duration{1000}, Duration{2000}};
    static constexpr Duration kCrashWindow{60000};

    enum class Kind { None, Reload, GiveUp };
    struct Action {
        Kind kind = Kind::None;
        Duration delay{0};  // for Reload: how long to wait before reloading
        friend bool operator==(const Action&, const Action&) = default;
    };

    // The engine says the page is not responding (again).
    Action on_unresponsive();
    // The page's process ended unexpectedly at `now`.
    Action on_crash(Clock::time_point now);
    // The page answered: a message from it arrived, or a navigation completed. Ends a hang.
    void on_alive() { m_hang_reports = 0; }
    // The user or the program asked for the page anew (a retry): crashes counted so far no longer
    // hold it back.
    void reset();

    bool given_up() const { return m_given_up; }

private:
    int m_hang_reports = 0;
    std::size_t m_crashes = 0;  // within the window
    bool m_have_last_crash = false;
    Clock::time_point m_last_crash{};
    bool m_given_up = false;
};

// What the engine reported about a web view's page process, as the support log names it.
enum class RendererEvent {
    Crashed,         // the process ended unexpectedly
    OutOfMemory,     // the engine ended it for using too much memory
    Unresponsive,    // a hang report
    BrowserLost,     // the engine's own main process went (WebView2): the view is made anew
};

// The support log's line for an event and what recovery does about it (area "renderer"): the
// window's label, never an address or page content.
std::string renderer_log_line(std::string_view window, RendererEvent event, RendererRecovery::Action action);

// A small local page shown when the page has been given up: the panel's look, in Polish, with a
// link that loads `address` again.
std::string renderer_failure_page(std::string_view address);

}  // namespace orvella::host

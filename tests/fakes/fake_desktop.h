// A scripted Desktop for tests: records every call with its time, can be told to fail each
// operation, simulates the clipboard and runs delayed tasks when the test moves time on.
#pragma once

//  Time: with Clock::Fake (the default) time starts at 0 and moves only through advance() and
//  sleep(); sleep() never blocks. With Clock::Steady times are steady-clock milliseconds since
//  construction, sleep() really sleeps and advance() sleeps before running due tasks.
//  run_after() tasks run in deadline order (ties in scheduling order) from advance(), sleep()
//  and run_due_tasks(), on the thread that called them, with no lock of the fake held.
//  Thread-safe: the state is behind a mutex, so a host test may call it from several threads.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/desktop.h"

namespace orvella::fakes {

enum class DesktopOp {
    ForegroundWindow,
    WindowProcessId,
    CurrentProcessId,
    WindowProgramName,
    WindowRefusesInput,
    ReadClipboardText,
    ReadClipboard,
    WriteClipboard,
    WriteSnapshot,
    ClipboardUnchanged,
    ClipboardRequested,
    SendKeys,
    ExtendedStyle,
    SetExtendedStyle,
    BringToForeground,
    OpenUrl,
    Sleep,
    RunAfter,
};

std::string_view op_name(DesktopOp op);

// One call made on the fake; only the fields that belong to the operation are filled in.
struct DesktopCall {
    DesktopOp op;
    std::chrono::milliseconds at{0};
    std::string text{};  // clipboard text written, URL opened
    std::vector<platform::ClipboardItem> items{};  // snapshot written
    platform::ClipboardPrivacy privacy = platform::ClipboardPrivacy::Ordinary;
    std::vector<platform::KeyRecord> keys{};
    platform::NativeWindow window{};
    std::uint64_t style = 0;                // style written
    std::chrono::milliseconds duration{0};  // sleep length, run_after delay
};

class FakeDesktop final : public platform::Desktop {
public:
    enum class Clock { Fake, Steady };
    explicit FakeDesktop(Clock clock = Clock::Fake);

    // --- the scene ---
    // Defaults: this process is 1000; no foreground window; no window styles; an empty text on
    // the clipboard; windows belong to "program" and take input; every key record is taken.
    void set_foreground(std::optional<platform::NativeWindow> window);
    void set_window_process(platform::NativeWindow window, platform::ProcessId process);
    void set_window_program(platform::NativeWindow window, std::string name);
    void set_window_refuses_input(platform::NativeWindow window, bool refuses);
    // From now on each send_keys() call takes at most `records` records (nullopt: all).
    void take_keys(std::optional<std::size_t> records);
    void set_current_process(platform::ProcessId process);
    void set_style(platform::NativeWindow window, std::uint64_t style);
    std::optional<platform::NativeWindow> foreground() const;
    std::uint64_t style(platform::NativeWindow window) const;

    // Another program takes the clipboard (not recorded as a call of ours).
    void copy_by_another_program(std::string text);
    void copy_non_text_by_another_program();  // an image: no Unicode text
    void copy_formats_by_another_program(std::vector<platform::ClipboardItem> items);
    // Another program asks for what the clipboard holds (a paste, a remote client's fetch).
    void read_by_another_program();
    // What the clipboard holds now; nullopt when it holds no text ("text" is the fake's text format).
    std::optional<std::string> clipboard_text() const;
    std::vector<platform::ClipboardItem> clipboard_items() const;
    std::uint64_t clipboard_sequence() const;

    // --- failures ---
    // From now on the operation fails: Result members return `text` as their failure,
    // foreground_window gives none, window_process_id and extended_style give 0, open_url gives
    // false, send_keys takes no record, the void members are recorded but have no effect, and
    // run_after drops the task.
    // Sleep cannot fail. A clipboard write fails with CouldNotPlaceText; fail_clipboard_write
    // chooses the kind.
    void fail(DesktopOp op, std::string text = "fake failure");
    void fail_clipboard_write(platform::ClipboardFailure failure);
    void succeed(DesktopOp op);

    // --- time ---
    std::chrono::milliseconds now() const;
    void advance(std::chrono::milliseconds duration);
    void run_due_tasks();
    std::size_t scheduled_tasks() const;

    // --- the record ---
    std::vector<DesktopCall> calls() const;
    std::vector<DesktopCall> calls_of(DesktopOp op) const;
    std::vector<DesktopOp> ops() const;
    void clear_calls();

    // --- platform::Desktop ---
    std::optional<platform::NativeWindow> foreground_window() override;
    platform::ProcessId window_process_id(platform::NativeWindow window) override;
    platform::ProcessId current_process_id() override;
    std::string window_program_name(platform::NativeWindow window) override;
    bool window_refuses_input(platform::NativeWindow window) override;
    Result<std::string> read_clipboard_text() override;
    Result<platform::ClipboardSnapshot> read_clipboard(std::size_t max_bytes) override;
    Result<platform::ClipboardStamp, platform::ClipboardFailure> write_clipboard(
        const platform::ClipboardSnapshot& snapshot) override;
    Result<platform::ClipboardStamp, platform::ClipboardFailure> write_clipboard_text(
        std::string_view utf8, platform::ClipboardPrivacy privacy) override;
    bool clipboard_unchanged_since(platform::ClipboardStamp stamp) override;
    bool clipboard_requested_since(platform::ClipboardStamp stamp) override;
    std::size_t send_keys(std::span<const platform::KeyRecord> records) override;
    std::uint64_t extended_style(platform::NativeWindow window) override;
    void set_extended_style(platform::NativeWindow window, std::uint64_t style) override;
    void bring_to_foreground(platform::NativeWindow window) override;
    bool open_url(std::string_view utf8_url) override;
    void sleep(std::chrono::milliseconds duration) override;
    void run_after(std::chrono::milliseconds delay, std::function<void()> task) override;

private:
    struct Task {
        std::chrono::milliseconds due;
        std::uint64_t order;
        std::function<void()> run;
    };

    std::chrono::milliseconds now_locked() const;
    // The task due first (ties: scheduled first), or end().
    std::vector<Task>::iterator next_task_locked();
    // Records the call and says whether the operation is set to fail (with what text).
    std::optional<std::string> record_locked(DesktopCall call);
    void move_clock(std::chrono::milliseconds duration);

    const Clock m_clock;
    const std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
    mutable std::mutex m_mutex;
    std::chrono::milliseconds m_fake_now{0};
    std::optional<platform::NativeWindow> m_foreground;
    std::map<std::uintptr_t, platform::ProcessId> m_window_processes;
    std::map<std::uintptr_t, std::uint64_t> m_styles;
    platform::ProcessId m_current_process = 1000;
    std::map<std::uintptr_t, std::string> m_window_programs;
    std::map<std::uintptr_t, bool> m_refuses_input;
    std::optional<std::size_t> m_keys_taken;
    std::vector<platform::ClipboardItem> m_clipboard{{"text", ""}};
    std::uint64_t m_clipboard_sequence = 1;
    std::uint64_t m_requested_sequence = 0;  // the content another program last asked for
    std::map<DesktopOp, std::string> m_failures;
    platform::ClipboardFailure m_write_failure = platform::ClipboardFailure::CouldNotPlaceText;
    std::vector<Task> m_tasks;
    std::uint64_t m_task_order = 0;
    std::vector<DesktopCall> m_calls;
};

}  // namespace orvella::fakes

// The scripted Desktop used by unit tests and the fuzzers.
#include "fakes/fake_desktop.h"

#include <algorithm>
#include <thread>
#include <utility>

namespace orvella::fakes {

using namespace std::chrono;
using platform::NativeWindow;

std::string_view op_name(DesktopOp op)
{
    switch (op) {
    case DesktopOp::ForegroundWindow: return "foreground_window";
    case DesktopOp::WindowProcessId: return "window_process_id";
    case DesktopOp::CurrentProcessId: return "current_process_id";
    case DesktopOp::WindowProgramName: return "window_program_name";
    case DesktopOp::WindowRefusesInput: return "window_refuses_input";
    case DesktopOp::ReadClipboardText: return "read_clipboard_text";
    case DesktopOp::ReadClipboard: return "read_clipboard";
    case DesktopOp::WriteClipboard: return "write_clipboard_text";
    case DesktopOp::WriteSnapshot: return "write_clipboard";
    case DesktopOp::ClipboardUnchanged: return "clipboard_unchanged_since";
    case DesktopOp::ClipboardRequested: return "clipboard_requested_since";
    case DesktopOp::SendKeys: return "send_keys";
    case DesktopOp::ExtendedStyle: return "extended_style";
    case DesktopOp::SetExtendedStyle: return "set_extended_style";
    case DesktopOp::BringToForeground: return "bring_to_foreground";
    case DesktopOp::OpenUrl: return "open_url";
    case DesktopOp::Sleep: return "sleep";
    case DesktopOp::RunAfter: return "run_after";
    }
    return "?";
}

FakeDesktop::FakeDesktop(Clock clock) : m_clock(clock) {}

void FakeDesktop::set_foreground(std::optional<NativeWindow> window)
{
    std::lock_guard lock(m_mutex);
    m_foreground = window;
}

void FakeDesktop::set_window_process(NativeWindow window, platform::ProcessId process)
{
    std::lock_guard lock(m_mutex);
    m_window_processes[window.id] = process;
}

void FakeDesktop::set_window_program(NativeWindow window, std::string name)
{
    std::lock_guard lock(m_mutex);
    m_window_programs[window.id] = std::move(name);
}

void FakeDesktop::set_window_refuses_input(NativeWindow window, bool refuses)
{
    std::lock_guard lock(m_mutex);
    m_refuses_input[window.id] = refuses;
}

void FakeDesktop::take_keys(std::optional<std::size_t> records)
{
    std::lock_guard lock(m_mutex);
    m_keys_taken = records;
}

void FakeDesktop::set_current_process(platform::ProcessId process)
{
    std::lock_guard lock(m_mutex);
    m_current_process = process;
}

void FakeDesktop::set_style(NativeWindow window, std::uint64_t style)
{
    std::lock_guard lock(m_mutex);
    m_styles[window.id] = style;
}

std::optional<NativeWindow> FakeDesktop::foreground() const
{
    std::lock_guard lock(m_mutex);
    return m_foreground;
}

std::uint64_t FakeDesktop::style(NativeWindow window) const
{
    std::lock_guard lock(m_mutex);
    auto found = m_styles.find(window.id);
    return found == m_styles.end() ? 0 : found->second;
}

void FakeDesktop::copy_by_another_program(std::string text)
{
    copy_formats_by_another_program({{"text", std::move(text)}});
}

void FakeDesktop::copy_non_text_by_another_program()
{
    copy_formats_by_another_program({{"image/png", std::string("\x89PNG\r\n\x1a\n", 8)}});
}

void FakeDesktop::copy_formats_by_another_program(std::vector<platform::ClipboardItem> items)
{
    std::lock_guard lock(m_mutex);
    m_clipboard = std::move(items);
    ++m_clipboard_sequence;
}

void FakeDesktop::read_by_another_program()
{
    std::lock_guard lock(m_mutex);
    m_requested_sequence = m_clipboard_sequence;
}

std::optional<std::string> FakeDesktop::clipboard_text() const
{
    std::lock_guard lock(m_mutex);
    for (const platform::ClipboardItem& item : m_clipboard)
        if (item.format == "text")
            return item.bytes;
    return std::nullopt;
}

std::vector<platform::ClipboardItem> FakeDesktop::clipboard_items() const
{
    std::lock_guard lock(m_mutex);
    return m_clipboard;
}

std::uint64_t FakeDesktop::clipboard_sequence() const
{
    std::lock_guard lock(m_mutex);
    return m_clipboard_sequence;
}

void FakeDesktop::fail(DesktopOp op, std::string text)
{
    std::lock_guard lock(m_mutex);
    m_failures[op] = std::move(text);
}

void FakeDesktop::fail_clipboard_write(platform::ClipboardFailure failure)
{
    std::lock_guard lock(m_mutex);
    m_failures[DesktopOp::WriteClipboard] = "fake clipboard failure";
    m_write_failure = failure;
}

void FakeDesktop::succeed(DesktopOp op)
{
    std::lock_guard lock(m_mutex);
    m_failures.erase(op);
}

milliseconds FakeDesktop::now() const
{
    std::lock_guard lock(m_mutex);
    return now_locked();
}

milliseconds FakeDesktop::now_locked() const
{
    if (m_clock == Clock::Steady)
        return duration_cast<milliseconds>(steady_clock::now() - m_start);
    return m_fake_now;
}

void FakeDesktop::move_clock(milliseconds duration)
{
    if (m_clock == Clock::Steady) {
        std::this_thread::sleep_for(duration);
    } else {
        std::lock_guard lock(m_mutex);
        m_fake_now += duration;
    }
}

void FakeDesktop::advance(milliseconds duration)
{
    if (m_clock == Clock::Steady) {
        move_clock(duration);
        run_due_tasks();
        return;
    }
    // Step through each due task's own deadline, so a task sees the time it was due at and
    // anything it schedules in turn is ordered correctly.
    milliseconds end;
    {
        std::lock_guard lock(m_mutex);
        end = m_fake_now + duration;
    }
    for (;;) {
        {
            std::lock_guard lock(m_mutex);
            auto next = next_task_locked();
            if (next == m_tasks.end() || next->due > end) {
                m_fake_now = std::max(m_fake_now, end);
                return;
            }
            m_fake_now = std::max(m_fake_now, next->due);
        }
        run_due_tasks();
    }
}

std::vector<FakeDesktop::Task>::iterator FakeDesktop::next_task_locked()
{
    return std::min_element(m_tasks.begin(), m_tasks.end(), [](const Task& a, const Task& b) {
        return a.due != b.due ? a.due < b.due : a.order < b.order;
    });
}

void FakeDesktop::run_due_tasks()
{
    for (;;) {
        std::function<void()> task;
        {
            std::lock_guard lock(m_mutex);
            milliseconds now = now_locked();
            auto next = next_task_locked();
            if (next == m_tasks.end() || next->due > now)
                return;
            task = std::move(next->run);
            m_tasks.erase(next);
        }
        task();
    }
}

std::size_t FakeDesktop::scheduled_tasks() const
{
    std::lock_guard lock(m_mutex);
    return m_tasks.size();
}

std::vector<DesktopCall> FakeDesktop::calls() const
{
    std::lock_guard lock(m_mutex);
    return m_calls;
}

std::vector<DesktopCall> FakeDesktop::calls_of(DesktopOp op) const
{
    std::lock_guard lock(m_mutex);
    std::vector<DesktopCall> matching;
    std::copy_if(m_calls.begin(), m_calls.end(), std::back_inserter(matching),
                 [op](const DesktopCall& call) { return call.op == op; });
    return matching;
}

std::vector<DesktopOp> FakeDesktop::ops() const
{
    std::lock_guard lock(m_mutex);
    std::vector<DesktopOp> sequence;
    for (const DesktopCall& call : m_calls)
        sequence.push_back(call.op);
    return sequence;
}

void FakeDesktop::clear_calls()
{
    std::lock_guard lock(m_mutex);
    m_calls.clear();
}

std::optional<std::string> FakeDesktop::record_locked(DesktopCall call)
{
    call.at = now_locked();
    auto failure = m_failures.find(call.op);
    m_calls.push_back(std::move(call));
    if (failure == m_failures.end())
        return std::nullopt;
    return failure->second;
}

std::optional<NativeWindow> FakeDesktop::foreground_window()
{
    std::lock_guard lock(m_mutex);
    if (record_locked({.op = DesktopOp::ForegroundWindow}))
        return std::nullopt;
    return m_foreground;
}

platform::ProcessId FakeDesktop::window_process_id(NativeWindow window)
{
    std::lock_guard lock(m_mutex);
    if (record_locked({.op = DesktopOp::WindowProcessId, .window = window}))
        return 0;
    auto found = m_window_processes.find(window.id);
    return found == m_window_processes.end() ? 0 : found->second;
}

platform::ProcessId FakeDesktop::current_process_id()
{
    std::lock_guard lock(m_mutex);
    if (record_locked({.op = DesktopOp::CurrentProcessId}))
        return 0;
    return m_current_process;
}

std::string FakeDesktop::window_program_name(NativeWindow window)
{
    std::lock_guard lock(m_mutex);
    if (record_locked({.op = DesktopOp::WindowProgramName, .window = window}))
        return {};
    auto found = m_window_programs.find(window.id);
    return found == m_window_programs.end() ? "program" : found->second;
}

bool FakeDesktop::window_refuses_input(NativeWindow window)
{
    std::lock_guard lock(m_mutex);
    if (record_locked({.op = DesktopOp::WindowRefusesInput, .window = window}))
        return false;
    auto found = m_refuses_input.find(window.id);
    return found != m_refuses_input.end() && found->second;
}

Result<std::string> FakeDesktop::read_clipboard_text()
{
    std::lock_guard lock(m_mutex);
    if (auto failure = record_locked({.op = DesktopOp::ReadClipboardText}))
        return orvella::fail(*failure);
    for (const platform::ClipboardItem& item : m_clipboard)
        if (item.format == "text")
            return item.bytes;
    return orvella::fail("the clipboard holds no text");
}

// Like the platforms: the text first, then the other formats in order while they fit.
Result<platform::ClipboardSnapshot> FakeDesktop::read_clipboard(std::size_t max_bytes)
{
    std::lock_guard lock(m_mutex);
    if (auto failure = record_locked({.op = DesktopOp::ReadClipboard}))
        return orvella::fail(*failure);
    platform::ClipboardSnapshot snapshot;
    std::size_t used = 0;
    auto keep = [&](const platform::ClipboardItem& item) {
        if (used + item.bytes.size() > max_bytes) {
            snapshot.left_out.push_back(item.format);
            return;
        }
        used += item.bytes.size();
        snapshot.items.push_back(item);
    };
    for (const platform::ClipboardItem& item : m_clipboard)
        if (item.format == "text")
            keep(item);
    for (const platform::ClipboardItem& item : m_clipboard)
        if (item.format != "text")
            keep(item);
    return snapshot;
}

Result<platform::ClipboardStamp, platform::ClipboardFailure> FakeDesktop::write_clipboard(
    const platform::ClipboardSnapshot& snapshot)
{
    std::lock_guard lock(m_mutex);
    if (record_locked({.op = DesktopOp::WriteSnapshot, .items = snapshot.items}))
        return m_write_failure;
    m_clipboard = snapshot.items;
    return platform::ClipboardStamp{++m_clipboard_sequence};
}

Result<platform::ClipboardStamp, platform::ClipboardFailure> FakeDesktop::write_clipboard_text(
    std::string_view utf8, platform::ClipboardPrivacy privacy)
{
    std::lock_guard lock(m_mutex);
    if (record_locked({.op = DesktopOp::WriteClipboard, .text = std::string(utf8), .privacy = privacy}))
        return m_write_failure;
    m_clipboard = {{"text", std::string(utf8)}};
    return platform::ClipboardStamp{++m_clipboard_sequence};
}

bool FakeDesktop::clipboard_unchanged_since(platform::ClipboardStamp stamp)
{
    std::lock_guard lock(m_mutex);
    if (record_locked({.op = DesktopOp::ClipboardUnchanged}))
        return false;
    return stamp.value == m_clipboard_sequence;
}

bool FakeDesktop::clipboard_requested_since(platform::ClipboardStamp stamp)
{
    std::lock_guard lock(m_mutex);
    if (record_locked({.op = DesktopOp::ClipboardRequested}))
        return false;
    return stamp.value == m_clipboard_sequence && m_requested_sequence == stamp.value;
}

std::size_t FakeDesktop::send_keys(std::span<const platform::KeyRecord> records)
{
    std::lock_guard lock(m_mutex);
    if (record_locked({.op = DesktopOp::SendKeys, .keys = {records.begin(), records.end()}}))
        return 0;
    return m_keys_taken ? std::min(*m_keys_taken, records.size()) : records.size();
}

std::uint64_t FakeDesktop::extended_style(NativeWindow window)
{
    std::lock_guard lock(m_mutex);
    if (record_locked({.op = DesktopOp::ExtendedStyle, .window = window}))
        return 0;
    auto found = m_styles.find(window.id);
    return found == m_styles.end() ? 0 : found->second;
}

void FakeDesktop::set_extended_style(NativeWindow window, std::uint64_t style)
{
    std::lock_guard lock(m_mutex);
    if (!record_locked({.op = DesktopOp::SetExtendedStyle, .window = window, .style = style}))
        m_styles[window.id] = style;
}

void FakeDesktop::bring_to_foreground(NativeWindow window)
{
    std::lock_guard lock(m_mutex);
    if (!record_locked({.op = DesktopOp::BringToForeground, .window = window}))
        m_foreground = window;
}

bool FakeDesktop::open_url(std::string_view utf8_url)
{
    std::lock_guard lock(m_mutex);
    return !record_locked({.op = DesktopOp::OpenUrl, .text = std::string(utf8_url)});
}

void FakeDesktop::sleep(milliseconds duration)
{
    {
        std::lock_guard lock(m_mutex);
        (void)record_locked({.op = DesktopOp::Sleep, .duration = duration});
    }
    // Like a backend whose delayed tasks run on their own thread, tasks fall due during a sleep.
    advance(duration);
}

void FakeDesktop::run_after(milliseconds delay, std::function<void()> task)
{
    std::lock_guard lock(m_mutex);
    if (record_locked({.op = DesktopOp::RunAfter, .duration = delay}))
        return;
    m_tasks.push_back({now_locked() + delay, m_task_order++, std::move(task)});
}

}  // namespace orvella::fakes

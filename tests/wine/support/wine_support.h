// Helpers for the Win32 tests under Wine: message pumping, X11 tools, the fixture process.
#pragma once

#include <windows.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace orvella::wine_test {

// Dispatches this thread's messages for about `duration`.
void pump_for(std::chrono::milliseconds duration);
// Pumps until the condition holds or the time is up; returns the condition's last value.
bool pump_until(const std::function<bool()>& condition, std::chrono::milliseconds limit);

// Runs a Unix shell command line (xdotool, xprop, ...) and returns its standard output and
// error, or nothing when it did not finish in time. Wine starts Unix programs but cannot
// wait for them, so the output arrives through a file that appears once the command is done.
std::optional<std::string> run_unix(const std::string& command, std::chrono::milliseconds limit = std::chrono::seconds(10));

// A Unix path as the Windows side reaches it (drive Z:).
std::wstring windows_path(const std::string& unix_path);
// A fresh Unix folder for one test's files, under the Wine environment's temporary root.
std::string unix_temp_dir();

// Pumps this thread's messages until the process has ended; its exit code, or nothing on time-out.
std::optional<DWORD> wait_process_exit(HANDLE process, std::chrono::milliseconds limit);

// A process of the fixture program (tests/wine/fixture.cpp); killed when this is destroyed.
class FixtureProcess {
public:
    // `executable`: a copy of the fixture under another name (window_program_name, remote-session
    // clients); the fixture itself when empty.
    explicit FixtureProcess(const std::wstring& arguments, const std::wstring& executable = {});
    ~FixtureProcess();
    FixtureProcess(const FixtureProcess&) = delete;
    FixtureProcess& operator=(const FixtureProcess&) = delete;

    bool started() const { return m_process != nullptr; }
    DWORD id() const { return m_id; }
    // Waits for the fixture's "ready" event (named after its process id).
    bool wait_ready(std::chrono::milliseconds limit);
    // Waits for the process to end; its exit code, or nothing on time-out.
    std::optional<DWORD> wait_exit(std::chrono::milliseconds limit);

private:
    HANDLE m_process = nullptr;
    HANDLE m_ready = nullptr;
    DWORD m_id = 0;
};

// The fixture program's own path.
std::wstring fixture_executable();

// The name of the fixture's ready event for a process id.
std::wstring ready_event_name(DWORD process_id);

// A plain top-level window of a test class, shown; destroyed by the caller.
HWND create_plain_window(const wchar_t* title, DWORD extended_style = 0);

// Makes the window the foreground window, waiting for Wine to agree.
bool make_foreground(HWND window);

// Whether the notification area holds the icon `id` of `window`: NIM_MODIFY without changes
// succeeds only then.
bool tray_holds_icon(HWND window, UINT id);

}  // namespace orvella::wine_test

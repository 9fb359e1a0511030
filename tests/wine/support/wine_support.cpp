// Helpers for the Win32 tests under Wine.
#include "wine/support/wine_support.h"

#include <shellapi.h>

#include <atomic>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace orvella::wine_test {

void pump_for(std::chrono::milliseconds duration)
{
    pump_until([] { return false; }, duration);
}

bool pump_until(const std::function<bool()>& condition, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        if (condition())
            return true;
        if (std::chrono::steady_clock::now() >= end)
            return false;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
    }
}

std::string unix_temp_dir()
{
    static std::atomic<int> counter{0};
    const char* root = std::getenv("ORVELLA_WINE_ROOT");
    std::string dir = std::string(root ? root : "/tmp") + "/test-" + std::to_string(GetCurrentProcessId()) + "-"
                      + std::to_string(counter++);
    CreateDirectoryW(windows_path(dir).c_str(), nullptr);
    return dir;
}

std::wstring windows_path(const std::string& unix_path)
{
    std::wstring out = L"Z:";
    for (char c : unix_path)
        out += c == '/' ? L'\\' : static_cast<wchar_t>(static_cast<unsigned char>(c));
    return out;
}

std::optional<std::string> run_unix(const std::string& command, std::chrono::milliseconds limit)
{
    const std::string dir = unix_temp_dir();
    const std::string out = dir + "/out";
    const std::string script = dir + "/run.sh";
    {
        std::ofstream file(std::filesystem::path(windows_path(script)), std::ios::binary);
        file << "(" << command << ") >'" << out << ".tmp' 2>&1\nmv '" << out << ".tmp' '" << out << "'\n";
    }
    std::wstring line = L"/bin/sh " + windows_path(script).substr(2);
    for (auto& c : line)
        if (c == L'\\')
            c = L'/';
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return std::nullopt;
    if (process.hProcess)
        CloseHandle(process.hProcess);
    if (process.hThread)
        CloseHandle(process.hThread);
    const std::wstring result = windows_path(out);
    const auto end = std::chrono::steady_clock::now() + limit;
    while (GetFileAttributesW(result.c_str()) == INVALID_FILE_ATTRIBUTES) {
        if (std::chrono::steady_clock::now() >= end)
            return std::nullopt;
        pump_for(std::chrono::milliseconds(5));
    }
    std::ifstream file(std::filesystem::path(result), std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

std::wstring ready_event_name(DWORD process_id) { return L"Local\\orvella-fixture-ready-" + std::to_wstring(process_id); }

std::wstring fixture_executable() { return ORVELLA_WINE_FIXTURE_W; }

FixtureProcess::FixtureProcess(const std::wstring& arguments, const std::wstring& executable)
{
    std::wstring line = L"\"" + (executable.empty() ? fixture_executable() : executable) + L"\" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // Suspended, so that the ready event exists before the fixture can signal it.
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr, &startup,
                        &process))
        return;
    m_process = process.hProcess;
    m_id = process.dwProcessId;
    m_ready = CreateEventW(nullptr, TRUE, FALSE, ready_event_name(m_id).c_str());
    ResumeThread(process.hThread);
    CloseHandle(process.hThread);
}

FixtureProcess::~FixtureProcess()
{
    if (m_process) {
        if (WaitForSingleObject(m_process, 0) == WAIT_TIMEOUT) {
            TerminateProcess(m_process, 1);
            WaitForSingleObject(m_process, 5000);
        }
        CloseHandle(m_process);
    }
    if (m_ready)
        CloseHandle(m_ready);
}

bool FixtureProcess::wait_ready(std::chrono::milliseconds limit)
{
    if (!m_ready)
        return false;
    return pump_until([&] { return WaitForSingleObject(m_ready, 0) == WAIT_OBJECT_0; }, limit);
}

std::optional<DWORD> wait_process_exit(HANDLE process, std::chrono::milliseconds limit)
{
    if (process == nullptr)
        return std::nullopt;
    if (!pump_until([&] { return WaitForSingleObject(process, 0) == WAIT_OBJECT_0; }, limit))
        return std::nullopt;
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    return code;
}

std::optional<DWORD> FixtureProcess::wait_exit(std::chrono::milliseconds limit)
{
    return wait_process_exit(m_process, limit);
}

HWND create_plain_window(const wchar_t* title, DWORD extended_style)
{
    static const bool registered = [] {
        WNDCLASSEXW window_class{};
        window_class.cbSize = sizeof window_class;
        window_class.lpfnWndProc = &DefWindowProcW;
        window_class.hInstance = GetModuleHandleW(nullptr);
        window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
        window_class.lpszClassName = L"OrvellaTestPlain";
        return RegisterClassExW(&window_class) != 0;
    }();
    (void)registered;
    HWND window = CreateWindowExW(extended_style, L"OrvellaTestPlain", title, WS_OVERLAPPEDWINDOW | WS_VISIBLE, 500,
                                  100, 300, 200, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    pump_for(std::chrono::milliseconds(50));
    return window;
}

bool make_foreground(HWND window)
{
    SetForegroundWindow(window);
    return pump_until([&] { return GetForegroundWindow() == window; }, std::chrono::seconds(3));
}

bool tray_holds_icon(HWND window, UINT id)
{
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = window;
    data.uID = id;
    return Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE;
}

}  // namespace orvella::wine_test

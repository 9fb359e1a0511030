// The Windows crash line: an unhandled-exception filter that writes one prepared line with
// WriteFile to a handle opened beforehand.
#include "app/win32/crash_log_win32.h"

#include <windows.h>

#include <atomic>
#include <cstdint>

namespace orvella::app::win32 {

namespace {

// The filter reaches no object: the handle and the previous filter are the process's.
std::atomic<HANDLE> g_handle{INVALID_HANDLE_VALUE};
LPTOP_LEVEL_EXCEPTION_FILTER g_previous = nullptr;

std::int64_t unix_millis() noexcept
{
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    const std::uint64_t ticks = (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    return static_cast<std::int64_t>(ticks / 10000) - 11644473600000LL;  // 100 ns since 1601
}

LONG WINAPI on_unhandled_exception(EXCEPTION_POINTERS* info) noexcept
{
    const DWORD code = info != nullptr && info->ExceptionRecord != nullptr ? info->ExceptionRecord->ExceptionCode : 0;
    char what[] = "exception 0x00000000: the panel ended";
    for (int i = 0; i < 8; ++i)
        what[12 + i] = "0123456789ABCDEF"[(code >> (28 - 4 * i)) & 0xF];
    char line[160];
    const std::size_t length = crash_line(unix_millis(), what, line, sizeof line);
    if (HANDLE handle = g_handle.load(); handle != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        WriteFile(handle, line, static_cast<DWORD>(length), &written, nullptr);
    }
    return g_previous != nullptr ? g_previous(info) : EXCEPTION_CONTINUE_SEARCH;
}

void point_at(const std::filesystem::path& path)
{
    // FILE_SHARE_DELETE: the log's rotation renames the file while this handle is open.
    HANDLE handle = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    HANDLE old = g_handle.exchange(handle);
    if (old != INVALID_HANDLE_VALUE)
        CloseHandle(old);
}

}  // namespace

void install_crash_log(FileLog& log)
{
    g_previous = SetUnhandledExceptionFilter(&on_unhandled_exception);
    log.set_file_observer(&point_at);
}

void uninstall_crash_log() noexcept
{
    SetUnhandledExceptionFilter(g_previous);
    g_previous = nullptr;
    // An open handle keeps the log's file, and so its folder, from being deleted.
    if (HANDLE old = g_handle.exchange(INVALID_HANDLE_VALUE); old != INVALID_HANDLE_VALUE)
        CloseHandle(old);
}

}  // namespace orvella::app::win32

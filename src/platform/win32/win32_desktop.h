// The desktop interface on Win32 (user32, shell32, kernel32).
#pragma once

//  What this does, and where it differs from the other platform: docs/platform-parity.md.
//
//  Threading: create, use and destroy a Win32Desktop on the user-interface thread. run_after()
//  tasks run on that thread from its message loop (WM_TIMER of the owner window), so a
//  task never outlives the desktop and the clipboard is always opened with a window of the
//  calling thread. A task still pending when the desktop is destroyed is dropped.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include <windows.h>

#include "base/result.h"
#include "platform/desktop.h"
#include "platform/win32/foreground_guard.h"

namespace orvella::platform::win32 {

// How long the clipboard is tried when another program holds it open.
inline constexpr int kClipboardOpenAttempts = 6;
inline constexpr std::chrono::milliseconds kClipboardOpenRetryDelay{5};

// The registered formats that keep a private write out of clipboard history and the cloud clipboard.
inline constexpr std::wstring_view kHistoryExclusionFormat = L"CanIncludeInClipboardHistory";
inline constexpr std::wstring_view kCloudExclusionFormat = L"CanUploadToCloudClipboard";

class Win32Desktop final : public Desktop {
public:
    // Fails when the message-only owner window cannot be created.
    static Result<std::unique_ptr<Win32Desktop>> create();
    ~Win32Desktop() override;
    Win32Desktop(const Win32Desktop&) = delete;
    Win32Desktop& operator=(const Win32Desktop&) = delete;

    // While a window of ours that carries WS_EX_NOACTIVATE is in front (no-focus mode, and the
    // web view took the focus), the other program that was in front before is brought back and
    // answered instead; when there is none, or it has gone, our own window is the answer.
    std::optional<NativeWindow> foreground_window() override;
    ProcessId window_process_id(NativeWindow window) override;
    ProcessId current_process_id() override;

    std::string window_program_name(NativeWindow window) override;
    bool window_refuses_input(NativeWindow window) override;

    Result<std::string> read_clipboard_text() override;
    Result<ClipboardSnapshot> read_clipboard(std::size_t max_bytes) override;
    Result<ClipboardStamp, ClipboardFailure> write_clipboard(const ClipboardSnapshot& snapshot) override;
    Result<ClipboardStamp, ClipboardFailure> write_clipboard_text(std::string_view utf8,
                                                                  ClipboardPrivacy privacy) override;
    bool clipboard_unchanged_since(ClipboardStamp stamp) override;
    bool clipboard_requested_since(ClipboardStamp stamp) override;

    std::size_t send_keys(std::span<const KeyRecord> records) override;


    std::uint64_t extended_style(NativeWindow window) override;
    void set_extended_style(NativeWindow window, std::uint64_t style) override;
    void bring_to_foreground(NativeWindow window) override;

    bool open_url(std::string_view utf8_url) override;

    void sleep(std::chrono::milliseconds duration) override;
    void run_after(std::chrono::milliseconds delay, std::function<void()> task) override;

    // The message-only window that owns what this desktop puts on the clipboard.
    HWND clipboard_owner() const { return m_owner; }
    // Null only when nothing could be watched at all.
    const ForegroundGuard* foreground_guard() const { return m_guard.get(); }

private:
    explicit Win32Desktop(HWND owner);
    bool open_clipboard();
    void run_timer(UINT_PTR id) noexcept;
    static LRESULT CALLBACK owner_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept;

    HWND m_owner;
    std::unique_ptr<ForegroundGuard> m_guard;
    UINT_PTR m_next_timer = 1;
    std::map<UINT_PTR, std::function<void()>> m_tasks;
};

}  // namespace orvella::platform::win32

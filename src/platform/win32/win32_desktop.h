// The desktop interface on Win32 (user32, shell32, kernel32; advapi32 for integrity levels, gdi32 for metafiles).
#pragma once

//  What this does, and where it differs from the other platform: docs/platform-parity.md.
//
//  Threading: create, use and destroy a Win32Desktop on the user-interface thread. run_after()
//  tasks run on that thread from its message loop (WM_TIMER of the owner window), so a
//  task never outlives the desktop and the clipboard is always opened with a window of the
//  calling thread. A task still pending when the desktop is destroyed is dropped. Another
//  program that reads our clipboard text waits for this thread's message loop to render it;
//  destroying the desktop renders what nobody has asked for yet, so it stays on the clipboard.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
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

// The call that inserts key records: SendInput, or a test's stand-in around it.
using SendInputFunction = UINT(WINAPI*)(UINT count, LPINPUT inputs, int size);

class Win32Desktop final : public Desktop {
public:
    // Fails when the message-only owner window cannot be created.
    static Result<std::unique_ptr<Win32Desktop>> create(SendInputFunction send_input = &SendInput);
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
    // Compares the integrity levels of the window's process and ours (platform/win32/integrity.h).
    bool window_refuses_input(NativeWindow window) override;

    Result<std::string> read_clipboard_text() override;
    Result<ClipboardSnapshot> read_clipboard(std::size_t max_bytes) override;
    Result<ClipboardStamp, ClipboardFailure> write_clipboard(const ClipboardSnapshot& snapshot) override;
    // The text is rendered on request (WM_RENDERFORMAT to the owner window); its privacy marks
    // are placed at once. Reading it back from this process, on this thread, renders it too.
    Result<ClipboardStamp, ClipboardFailure> write_clipboard_text(std::string_view utf8,
                                                                  ClipboardPrivacy privacy) override;
    bool clipboard_unchanged_since(ClipboardStamp stamp) override;
    // True once the text of that write was rendered for a reader: any reader, this process's own
    // reads included (the owner window cannot tell who asked).
    bool clipboard_requested_since(ClipboardStamp stamp) override;

    // Virtual keys with the scan codes of the foreground window's keyboard layout.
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
    Win32Desktop(HWND owner, SendInputFunction send_input);
    bool open_clipboard();
    void run_timer(UINT_PTR id) noexcept;
    void render_offered_text() noexcept;
    void render_all_formats() noexcept;
    void drop_offered_text() noexcept;
    static LRESULT CALLBACK owner_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept;

    HWND m_owner;
    SendInputFunction m_send_input;
    std::unique_ptr<ForegroundGuard> m_guard;
    // The text of our last write, until somebody empties the clipboard; rendered on request.
    std::optional<std::wstring> m_offered;
    // The write that offered it, and whether a reader has asked for it since.
    std::uint64_t m_offered_stamp = 0;
    bool m_offered_requested = false;
    UINT_PTR m_next_timer = 1;
    std::map<UINT_PTR, std::function<void()>> m_tasks;
};

}  // namespace orvella::platform::win32

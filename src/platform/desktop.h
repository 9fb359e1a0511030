// The desktop interface: everything the commands need from the operating system, behind one small seam.
#pragma once

//  Implemented by:  platform/x11 (Linux, X11 + GTK clipboard)  and  platform/win32.
//  Tests use tests/fakes/fake_desktop.h, which records every call with its time.
//
//  Threading: every member is called on the host's user-interface thread, except that
//  run_after() may hand its task to whatever thread the backend needs for clipboard work;
//  the task itself may call the clipboard members.
//  Lifetime: the host owns the Desktop and keeps it alive until after the event loop ends.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace orvella::platform {

// A native top-level window: an HWND on Windows, an X11 window id on Linux.
struct NativeWindow {
    std::uintptr_t id = 0;
    friend bool operator==(NativeWindow, NativeWindow) = default;
};

using ProcessId = std::uint32_t;

// Whether a clipboard write may enter clipboard history and the cloud clipboard.
// Patient text is always written Private.
enum class ClipboardPrivacy { Ordinary, Private };

// Identifies the clipboard content that one write produced, so that a later check can tell
// whether anybody has written since (Windows: sequence number; X11: our selection ownership).
struct ClipboardStamp {
    std::uint64_t value = 0;
    friend bool operator==(ClipboardStamp, ClipboardStamp) = default;
};

// Why a clipboard write failed. The platform tells which; the commands word it for the page.
enum class ClipboardFailure {
    HeldByAnotherParty,  // the clipboard could not be opened or taken over in time
    CouldNotPlaceText,   // it was, but the text (or its privacy marks) could not be placed
};

// One format of what the clipboard held, as the platform names it (Windows: "CF_<number>" for a
// standard format, the registered name otherwise; X11: the target's atom name, such as
// "text/plain;charset=utf-8" or "image/png"). Opaque to the commands: only the platform that
// read it writes it back.
struct ClipboardItem {
    std::string format;
    std::string bytes;
    friend bool operator==(const ClipboardItem&, const ClipboardItem&) = default;
};

// Everything the clipboard held, in the order its owner offered the formats, within a bound.
struct ClipboardSnapshot {
    std::vector<ClipboardItem> items;  // empty: the clipboard was empty
    // Formats that were on the clipboard but are not kept: above the size bound, or of a kind
    // that cannot be copied (a live handle of the owner's). Named for the log.
    std::vector<std::string> left_out;
    std::size_t bytes() const
    {
        std::size_t total = 0;
        for (const ClipboardItem& item : items)
            total += item.bytes.size();
        return total;
    }
};

// One synthetic keyboard record. Keys are named by their Windows virtual-key codes; the
// X11 backend maps them (VK_CONTROL -> Control_L, 'V' -> v).
enum class VirtualKey : std::uint16_t { Control = 0x11, V = 0x56 };
enum class KeyAction { Down, Up };
struct KeyRecord {
    VirtualKey key;
    KeyAction action;
    friend bool operator==(KeyRecord, KeyRecord) = default;
};

// The one extended-style bit the commands change. Other bits are the backend's business and
// must survive a read-modify-write unchanged.
inline constexpr std::uint64_t kStyleNoActivate = 0x08000000;  // WS_EX_NOACTIVATE

class Desktop {
public:
    virtual ~Desktop() = default;

    // The window that has the keyboard foreground, if any.
    virtual std::optional<NativeWindow> foreground_window() = 0;
    // The process that owns the window; 0 when it cannot be told.
    virtual ProcessId window_process_id(NativeWindow window) = 0;
    virtual ProcessId current_process_id() = 0;

    // The executable's base name of the process that owns the window ("notepad.exe", "gedit");
    // empty when it cannot be told.
    virtual std::string window_program_name(NativeWindow window) = 0;
    // True when synthetic input to the window is refused without an error: on Windows, a
    // window of a process at a higher integrity level than ours (a program run as
    // administrator). False where the platform has no such rule.
    virtual bool window_refuses_input(NativeWindow window) = 0;

    // Unicode text on the clipboard, UTF-8, up to the first NUL. Fails when there is no text
    // or the clipboard cannot be opened or read in time.
    virtual Result<std::string> read_clipboard_text() = 0;
    // Every format the clipboard holds, each copied out, up to `max_bytes` in all (the text
    // forms are kept first; formats that do not fit are named in left_out). Fails when the
    // clipboard cannot be opened or read in time.
    virtual Result<ClipboardSnapshot> read_clipboard(std::size_t max_bytes) = 0;
    // Replaces the clipboard's content with exactly the snapshot's formats (an empty snapshot
    // empties it).
    virtual Result<ClipboardStamp, ClipboardFailure> write_clipboard(const ClipboardSnapshot& snapshot) = 0;
    // Replaces the clipboard's content with the text; on failure, says which kind it was.
    virtual Result<ClipboardStamp, ClipboardFailure> write_clipboard_text(std::string_view utf8,
                                                                          ClipboardPrivacy privacy) = 0;
    // True while the clipboard still holds exactly what the write that returned `stamp` put there.
    virtual bool clipboard_unchanged_since(ClipboardStamp stamp) = 0;
    // True once another program has asked for the content that the write with `stamp` put
    // there (Windows: the text is rendered on request; X11: a selection request arrived).
    virtual bool clipboard_requested_since(ClipboardStamp stamp) = 0;

    // Sends the records as one batch, in order, with the scan codes of the user's keyboard
    // layout. Returns how many records the system took; fewer than given means the rest were
    // not sent.
    virtual std::size_t send_keys(std::span<const KeyRecord> records) = 0;

    virtual std::uint64_t extended_style(NativeWindow window) = 0;
    virtual void set_extended_style(NativeWindow window, std::uint64_t style) = 0;
    virtual void bring_to_foreground(NativeWindow window) = 0;

    // Hands the URL, unchanged and as one argument, to the default handler. True when the
    // system accepted the request.
    virtual bool open_url(std::string_view utf8_url) = 0;

    // Blocks the calling thread.
    virtual void sleep(std::chrono::milliseconds duration) = 0;
    // Runs the task once, about `delay` from now, where clipboard work is allowed. The task
    // calls clipboard_unchanged_since() and write_clipboard_text() while holding a lock that the
    // user-interface thread may be waiting for, so if it runs on another thread those members
    // must not wait for the user-interface thread there; running it on the user-interface
    // thread (a main-loop timer) avoids the question. A task still waiting when the Desktop is
    // destroyed is dropped, never run late: the commands carry out their own pending work first.
    virtual void run_after(std::chrono::milliseconds delay, std::function<void()> task) = 0;
};

}  // namespace orvella::platform

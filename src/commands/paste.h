// Paste into the foreground program: clipboard, Ctrl+V, and the guarded write-back of the earlier text.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/desktop.h"

namespace orvella::commands {

// Reply when there is no foreground window or it belongs to this process.
inline constexpr std::string_view kNoTarget = "BRAK_CELU";
// A failed clipboard write reaches the page as this prefix and the failure's description.
inline constexpr std::string_view kClipboardFailurePrefix = "Schowek: ";

// The descriptions of the clipboard failures the platform reports, the same on every platform.
inline constexpr std::string_view kClipboardHeldByAnotherParty =
    "The native clipboard is not accessible due to being held by another party.";
inline constexpr std::string_view kClipboardCouldNotPlaceText =
    "Unknown error while interacting with the clipboard: Could not place the specified text to the clipboard";
std::string_view clipboard_failure_text(platform::ClipboardFailure failure);

// Time the target program gets to see the new clipboard owner before the keystrokes.
inline constexpr std::chrono::milliseconds kKeysDelay{50};
// Time the target program gets to read the clipboard after Ctrl+V before the write-back.
inline constexpr std::chrono::milliseconds kRestoreDelay{300};

// Ctrl+V as one batch: the generic Ctrl key, no other modifier touched.
inline constexpr std::array<platform::KeyRecord, 4> kPasteKeys{{
    {platform::VirtualKey::Control, platform::KeyAction::Down},
    {platform::VirtualKey::V, platform::KeyAction::Down},
    {platform::VirtualKey::V, platform::KeyAction::Up},
    {platform::VirtualKey::Control, platform::KeyAction::Up},
}};

// Puts the user's earlier clipboard text back after a paste, without ever losing the user's
// clipboard:
//  - the write-back happens only while the clipboard still holds what the paste wrote
//    (a copy made in between wins);
//  - a paste that starts while a write-back is pending takes that write-back over (keeps its
//    saved text, moves its stamp and deadline to the new write), so a burst of pastes ends with
//    the text from before the first one;
//  - flush() carries out a pending write-back at once; the destructor calls it, so one still
//    pending when the process ends is not lost.
//
// Threading: paste-side members and flush() run on the user-interface thread; the delayed
// task runs wherever Desktop::run_after runs it. State is behind a mutex, which the task holds
// while it checks and writes, so a paste never interleaves with a write-back. Tasks share the
// state, so one that fires after this object is gone finds nothing to do.
// Lifetime: the Desktop must outlive this object and every task it scheduled.
class ClipboardRestore {
public:
    explicit ClipboardRestore(platform::Desktop& desktop);
    ~ClipboardRestore();
    ClipboardRestore(const ClipboardRestore&) = delete;
    ClipboardRestore& operator=(const ClipboardRestore&) = delete;

    struct Saved {
        std::string text;
        platform::ClipboardStamp stamp;  // the write the text is to replace
    };

    // Start of a paste. If a write-back is pending and the clipboard still holds that paste's
    // text, it is cancelled and its saved text handed to the caller, who must not read the
    // clipboard. Otherwise any pending write-back is dropped (the guard would skip it anyway)
    // and the caller reads the clipboard itself.
    std::optional<Saved> take_pending();
    // Writes `saved.text` back kRestoreDelay from now, if the clipboard then still holds what
    // the write with `saved.stamp` put there. Replaces any pending write-back.
    void schedule(Saved saved);
    // Carries out a pending write-back now (guard included).
    void flush();
    bool pending() const;

private:
    struct State;
    static void run_pending(State& state, std::uint64_t generation);
    static void write_back_locked(State& state);
    std::shared_ptr<State> m_state;
};

// The paste itself, after "text" has been decoded. Succeeds, or fails with kNoTarget or
// kClipboardFailurePrefix + the failure's description. Every clipboard write is Private.
Status paste_text(platform::Desktop& desktop, ClipboardRestore& restore, std::string_view text);

}  // namespace orvella::commands

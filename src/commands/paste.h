// Paste into the foreground program: clipboard, Ctrl+V, and the guarded write-back of what the clipboard held.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/log.h"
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

// Replies when the text is on the clipboard but the panel could not press Ctrl+V for the user:
// the page shows them as they are. Both begin with kPasteYourselfCode, so a page can tell
// this case from every other failure; the earlier clipboard is then not put back.
inline constexpr std::string_view kPasteYourselfCode = "WKLEJ_RECZNIE";
// The target runs at a higher integrity level (as administrator): Windows drops our keys.
inline constexpr std::string_view kTargetRefusesInput =
    "WKLEJ_RECZNIE: Program docelowy działa jako administrator i nie przyjmuje klawiszy z panelu. "
    "Tekst jest w schowku: naciśnij Ctrl+V.";
// The system took fewer key records than sent.
inline constexpr std::string_view kKeysNotSent =
    "WKLEJ_RECZNIE: Nie udało się nacisnąć Ctrl+V w programie docelowym. Tekst jest w schowku: naciśnij Ctrl+V.";

// Time the target program gets to see the new clipboard owner before the keystrokes.
inline constexpr std::chrono::milliseconds kKeysDelay{50};
// How often a write-back that waits for a remote-session client looks again.
inline constexpr std::chrono::milliseconds kRemotePoll{100};
// At most this much of the earlier clipboard is kept for the write-back.
inline constexpr std::size_t kClipboardSnapshotBound = 32u * 1024u * 1024u;

// The write-back's timing; both can be set by the clinic's IT.
struct PasteTimings {
    // After Ctrl+V, the target has this long to read the clipboard before the write-back.
    std::chrono::milliseconds restore_delay{300};
    // A remote-session client reads the clipboard only when the remote program asks for it:
    // its write-back waits for that request, but never longer than this.
    std::chrono::milliseconds remote_restore_bound{5000};
};

// Ctrl+V as one batch: the generic Ctrl key, no other modifier touched.
inline constexpr std::array<platform::KeyRecord, 4> kPasteKeys{{
    {platform::VirtualKey::Control, platform::KeyAction::Down},
    {platform::VirtualKey::V, platform::KeyAction::Down},
    {platform::VirtualKey::V, platform::KeyAction::Up},
    {platform::VirtualKey::Control, platform::KeyAction::Up},
}};

// The key-ups that release what the first `sent` records of kPasteKeys pressed, in order.
std::vector<platform::KeyRecord> keys_to_release(std::size_t sent);

// True for the programs that show a remote session and hand the clipboard to it lazily
// (remote-desktop and published-application clients). Compared by executable base name,
// case-insensitively.
bool is_remote_session_client(std::string_view program_name);

// Puts everything the user had on the clipboard back after a paste, without ever losing the
// user's clipboard:
//  - the write-back happens only while the clipboard still holds what the paste wrote
//    (a copy made in between wins);
//  - for a remote-session client it waits until something asked for the pasted text (or the
//    bound passed), then one more poll, so the client has fetched it before it changes;
//  - a paste that starts while a write-back is pending takes that write-back over (keeps its
//    saved content, moves its stamp and deadline to the new write), so a burst of pastes ends
//    with the content from before the first one;
//  - flush() carries out a pending write-back at once; the destructor calls it, so one still
//    pending when the process ends is not lost.
//
// Threading: paste-side members and flush() run on the user-interface thread; the delayed
// task runs wherever Desktop::run_after runs it. State is behind a mutex, which the task holds
// while it checks and writes, so a paste never interleaves with a write-back. Tasks share the
// state, so one that fires after this object is gone finds nothing to do.
// Lifetime: the Desktop and the Log must outlive this object and every task it scheduled.
class ClipboardRestore {
public:
    explicit ClipboardRestore(platform::Desktop& desktop, Log& log = null_log(), PasteTimings timings = {});
    ~ClipboardRestore();
    ClipboardRestore(const ClipboardRestore&) = delete;
    ClipboardRestore& operator=(const ClipboardRestore&) = delete;

    struct Saved {
        platform::ClipboardSnapshot content;
        platform::ClipboardStamp stamp;  // the write the content is to replace
        bool wait_for_request = false;   // the target is a remote-session client
    };

    // Start of a paste. If a write-back is pending and the clipboard still holds that paste's
    // text, it is cancelled and its saved content handed to the caller, who must not read the
    // clipboard. Otherwise any pending write-back is dropped (the guard would skip it anyway)
    // and the caller reads the clipboard itself.
    std::optional<Saved> take_pending();
    // Writes `saved.content` back restore_delay from now (see above for remote clients), if the
    // clipboard then still holds what the write with `saved.stamp` put there. Replaces any
    // pending write-back.
    void schedule(Saved saved);
    // Carries out a pending write-back now (guard included).
    void flush();
    bool pending() const;

    Log& log();

private:
    struct State;
    static void run_pending(const std::shared_ptr<State>& state, std::uint64_t generation,
                            std::chrono::milliseconds waited, bool request_seen);
    static void write_back_locked(State& state);
    std::shared_ptr<State> m_state;
};

// The paste itself, after "text" has been decoded. Succeeds, or fails with kNoTarget,
// kClipboardFailurePrefix + the failure's description, or one of the kPasteYourselfCode
// replies. Every write of the text is Private. The outcome is logged with the target program's
// name, never with the text.
Status paste_text(platform::Desktop& desktop, ClipboardRestore& restore, std::string_view text);

}  // namespace orvella::commands

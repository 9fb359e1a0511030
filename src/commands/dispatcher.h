// The one handler for the page's native commands: recognises the name, decodes the argument,
// runs the command body and answers the call exactly once.
#pragma once

#include <string_view>

#include "commands/command_call.h"
#include "commands/paste.h"
#include "platform/desktop.h"

namespace orvella::commands {

inline constexpr std::string_view kPasteCommand = "wklej_tekst";
inline constexpr std::string_view kOpenInBrowserCommand = "otworz_w_przegladarce";
inline constexpr std::string_view kNoFocusCommand = "ustaw_bez_fokusa";

// Threading: dispatch() and flush() are called on the host's user-interface thread, one call at
// a time. The only work that outlives a call is the clipboard write-back after a paste (see
// ClipboardRestore), which may run on the thread Desktop::run_after chooses.
// Lifetime: the Desktop must outlive the dispatcher. Destroying the dispatcher carries out a
// pending clipboard write-back; the host should still call flush() once its event loop ends,
// before it tears the Desktop down.
class CommandDispatcher {
public:
    explicit CommandDispatcher(platform::Desktop& desktop);

    // True: the name is one of the three commands and the call has been answered. False: the
    // name is not one of them and the call was released unanswered (the host answers it).
    // Never throws.
    bool dispatch(CommandCall call) noexcept;

    // Carries out a pending clipboard write-back now.
    void flush();

private:
    CommandReply run(CommandCall& call, std::string_view command);

    platform::Desktop& m_desktop;
    ClipboardRestore m_restore;
};

// Which of the three commands the name is, by its length in bytes and then byte for byte;
// an empty view when it is none of them.
std::string_view recognise_command(std::string_view name);

}  // namespace orvella::commands

// The one handler for the page's native commands: finds the name in the command table, runs
// its row and answers the call exactly once.
#pragma once

#include "commands/command_call.h"
#include "commands/paste.h"
#include "commands/table.h"
#include "platform/desktop.h"

namespace orvella::commands {

// Threading: dispatch() and flush() are called on the host's user-interface thread, one call at
// a time. The only work that outlives a call is the clipboard write-back after a paste (see
// ClipboardRestore), which may run on the thread Desktop::run_after chooses.
// Lifetime: the Desktop must outlive the dispatcher. Destroying the dispatcher carries out a
// pending clipboard write-back; the host should still call flush() once its event loop ends,
// before it tears the Desktop down.
class CommandDispatcher {
public:
    // The log gets each paste's outcome (never its text); the timings are the clipboard
    // write-back's. Both must outlive the dispatcher, as the Desktop must.
    explicit CommandDispatcher(platform::Desktop& desktop, Log& log = null_log(), PasteTimings timings = {});

    // True: the name is a command of the table and the call has been answered. False: it is not
    // and the call was released unanswered (the host answers it). Never throws.
    bool dispatch(CommandCall call) noexcept;
    // The same for a row already found.
    void dispatch(const CommandEntry& command, CommandCall call) noexcept;

    // Carries out a pending clipboard write-back now.
    void flush();

private:
    platform::Desktop& m_desktop;
    ClipboardRestore m_restore;
};

}  // namespace orvella::commands

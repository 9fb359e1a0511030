// The native command dispatcher.
#include "commands/dispatcher.h"

#include <string>

namespace orvella::commands {

CommandDispatcher::CommandDispatcher(platform::Desktop& desktop, Log& log, PasteTimings timings)
    : m_desktop(desktop), m_restore(desktop, log, timings)
{
}

bool CommandDispatcher::dispatch(CommandCall call) noexcept
{
    const CommandEntry* command = find_command(call.name);
    if (command == nullptr)
        return false;
    dispatch(*command, std::move(call));
    return true;
}

void CommandDispatcher::dispatch(const CommandEntry& command, CommandCall call) noexcept
{
    try {
        CommandContext context{m_desktop, m_restore};
        call.reply.answer(command.run(context, call));
    } catch (...) {
        // Only the host's callbacks (native handle, reply sink) or an allocation can throw here;
        // the call still gets its one answer.
        try {
            call.reply.answer(CommandReply::failed("command " + std::string(command.name) + " failed unexpectedly"));
        } catch (...) {
        }
    }
}

void CommandDispatcher::flush() { m_restore.flush(); }

}  // namespace orvella::commands

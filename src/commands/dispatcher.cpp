// The native command dispatcher.
#include "commands/dispatcher.h"

#include <string>

#include "commands/arguments.h"
#include "commands/no_focus.h"
#include "commands/open_in_browser.h"

namespace orvella::commands {

namespace {

CommandReply reply_for(const Status& status)
{
    return status.ok() ? CommandReply::success() : CommandReply::failed(status.error());
}

}  // namespace

std::string_view recognise_command(std::string_view name)
{
    std::string_view candidate;
    switch (name.size()) {
    case kPasteCommand.size():
        candidate = kPasteCommand;
        break;
    case kOpenInBrowserCommand.size():
        candidate = kOpenInBrowserCommand;
        break;
    case kNoFocusCommand.size():
        candidate = kNoFocusCommand;
        break;
    default:
        return {};
    }
    return name == candidate ? candidate : std::string_view{};
}

CommandDispatcher::CommandDispatcher(platform::Desktop& desktop) : m_desktop(desktop), m_restore(desktop) {}

bool CommandDispatcher::dispatch(CommandCall call) noexcept
{
    std::string_view command = recognise_command(call.name);
    if (command.empty())
        return false;
    try {
        call.reply.answer(run(call, command));
    } catch (...) {
        // Only the host's callbacks (native handle, reply sink) or an allocation can throw here;
        // the call still gets its one answer.
        try {
            call.reply.answer(CommandReply::failed("command " + std::string(command) + " failed unexpectedly"));
        } catch (...) {
        }
    }
    return true;
}

void CommandDispatcher::flush() { m_restore.flush(); }

CommandReply CommandDispatcher::run(CommandCall& call, std::string_view command)
{
    if (command == kPasteCommand) {
        auto text = string_argument(std::move(call.payload), command, "text");
        if (!text)
            return CommandReply::failed(text.error());
        return reply_for(paste_text(m_desktop, m_restore, *text));
    }
    if (command == kOpenInBrowserCommand) {
        auto url = string_argument(std::move(call.payload), command, "url");
        if (!url)
            return CommandReply::failed(url.error());
        return reply_for(open_in_browser(m_desktop, *url));
    }
    // ustaw_bez_fokusa: the calling window's failure comes before the argument's.
    if (!call.window)
        return CommandReply::failed(call.window.error());
    auto enabled = boolean_argument(call.payload, command, "enabled");
    if (!enabled)
        return CommandReply::failed(enabled.error());
    if (!call.window->native_handle)
        return CommandReply::failed("window " + call.window->label + " has no native handle");
    auto handle = call.window->native_handle();
    if (!handle)
        return CommandReply::failed(handle.error());
    return reply_for(set_no_focus(m_desktop, *handle, *enabled));
}

}  // namespace orvella::commands

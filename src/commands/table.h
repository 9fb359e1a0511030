// The panel's own commands, one row each: the name the page calls, the reader of its argument
// and the body. The dispatcher, the recognition of a name and the access policy's list of own
// commands all read this table; adding a command is one row here and its body.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "commands/command_call.h"
#include "commands/paste.h"
#include "platform/desktop.h"

namespace orvella::commands {

// What a command body may use besides its argument.
struct CommandContext {
    platform::Desktop& desktop;
    ClipboardRestore& restore;
};

// Reads the argument, runs the body, and turns the outcome into the page's reply. Never throws
// of its own accord; a throwing platform callback is the dispatcher's to answer.
using CommandRunner = CommandReply (*)(CommandContext& context, CommandCall& call);

struct CommandEntry {
    std::string_view name;  // as the page calls it, byte for byte
    CommandRunner run;
};

std::span<const CommandEntry> command_table();
// The row of the name, compared byte for byte; null when the name is no command of the panel.
const CommandEntry* find_command(std::string_view name);
// The names, in the table's order: the own commands the access policy knows.
std::vector<std::string_view> command_names();

}  // namespace orvella::commands

// The table of the panel's commands: each row joins an argument reader to a command body.
#include "commands/table.h"

#include <algorithm>
#include <utility>

#include "commands/arguments.h"
#include "commands/no_focus.h"
#include "commands/open_in_browser.h"

namespace orvella::commands {

namespace {

// The argument of a command whose one argument is a string, moved out of the payload.
template <const std::string_view& Name, const std::string_view& Key>
Result<std::string> read_string(CommandCall& call)
{
    return string_argument(std::move(call.payload), Name, Key);
}

struct NoFocusArgs {
    platform::NativeWindow window;
    bool enabled = false;
};

// The calling window's failure comes before the argument's, its native handle's after.
template <const std::string_view& Name>
Result<NoFocusArgs> read_no_focus(CommandCall& call)
{
    if (!call.window)
        return call.window.failure();
    auto enabled = boolean_argument(call.payload, Name, "enabled");
    if (!enabled)
        return enabled.failure();
    if (!call.window->native_handle)
        return fail("window " + call.window->label + " has no native handle");
    auto handle = call.window->native_handle();
    if (!handle)
        return handle.failure();
    return NoFocusArgs{*handle, *enabled};
}

Status paste_body(CommandContext& context, std::string text)
{
    return paste_text(context.desktop, context.restore, text);
}

Status open_in_browser_body(CommandContext& context, std::string url)
{
    return open_in_browser(context.desktop, url);
}

Status no_focus_body(CommandContext& context, NoFocusArgs args)
{
    return set_no_focus(context.desktop, args.window, args.enabled);
}

// One row's runner: the reader's failure, else the body's outcome, as the page's reply.
template <auto Read, auto Body>
CommandReply run(CommandContext& context, CommandCall& call)
{
    auto argument = Read(call);
    if (!argument)
        return CommandReply::failed(argument.error());
    const Status status = Body(context, std::move(*argument));
    return status.ok() ? CommandReply::success() : CommandReply::failed(status.error());
}

constexpr std::string_view kPaste = "wklej_tekst";
constexpr std::string_view kOpenInBrowser = "otworz_w_przegladarce";
constexpr std::string_view kNoFocus = "ustaw_bez_fokusa";
constexpr std::string_view kText = "text";
constexpr std::string_view kUrl = "url";

constexpr CommandEntry kCommands[] = {
    {kPaste, &run<&read_string<kPaste, kText>, &paste_body>},
    {kOpenInBrowser, &run<&read_string<kOpenInBrowser, kUrl>, &open_in_browser_body>},
    {kNoFocus, &run<&read_no_focus<kNoFocus>, &no_focus_body>},
};

}  // namespace

std::span<const CommandEntry> command_table() { return kCommands; }

const CommandEntry* find_command(std::string_view name)
{
    const auto it = std::find_if(std::begin(kCommands), std::end(kCommands),
                                 [&](const CommandEntry& entry) { return entry.name == name; });
    return it == std::end(kCommands) ? nullptr : &*it;
}

std::vector<std::string_view> command_names()
{
    std::vector<std::string_view> names;
    for (const CommandEntry& entry : kCommands)
        names.push_back(entry.name);
    return names;
}

}  // namespace orvella::commands

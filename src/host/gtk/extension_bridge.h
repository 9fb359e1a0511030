// The user-interface side of the page bridge: where the panel's web-process extension is
// installed, and the calls it carries, answered through the host.
#pragma once

#include <optional>
#include <string>

#include <webkit2/webkit2.h>

namespace orvella::host {
class HostCore;
}

namespace orvella::host::gtk {

// The folder holding the extension: `web-extensions` beside the executable (build trees), else
// `../lib/orvella/web-extensions` from it (installations). Only the program's own folders are
// searched; none when neither holds the extension.
std::optional<std::string> web_extension_directory();

// Answers one message of the extension through the host: exactly one reply per call, whatever
// the message holds. False for a message that is no call of ours (left to other handlers).
bool handle_extension_message(WebKitUserMessage* message, HostCore& core, const std::string& webview) noexcept;

}  // namespace orvella::host::gtk

// Every text the host itself answers a page with, in one place, so both backends say the same.
#pragma once

#include <string>
#include <string_view>

namespace orvella::host {

// A page message that is not a call the page interface sends.
inline constexpr std::string_view kMalformedMessageText = "bridge message is malformed";
// A message whose sending document the engine does not name.
inline constexpr std::string_view kNoSourceText = "bridge message has no source";
// A call whose handling threw: "host error" or "host error: <what>".
inline constexpr std::string_view kHostErrorText = "host error";
inline constexpr std::string_view kNotMainWebViewText = "the calling web view is not the main web view of a window";
inline constexpr std::string_view kNoNativeHandleText = "the window has no native handle";
inline constexpr std::string_view kDevToolsOffText = "the developer tools are off in the release flavour of the panel";
inline constexpr std::string_view kNoPointerText = "no pointer device";
inline constexpr std::string_view kMenuPositionOutsideText = "the menu's position is outside the window's coordinates";

inline std::string not_found_text(std::string_view command) { return "Command " + std::string(command) + " not found"; }
inline std::string not_implemented_text(std::string_view command)
{
    return "Host operation " + std::string(command) + " is not implemented";
}
inline std::string not_available_text(std::string_view operation)
{
    return "Host operation " + std::string(operation) + " is not available on this platform";
}
inline std::string window_not_found_text(std::string_view label) { return "window not found: " + std::string(label); }
inline std::string webview_not_found_text(std::string_view label) { return "web view not found: " + std::string(label); }
inline std::string host_error_text(std::string_view what)
{
    return what.empty() ? std::string(kHostErrorText) : std::string(kHostErrorText) + ": " + std::string(what);
}
inline std::string not_editing_command_text(std::string_view item) { return "not an editing command: " + std::string(item); }

}  // namespace orvella::host

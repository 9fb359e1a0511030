// UTF-8 <-> UTF-16 at the Win32 edge: portable code holds UTF-8, Windows takes wide strings.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvella::platform::win32 {

// Nothing when the input is not valid UTF-8 (or too long for the system's converter).
std::optional<std::wstring> to_utf16(std::string_view utf8);
// Nothing when the input holds an unpaired surrogate.
std::optional<std::string> to_utf8(std::wstring_view utf16);

// The system's text for an error code (GetLastError), without the trailing line break.
std::string system_error_text(unsigned long code);

}  // namespace orvella::platform::win32

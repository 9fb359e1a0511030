// The seam between the URL parser and the platform's IDNA facility (ICU on Linux, the system on Windows).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvella::url::detail {

// UTS #46 ToASCII with the URL parser's settings: CheckHyphens false, CheckBidi true,
// CheckJoiners true, UseSTD3ASCIIRules false, Transitional false, and VerifyDnsLength equal to
// be_strict. Input is UTF-8. Returns nothing when the facility reports an error that these
// settings count. Implemented once per platform (idna_icu.cpp, idna_win32.cpp); thread-safe.
std::optional<std::string> idna_to_ascii(std::string_view utf8, bool be_strict);

// False when idna_to_ascii falls back to a facility that departs from UTS #46 (Windows without
// the system's ICU, as under Wine): callers and tests then know which results to expect.
bool idna_follows_uts46();

}  // namespace orvella::url::detail

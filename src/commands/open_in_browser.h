// Opening an http(s) address in the user's default browser.
#pragma once

#include <string_view>

#include "base/result.h"
#include "platform/desktop.h"

namespace orvella::commands {

inline constexpr std::string_view kOnlyWebAddresses = "Dozwolone tylko adresy http(s).";
inline constexpr std::string_view kBrowserFailed = "Nie udalo sie otworzyc przegladarki.";

// True when the address starts with "https://" or "http://", compared byte for byte: no
// trimming, no case folding, and nothing after the prefix is looked at.
bool is_web_address(std::string_view url);

// Hands an accepted address, unchanged, to the default handler. Fails with kOnlyWebAddresses
// (nothing started) or kBrowserFailed (the system refused the request).
Status open_in_browser(platform::Desktop& desktop, std::string_view url);

}  // namespace orvella::commands

// Opening an http(s) address in the user's default browser.
#include "commands/open_in_browser.h"

#include <string>

namespace orvella::commands {

bool is_web_address(std::string_view url)
{
    return url.starts_with("https://") || url.starts_with("http://");
}

Status open_in_browser(platform::Desktop& desktop, std::string_view url)
{
    if (!is_web_address(url))
        return fail(std::string(kOnlyWebAddresses));
    if (!desktop.open_url(url))
        return fail(std::string(kBrowserFailed));
    return {};
}

}  // namespace orvella::commands

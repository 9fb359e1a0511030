// Shell-style glob matching of plain labels (window and web-view labels).
#pragma once

#include <string_view>

namespace orvella::url {

// '*' any run, '?' one character, '[...]' a class with ranges and '!' negation, '\' escapes.
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace orvella::url

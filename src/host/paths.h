// Path helpers the page may call (POSIX rules, like the page world's usual path libraries) and
// the per-user base directories named after the application's identifier.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvella::host::paths {

std::string normalize(std::string_view path);
std::string join(const std::vector<std::string>& parts);
// Resolves right to left until an absolute path is formed, starting from `cwd`.
std::string resolve(const std::vector<std::string>& parts, std::string_view cwd);
std::string dirname(std::string_view path);
std::string basename(std::string_view path, std::string_view ext = {});
std::string extname(std::string_view path);
bool is_absolute(std::string_view path);

// "Home", "Temp", "Data", "Config", "Cache", and "AppData", "AppConfig", "AppCache",
// "AppLocalData" (the latter four under the identifier). No value for an unknown name or
// when the environment does not say.
std::optional<std::string> base_directory(std::string_view name, std::string_view identifier);

}  // namespace orvella::host::paths

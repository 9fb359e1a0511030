// Path helpers and per-user base directories.
#include "host/paths.h"

#include <cstdlib>

namespace orvella::host::paths {

namespace {

std::string_view strip_trailing_slashes(std::string_view path)
{
    while (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    return path;
}

std::optional<std::string> env(const char* name)
{
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0')
        return std::nullopt;
    return std::string(value);
}

std::optional<std::string> xdg(const char* variable, const char* fallback_under_home)
{
    if (auto value = env(variable); value && is_absolute(*value))
        return value;
    if (auto home = env("HOME"))
        return *home + "/" + fallback_under_home;
    return std::nullopt;
}

}  // namespace

bool is_absolute(std::string_view path) { return !path.empty() && path.front() == '/'; }

std::string normalize(std::string_view path)
{
    if (path.empty())
        return ".";
    const bool absolute = path.front() == '/';
    const bool trailing = path.back() == '/';
    std::vector<std::string_view> stack;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos)
            end = path.size();
        const std::string_view segment = path.substr(start, end - start);
        if (segment == "..") {
            if (!stack.empty() && stack.back() != "..")
                stack.pop_back();
            else if (!absolute)
                stack.push_back(segment);
        } else if (!segment.empty() && segment != ".") {
            stack.push_back(segment);
        }
        start = end + 1;
    }
    std::string out = absolute ? "/" : "";
    for (std::size_t i = 0; i < stack.size(); ++i) {
        if (i > 0)
            out += '/';
        out += stack[i];
    }
    if (out.empty())
        return ".";
    if (trailing && out != "/")
        out += '/';
    return out;
}

std::string join(const std::vector<std::string>& parts)
{
    std::string joined;
    for (const std::string& part : parts) {
        if (part.empty())
            continue;
        if (!joined.empty())
            joined += '/';
        joined += part;
    }
    return normalize(joined);
}

std::string resolve(const std::vector<std::string>& parts, std::string_view cwd)
{
    std::string resolved;
    bool absolute = false;
    for (auto it = parts.rbegin(); it != parts.rend() && !absolute; ++it) {
        if (it->empty())
            continue;
        resolved = resolved.empty() ? *it : *it + "/" + resolved;
        absolute = is_absolute(*it);
    }
    if (!absolute)
        resolved = resolved.empty() ? std::string(cwd) : std::string(cwd) + "/" + resolved;
    return std::string(strip_trailing_slashes(normalize(resolved)));
}

std::string dirname(std::string_view path)
{
    if (path.empty())
        return ".";
    path = strip_trailing_slashes(path);
    const std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos)
        return ".";
    if (slash == 0)
        return "/";
    return std::string(strip_trailing_slashes(path.substr(0, slash)));
}

std::string basename(std::string_view path, std::string_view ext)
{
    path = strip_trailing_slashes(path);
    if (path == "/")
        return "";
    const std::size_t slash = path.rfind('/');
    std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (!ext.empty() && base.size() > ext.size() && base.ends_with(ext))
        base.remove_suffix(ext.size());
    return std::string(base);
}

std::string extname(std::string_view path)
{
    const std::string base = basename(path);
    const std::size_t dot = base.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return "";
    return base.substr(dot);
}

std::optional<std::string> base_directory(std::string_view name, std::string_view identifier)
{
    const auto under_identifier = [&](std::optional<std::string> base) -> std::optional<std::string> {
        if (!base)
            return std::nullopt;
        return *base + "/" + std::string(identifier);
    };
    if (name == "Home")
        return env("HOME");
    if (name == "Temp")
        return env("TMPDIR").value_or("/tmp");
    if (name == "Data" || name == "LocalData")
        return xdg("XDG_DATA_HOME", ".local/share");
    if (name == "Config")
        return xdg("XDG_CONFIG_HOME", ".config");
    if (name == "Cache")
        return xdg("XDG_CACHE_HOME", ".cache");
    if (name == "AppData" || name == "AppLocalData")
        return under_identifier(xdg("XDG_DATA_HOME", ".local/share"));
    if (name == "AppConfig")
        return under_identifier(xdg("XDG_CONFIG_HOME", ".config"));
    if (name == "AppCache")
        return under_identifier(xdg("XDG_CACHE_HOME", ".cache"));
    return std::nullopt;
}

}  // namespace orvella::host::paths

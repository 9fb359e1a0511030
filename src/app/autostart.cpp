// Start at login: applying IT's setting, and the XDG autostart entry (a file, so portable).
#include "app/autostart.h"

#include <fstream>
#include <sstream>
#include <system_error>

namespace orvella::app {

namespace {

std::string read_all(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool has_line(const std::string& text, std::string_view line)
{
    std::istringstream lines(text);
    for (std::string each; std::getline(lines, each);) {
        if (!each.empty() && each.back() == '\r')
            each.pop_back();
        if (each == line)
            return true;
    }
    return false;
}

}  // namespace

void apply_start_at_login(std::optional<bool> wanted, Autostart& autostart, Log& log)
{
    if (!wanted)
        return;
    if (*wanted) {
        if (Status made = autostart.enable(); !made)
            log.write(LogLevel::Warning, "autostart", "StartAtLogin is set, but the entry could not be made: " + made.error());
        else
            log.write(LogLevel::Info, "autostart", "StartAtLogin is set: the panel starts at login");
        return;
    }
    Result<bool> removed = autostart.disable();
    if (!removed)
        log.write(LogLevel::Warning, "autostart", "StartAtLogin is off, but the panel's entry could not be removed: " + removed.error());
    else if (removed.value())
        log.write(LogLevel::Info, "autostart", "StartAtLogin is off: the panel's entry was removed");
}

XdgAutostart::XdgAutostart(std::filesystem::path config_folder, std::string identifier, std::string name,
                           std::filesystem::path executable)
    : m_config_folder(std::move(config_folder)), m_identifier(std::move(identifier)), m_name(std::move(name)),
      m_executable(std::move(executable))
{
}

std::filesystem::path XdgAutostart::entry_path() const
{
    return m_config_folder / "autostart" / (m_identifier + ".desktop");
}

Status XdgAutostart::enable()
{
    const std::filesystem::path path = entry_path();
    std::error_code error;
    // The user's own entry of that name starts the panel already; it stays as the user wrote it.
    if (std::filesystem::exists(path, error) && !has_line(read_all(path), kAutostartMarker))
        return {};
    // Exec quoting of desktop entries: a path in double quotes, with \ " ` $ escaped.
    std::string exec = "\"";
    for (const char c : m_executable.string()) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            exec += '\\';
        exec += c;
    }
    exec += '"';
    const std::string entry = "[Desktop Entry]\nType=Application\nName=" + m_name + "\nExec=" + exec +
                              "\nIcon=orvella\nTerminal=false\nX-GNOME-Autostart-enabled=true\n" +
                              std::string(kAutostartMarker) + "\n";
    std::filesystem::create_directories(path.parent_path(), error);
    const std::filesystem::path partial = std::filesystem::path(path) += ".new";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out << entry;
        if (!out.flush())
            return fail("cannot write " + partial.string());
    }
    std::filesystem::rename(partial, path, error);
    if (error)
        return fail("cannot put " + path.string() + " in place: " + error.message());
    return {};
}

Result<bool> XdgAutostart::disable()
{
    const std::filesystem::path path = entry_path();
    std::error_code error;
    if (!std::filesystem::exists(path, error) || !has_line(read_all(path), kAutostartMarker))
        return false;
    if (!std::filesystem::remove(path, error) || error)
        return fail("cannot remove " + path.string() + ": " + error.message());
    return true;
}

}  // namespace orvella::app

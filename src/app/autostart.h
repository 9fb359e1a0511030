// Start at login as IT sets it (StartAtLogin): the user's own entry of the platform's kind,
// made, kept or removed by the panel at start.
#pragma once

//  Only an entry the panel made is ever removed: a user who made one by hand keeps it whatever
//  the policy says, and with no policy the panel touches nothing. Called once at start, on the
//  main thread.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/log.h"
#include "base/result.h"

namespace orvella::app {

class Autostart {
public:
    virtual ~Autostart() = default;
    // Makes (or refreshes) the panel's own entry; succeeds at once when one that starts the
    // panel is there already.
    virtual Status enable() = 0;
    // Removes the entry when it is the panel's own; true when one was removed.
    virtual Result<bool> disable() = 0;
};

// Applies IT's StartAtLogin and writes what was done (or what failed) to the log.
void apply_start_at_login(std::optional<bool> wanted, Autostart& autostart, Log& log);

// The XDG autostart entry `<config>/autostart/<identifier>.desktop` that starts `executable`,
// marked as the panel's own (X-Orvella-Made-By=policy) so that it alone is ever removed.
class XdgAutostart final : public Autostart {
public:
    XdgAutostart(std::filesystem::path config_folder, std::string identifier, std::string name,
                 std::filesystem::path executable);
    Status enable() override;
    Result<bool> disable() override;
    std::filesystem::path entry_path() const;

private:
    std::filesystem::path m_config_folder;
    std::string m_identifier;
    std::string m_name;
    std::filesystem::path m_executable;
};

inline constexpr std::string_view kAutostartMarker = "X-Orvella-Made-By=policy";

}  // namespace orvella::app

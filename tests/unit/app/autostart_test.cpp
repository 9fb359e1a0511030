// Start at login as IT sets it, on the XDG autostart entry: made when asked for, removed only
// when the panel made it, and with no policy nothing touched.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "app/autostart.h"

namespace orvella::app {
namespace {

namespace fs = std::filesystem;

// Keeps the level and text of each log call in order, so a test can tell a silent run from one
// that reported something. The middle argument of write() is dropped.
struct RecordingLog final : Log {
    struct Line {
        LogLevel level;
        std::string message;
    };
    std::vector<Line> m_lines;
    void write(LogLevel level, std::string_view, std::string_view message) override
    {
        m_lines.push_back({level, std::string(message)});
    }
    const std::vector<Line>& lines() const { return m_lines; }
    std::string text() const
    {
        std::string all;
        for (const Line& line : m_lines)
            all += line.message + "\n";
        return all;
    }
};

std::string read_all(const fs::path& path)
{
    // Binary mode keeps line endings as they are for a byte-for-byte comparison. A missing file
    // gives an empty string, so the comparison fails instead of throwing.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(XdgAutostart, FollowsTheSettingAndLeavesTheUsersOwnEntryAlone)
{
    enum class Before { Nothing, Ours, Users };
    enum class After { Nothing, Ours, Users };
    struct Case {
        Before before;
        std::optional<bool> wanted;
        After after;
    };
    // Three starting states times three settings make nine rows. A user's entry comes out
    // unchanged in each of its three rows; an entry of ours goes away only for false, and nullopt
    // stands for no policy.
    const Case cases[] = {
        {Before::Nothing, true, After::Ours},        {Before::Ours, true, After::Ours},
        {Before::Users, true, After::Users},         {Before::Nothing, false, After::Nothing},
        {Before::Ours, false, After::Nothing},       {Before::Users, false, After::Users},
        {Before::Nothing, std::nullopt, After::Nothing}, {Before::Ours, std::nullopt, After::Ours},
        {Before::Users, std::nullopt, After::Users},
    };
    std::random_device random;
    const fs::path config = fs::temp_directory_path() / ("orvella-autostart-" + std::to_string(random()));
    const std::string users = "[Desktop Entry]\nType=Application\nName=Orvella\nExec=orvella\n";
    // The path holds a dollar sign, a space and quotes on purpose: the expected Exec line below
    // has the whole path in quotes, with $ written as \$ and each inner quote as \".
    XdgAutostart autostart(config, "pl.orvella.desktop", "Orvella", "/opt/Or$vella \"x\"/orvella");
    const fs::path entry = config / "autostart" / "pl.orvella.desktop.desktop";
    ASSERT_EQ(autostart.entry_path(), entry);

    for (const Case& c : cases) {
        fs::remove_all(config);
        if (c.before == Before::Ours) {
            // Made by enable() itself, so the starting file is exactly what the class writes, in a
            // folder that was wiped just before.
            ASSERT_TRUE(autostart.enable());
        }
        if (c.before == Before::Users) {
            fs::create_directories(entry.parent_path());
            std::ofstream(entry, std::ios::binary) << users;
        }
        // The check at the end of the loop wants a line for each true row, even where the user's
        // entry stays, and for false only where an entry of ours was removed.
        RecordingLog log;
        apply_start_at_login(c.wanted, autostart, log);

        const std::string where = "case " + std::to_string(&c - cases);
        switch (c.after) {
        case After::Nothing:
            EXPECT_FALSE(fs::exists(entry)) << where;
            break;
        case After::Users:
            EXPECT_EQ(read_all(entry), users) << where;
            break;
        case After::Ours:
            EXPECT_EQ(read_all(entry), "[Desktop Entry]\nType=Application\nName=Orvella\n"
                                       "Exec=\"/opt/Or\\$vella \\\"x\\\"/orvella\"\nIcon=orvella\nTerminal=false\n"
                                       "X-GNOME-Autostart-enabled=true\nX-Orvella-Made-By=policy\n")
                << where;
            // The += changes its left side, so it works on a copy of entry. No .new file may stay
            // next to the finished entry.
            EXPECT_FALSE(fs::exists(fs::path(entry) += ".new")) << where;
            break;
        }
        // Every change is in the log; no policy, no line.
        EXPECT_EQ(log.lines().empty(), !c.wanted || (c.wanted == false && c.before != Before::Ours)) << where << log.text();
    }
    fs::remove_all(config);
}

TEST(XdgAutostart, AFolderThatCannotBeWrittenIsAWarningNotAFailure)
{
    std::random_device random;
    const fs::path file = fs::temp_directory_path() / ("orvella-autostart-file-" + std::to_string(random()));
    // A plain file in place of the folder makes creating anything below it fail even for root,
    // which a permission bit would not.
    std::ofstream(file) << "a file where the config folder should be";
    XdgAutostart autostart(file, "pl.orvella.desktop", "Orvella", "/usr/bin/orvella");
    RecordingLog log;
    apply_start_at_login(true, autostart, log);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].level, LogLevel::Warning);
    EXPECT_NE(log.lines()[0].message.find("could not be made"), std::string::npos) << log.text();
    fs::remove(file);
}

}  // namespace
}  // namespace orvella::app

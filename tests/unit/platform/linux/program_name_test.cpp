// The program name read from /proc: a fake /proc tree for the odd cases, the real one for us.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/linux/program_name.h"

namespace orvella::platform::linux_desktop {
namespace {

namespace fs = std::filesystem;

TEST(ProgramName, ComesFromTheExecutableLinkElseFromComm)
{
    const fs::path proc = fs::path(::testing::TempDir()) / ("fake-proc-" + std::to_string(getpid()));
    fs::remove_all(proc);
    auto process = [&](int pid) {
        fs::create_directories(proc / std::to_string(pid));
        return proc / std::to_string(pid);
    };
    fs::create_symlink("/usr/bin/gedit", process(10) / "exe");
    std::ofstream(process(10) / "comm") << "gedit-wrong\n";
    fs::create_symlink("/opt/gabinet/bin/gabinet (deleted)", process(11) / "exe");
    std::ofstream(process(12) / "comm") << "kartoteka\n";  // no readable exe link
    process(13);                                               // nothing readable at all

    struct Case {
        std::uint32_t pid;
        const char* name;
    };
    for (const Case& c : {Case{10, "gedit"}, Case{11, "gabinet"}, Case{12, "kartoteka"}, Case{13, ""},
                          Case{14, ""}, Case{0, ""}}) {
        SCOPED_TRACE(c.pid);
        EXPECT_EQ(program_name(c.pid, proc), c.name);
    }
    fs::remove_all(proc);

    EXPECT_EQ(program_name(static_cast<std::uint32_t>(getpid())), "platform_linux_program_name_test");
}

}  // namespace
}  // namespace orvella::platform::linux_desktop

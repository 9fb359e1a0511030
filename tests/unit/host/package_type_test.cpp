// Telling a Debian-package installation from any other copy, by dpkg's file list.
#include <gtest/gtest.h>

#include <fstream>

#include "host/package_type.h"

namespace orvella::host {
namespace {

namespace fs = std::filesystem;

class PackageTypeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
#ifdef _WIN32
        GTEST_SKIP() << "dpkg's file lists name POSIX paths; Windows installations are told apart elsewhere";
#endif
        m_info = fs::temp_directory_path() / ("orvella-dpkg-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed())
                                              + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(m_info);
        std::ofstream(m_info / "orvella-desktop.list") << "/.\n/usr\n/usr/bin\n/usr/bin/orvella\n/usr/share/applications/orvella.desktop\n";
    }
    void TearDown() override
    {
        if (!m_info.empty())
            fs::remove_all(m_info);
    }
    fs::path m_info;
};

TEST_F(PackageTypeTest, DebOnlyWhenThePackagesFileListNamesTheExecutable)
{
    EXPECT_EQ(package_type_of("/usr/bin/orvella", m_info, "orvella-desktop"), "deb");
    EXPECT_EQ(package_type_of("/usr/bin/../bin/orvella", m_info, "orvella-desktop"), "deb");
    // Another copy: a build tree, an install into a prefix, a name that only starts the same.
    for (const char* other : {"/home/u/orvella/build/default/src/app/orvella", "/usr/local/bin/orvella",
                              "/usr/bin/orvella-old", ""})
        EXPECT_EQ(package_type_of(other, m_info, "orvella-desktop"), std::nullopt) << other;
    // No such package, or no package database at all.
    EXPECT_EQ(package_type_of("/usr/bin/orvella", m_info, "orvella"), std::nullopt);
    EXPECT_EQ(package_type_of("/usr/bin/orvella", m_info / "missing", "orvella-desktop"), std::nullopt);
}

TEST(RunningExecutable, IsThisTestProgram)
{
#ifdef _WIN32
    GTEST_SKIP() << "read from /proc/self/exe, which Windows does not have";
#endif
    const fs::path self = running_executable();
    ASSERT_FALSE(self.empty());
    EXPECT_TRUE(fs::exists(self));
    EXPECT_NE(self.filename().string().find("test"), std::string::npos) << self;
}

}  // namespace
}  // namespace orvella::host

// Path helpers: POSIX rules as page code expects them.
#include <gtest/gtest.h>

#include <cstdlib>

#include "host/paths.h"

namespace orvella::host::paths {
namespace {

// Sets (or with nullptr removes) a variable of this process's environment, on either system.
void set_env(const char* name, const char* value)
{
#ifdef _WIN32
    ASSERT_EQ(::_putenv_s(name, value ? value : ""), 0) << name;  // an empty value removes it
#else
    ASSERT_EQ(value ? ::setenv(name, value, 1) : ::unsetenv(name), 0) << name;
#endif
}

TEST(Paths, NormalizeJoinAndResolve)
{
    const std::pair<const char*, const char*> normalized[] = {
        {"", "."}, {"/", "/"}, {"a/./b/../c", "a/c"}, {"/../a", "/a"}, {"../../a", "../../a"},
        {"a/..", "."}, {"a//b/", "a/b/"}, {"/a/b/../../..", "/"},
    };
    for (const auto& [in, out] : normalized)
        EXPECT_EQ(normalize(in), out) << in;
    EXPECT_EQ(join({"a", "", "b", "../c"}), "a/c");
    EXPECT_EQ(join({}), ".");
    EXPECT_EQ(resolve({"a", "/b", "c/"}, "/cwd"), "/b/c");
    EXPECT_EQ(resolve({"a"}, "/cwd"), "/cwd/a");
    EXPECT_EQ(resolve({}, "/cwd"), "/cwd");
}

TEST(Paths, Components)
{
    struct Case {
        const char* path;
        const char* dir;
        const char* base;
        const char* ext;
    };
    const Case cases[] = {
        {"/a/b/c.txt", "/a/b", "c.txt", ".txt"}, {"c.tar.gz", ".", "c.tar.gz", ".gz"},
        {"/a/b/", "/a", "b", ""},                {"/", "/", "", ""},
        {".bashrc", ".", ".bashrc", ""},         {"a/b.", "a", "b.", "."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(dirname(c.path), c.dir) << c.path;
        EXPECT_EQ(basename(c.path), c.base) << c.path;
        EXPECT_EQ(extname(c.path), c.ext) << c.path;
    }
    EXPECT_EQ(basename("/a/b.txt", ".txt"), "b");
    EXPECT_EQ(basename("/a/.txt", ".txt"), ".txt");
    EXPECT_TRUE(is_absolute("/x"));
    EXPECT_FALSE(is_absolute("x/y"));
}

TEST(Paths, BaseDirectoriesFollowXdgAndTheIdentifier)
{
    set_env("HOME", "/home/u");
    set_env("XDG_DATA_HOME", "/xdg/data");
    set_env("XDG_CONFIG_HOME", "relative/is/ignored");
    set_env("XDG_CACHE_HOME", nullptr);
    EXPECT_EQ(base_directory("AppData", "pl.orvella.desktop"), "/xdg/data/pl.orvella.desktop");
    EXPECT_EQ(base_directory("AppConfig", "pl.orvella.desktop"), "/home/u/.config/pl.orvella.desktop");
    EXPECT_EQ(base_directory("AppCache", "id"), "/home/u/.cache/id");
    EXPECT_EQ(base_directory("Home", "id"), "/home/u");
    EXPECT_EQ(base_directory("Nope", "id"), std::nullopt);
}

}  // namespace
}  // namespace orvella::host::paths

// The session lock without a session bus: many starts at once leave one holder that hears every
// other start, a holder killed with SIGKILL leaves no claim behind, and the folder must be private.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/gtk/session_lock.h"

namespace orvella::app::gtk {
namespace {

using namespace std::chrono_literals;

constexpr const char* kId = "pl.orvella.desktop";

struct TempFolder {
    std::string path;
    TempFolder()
    {
        // mkdtemp() writes the unique name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char name[] = "/tmp/orvella-lock-test-XXXXXX";
        path = mkdtemp(name);
    }
    ~TempFolder() { std::filesystem::remove_all(path); }
};

// The primary counts the requests that reach it within the time given.
int requests_within(SessionLock& lock, int wanted, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int got = 0;
    while (got < wanted && std::chrono::steady_clock::now() < deadline) {
        // Waits in slices of 50 ms so the deadline is looked at again in between. The count from
        // accept_requests() is added whole, so the result may pass wanted.
        pollfd ready{lock.listener(), POLLIN, 0};
        if (poll(&ready, 1, 50) > 0)
            got += lock.accept_requests();
    }
    return got;
}

TEST(SessionLock, ManyStartsAtOnceLeaveOnePrimaryThatHearsEveryOther)
{
    TempFolder folder;
    constexpr int kStarts = 8;
    int gate[2];
    ASSERT_EQ(pipe(gate), 0);
    std::vector<pid_t> children;
    for (int i = 0; i < kStarts; ++i) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Each child must drop its copy of the write end, or its own read below would never
            // see the end of file that serves as the start signal.
            close(gate[1]);
            char go = 0;
            (void)!read(gate[0], &go, 1);  // all start together when the gate closes
            auto lock = SessionLock::claim(folder.path, kId);
            if (!lock)
                _exit(9);
            if (lock->role() == InstanceRole::Secondary)
                _exit(2);
            // The exit code carries the result to the parent: 1 is a primary that heard all seven
            // others, 3 one that did not, 2 a secondary, 9 a failed claim. _exit() skips
            // destructors, so no child deletes the folder the rest still use.
            _exit(requests_within(*lock, kStarts - 1, 10s) == kStarts - 1 ? 1 : 3);
        }
        children.push_back(child);
    }
    close(gate[0]);
    close(gate[1]);
    std::vector<int> codes;
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        codes.push_back(WEXITSTATUS(status));
    }
    // Which child wins is open, so the codes are sorted: one 1 followed by seven 2s. A second
    // primary or a failed claim would change the list.
    std::sort(codes.begin(), codes.end());
    std::vector<int> expected(kStarts, 2);
    expected[0] = 1;  // one primary that heard the seven others
    EXPECT_EQ(codes, expected);
}

TEST(SessionLock, AHolderKilledWithSigkillLeavesNoClaimBehind)
{
    TempFolder folder;
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        auto lock = SessionLock::claim(folder.path, kId);
        const char role = lock && lock->role() == InstanceRole::Primary ? 'P' : 'x';
        (void)!write(ready[1], &role, 1);
        for (;;)
            pause();
    }
    char role = 0;
    // Blocks until the holder has made its claim and said how it went, so the parent's own claim
    // cannot come first.
    ASSERT_EQ(read(ready[0], &role, 1), 1);
    ASSERT_EQ(role, 'P');
    {
        auto second = SessionLock::claim(folder.path, kId, 2s);
        ASSERT_TRUE(second) << second.error();
        EXPECT_EQ(second->role(), InstanceRole::Secondary);
    }
    kill(holder, SIGKILL);
    int status = 0;
    // The wait makes sure the holder is gone, and its descriptors closed, before the next claim.
    ASSERT_EQ(waitpid(holder, &status, 0), holder);
    close(ready[0]);
    close(ready[1]);
    // Its socket file is still there; nobody listens on it.
    EXPECT_TRUE(std::filesystem::exists(folder.path + "/" + kId + ".socket"));
    auto next = SessionLock::claim(folder.path, kId, 2s);
    ASSERT_TRUE(next) << next.error();
    EXPECT_EQ(next->role(), InstanceRole::Primary);
    // next stays in scope, so this claim finds a live holder. Both run on this one thread, so the
    // claim has to return before next accepts the request, which is then counted below.
    auto after = SessionLock::claim(folder.path, kId, 2s);
    ASSERT_TRUE(after) << after.error();
    EXPECT_EQ(after->role(), InstanceRole::Secondary);
    EXPECT_EQ(requests_within(*next, 1, 2s), 1);
}

TEST(SessionLock, FolderIsTheRuntimeFolderOrAPrivateOneOfTheUser)
{
    TempFolder temp;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // Copied before setenv() and unsetenv(), which may make the pointers from getenv() invalid.
    // After that the pointers are just compared with null, to tell unset from empty.
    const std::string saved_runtime = runtime != nullptr ? runtime : "";
    const char* tmpdir = std::getenv("TMPDIR");
    const std::string saved_tmpdir = tmpdir != nullptr ? tmpdir : "";

    setenv("XDG_RUNTIME_DIR", "/run/somewhere", 1);
    EXPECT_EQ(SessionLock::folder(kId).value(), "/run/somewhere");

    unsetenv("XDG_RUNTIME_DIR");
    setenv("TMPDIR", temp.path.c_str(), 1);
    const std::string own = temp.path + "/" + kId + "-" + std::to_string(geteuid());
    auto made = SessionLock::folder(kId);
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ(*made, own);
    struct stat info {};
    ASSERT_EQ(stat(own.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // A folder others may enter is refused, never used.
    chmod(own.c_str(), 0755);
    EXPECT_FALSE(SessionLock::folder(kId));

    // No else is needed here: the variable was unset above, which is also right if it was unset at
    // the start.
    if (runtime != nullptr)
        setenv("XDG_RUNTIME_DIR", saved_runtime.c_str(), 1);
    if (tmpdir != nullptr)
        setenv("TMPDIR", saved_tmpdir.c_str(), 1);
    else
        unsetenv("TMPDIR");
}

}  // namespace
}  // namespace orvella::app::gtk

// Start-up pieces: the worker thread's stack and join, the start-up context, and the command
// handler over a desktop made on first use.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "app/log_file.h"
#include "app/startup.h"
#include "commands/table.h"
#include "config/access_policy.h"
#include "fakes/fake_desktop.h"

#ifdef _WIN32
#include "app/win32/win32_worker_thread.h"
#else
#include <pthread.h>
#endif

namespace orvella::app {
namespace {

// The worker the platform's entry point uses. The Win32 one's stack and thread are checked
// under Wine (tests/wine); the POSIX one right here.
std::unique_ptr<WorkerThread> make_worker()
{
#ifdef _WIN32
    return make_win32_worker_thread();
#else
    return make_posix_worker_thread();
#endif
}

#ifndef _WIN32
TEST(PosixWorkerThread, RunsTheBodyOnAnotherThreadWithAnEightMebibyteStackAndJoins)
{
    auto worker = make_posix_worker_thread();
    std::size_t stack = 0;
    pthread_t body_thread{};
    bool ran = false;
    ASSERT_TRUE(worker->run_and_join(kStartupStackBytes, [&] {
        pthread_attr_t attributes;
        ASSERT_EQ(pthread_getattr_np(pthread_self(), &attributes), 0);
        pthread_attr_getstacksize(&attributes, &stack);
        pthread_attr_destroy(&attributes);
        body_thread = pthread_self();
        ran = true;
    }));
    EXPECT_TRUE(ran);
    EXPECT_FALSE(pthread_equal(body_thread, pthread_self()));
    EXPECT_GE(stack, 8u * 1024u * 1024u);
}

TEST(PosixWorkerThread, ReportsAThreadThatCannotStart)
{
    auto worker = make_posix_worker_thread();
    // A stack below the system minimum cannot be set: the creation fails with the fatal text.
    Status status = worker->run_and_join(1, [] {});
    ASSERT_FALSE(status);
    EXPECT_TRUE(status.error().starts_with("unable to create thread with 8MiB stack: ")) << status.error();
}
#endif

// A command table as text, one line per entry: "<command> <origin> <window labels> <web view labels>".
std::vector<std::string> rules(const config::CommandTable& table)
{
    std::vector<std::string> lines;
    for (const auto& [command, entries] : table) {
        for (const config::AllowEntry& entry : entries) {
            std::string line = command + " " + (entry.origin.pattern ? entry.origin.pattern->text : "local") + " [";
            for (const std::string& label : entry.window_labels)
                line += label + ",";
            line += "] [";
            for (const std::string& label : entry.webview_labels)
                line += label + ",";
            lines.push_back(line + "]");
        }
    }
    return lines;
}

TEST(ProduceStartupContext, BuildsTheConfigurationAndPolicyOnTheWorker)
{
    auto worker = make_worker();
    Result<host::StartupContext> context = produce_startup_context(*worker);
    ASSERT_TRUE(context) << context.error();
    ASSERT_EQ(context->config.windows.size(), 1u);
    EXPECT_EQ(context->config.windows[0].label, "main");

    // The program's own policy, whole: built from the command table the way the program builds
    // it, so a context made from another table or a truncated one differs; and the paste command,
    // the panel's reason to be, is in it, so two empty tables do not pass for the program's.
    auto expected = config::make_access_policy(commands::command_names());
    ASSERT_TRUE(expected) << expected.error();
    EXPECT_EQ(rules(context->policy.allow_table()), rules(expected->allow_table()));
    EXPECT_EQ(rules(context->policy.deny_table()), rules(expected->deny_table()));
    EXPECT_TRUE(context->policy.allow_table().contains("wklej_tekst"));
}

commands::CommandCall make_call(std::string name, nlohmann::json args, std::optional<commands::CommandReply>& reply)
{
    commands::CommandCall call;
    call.name = std::move(name);
    call.payload = std::move(args);
    call.window = commands::CallingWindow{"main", [] { return Result<platform::NativeWindow>(platform::NativeWindow{9}); }};
    call.reply = commands::ReplyChannel([&reply](const commands::CommandReply& r) { reply = r; });
    return call;
}

TEST(CommandHandler, MakesTheDesktopOnFirstUseAndDispatches)
{
    int made = 0;
    fakes::FakeDesktop* desktop = nullptr;
    auto handler = make_command_handler([&]() -> std::unique_ptr<platform::Desktop> {
        ++made;
        auto fake = std::make_unique<fakes::FakeDesktop>();
        desktop = fake.get();
        return fake;
    });
    EXPECT_EQ(made, 0);
    std::optional<commands::CommandReply> reply;
    EXPECT_TRUE(handler(make_call("ustaw_bez_fokusa", {{"enabled", true}}, reply)));
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->ok());
    EXPECT_FALSE(desktop->calls_of(fakes::DesktopOp::SetExtendedStyle).empty());
    reply.reset();
    EXPECT_FALSE(handler(make_call("nie_ma", {}, reply)));
    EXPECT_FALSE(reply);
    EXPECT_EQ(made, 1);
}

TEST(CommandHandler, WithoutADesktopAnswersTheCommandsWithAFailure)
{
    auto handler = make_command_handler([] { return std::unique_ptr<platform::Desktop>(); });
    std::optional<commands::CommandReply> reply;
    EXPECT_TRUE(handler(make_call("wklej_tekst", {{"text", "x"}}, reply)));
    ASSERT_TRUE(reply);
    EXPECT_FALSE(reply->ok());
    EXPECT_FALSE(handler(make_call("other", {}, reply)));
}

TEST(CommandHandler, AFailedPasteIsInTheSupportLogWithTheProgramAndWithoutTheText)
{
    std::random_device random;
    const auto folder = std::filesystem::temp_directory_path() / ("orvella-paste-log-" + std::to_string(random()));
    const std::string secret = "Pacjent Jan Kowalski, PESEL 80010112345";
    {
        auto log = FileLog::open({log_path_in(folder)});
        auto handler = make_command_handler(
            [] {
                auto fake = std::make_unique<fakes::FakeDesktop>();
                fake->set_foreground(platform::NativeWindow{42});
                fake->set_window_process(platform::NativeWindow{42}, 4242);
                fake->set_window_program(platform::NativeWindow{42}, "mediprog.exe");
                fake->fail_clipboard_write(platform::ClipboardFailure::CouldNotPlaceText);
                return std::unique_ptr<platform::Desktop>(std::move(fake));
            },
            log, {});
        std::optional<commands::CommandReply> reply;
        EXPECT_TRUE(handler(make_call("wklej_tekst", {{"text", secret}}, reply)));
        ASSERT_TRUE(reply);
        EXPECT_FALSE(reply->ok());
    }
    std::ostringstream text;
    {
        // Closed before the folder goes: Windows does not delete a file that is open.
        std::ifstream in(log_path_in(folder), std::ios::binary);
        text << in.rdbuf();
    }
    const std::string written = text.str();
    EXPECT_NE(written.find("WARNING paste: into mediprog.exe: clipboard write failed"), std::string::npos) << written;
    for (const char* part : {"Jan Kowalski", "Kowalski", "80010112345"})
        EXPECT_EQ(written.find(part), std::string::npos) << written;
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

}  // namespace
}  // namespace orvella::app

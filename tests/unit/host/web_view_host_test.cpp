// The host builder: the platform's backend comes only from the factory the entry point gives.
#include <gtest/gtest.h>

#include "commands/table.h"
#include "host/host_core.h"
#include "host/web_view_host.h"
#include "unit/host/support/fake_backend.h"

namespace orvella::host {
namespace {

// Makes a fresh context for each build, which takes it by move. The check is EXPECT because ASSERT
// returns without a value and cannot be used in a function that returns one.
StartupContext context()
{
    auto policy = config::make_access_policy(commands::command_names());
    EXPECT_TRUE(policy) << policy.error();
    return {config::make_app_config(), std::move(policy.value())};
}

TEST(HostBuilder, BuildsOnlyOverTheBackendItsFactoryMakes)
{
    // No factory: nothing is found elsewhere.
    Result<HostApp> none = HostBuilder::with_defaults().build(context());
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "no platform backend was given to the host");

    // The factory's own failure is the build's.
    HostBuilder refusing = HostBuilder::with_defaults();
    // The lambda names its return type so that the value of fail() converts to the Result the
    // builder expects.
    refusing.backend([](HostCore&) -> Result<std::unique_ptr<HostBackend>> { return fail("cannot open the display :9"); });
    Result<HostApp> refused = std::move(refusing).build(context());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "cannot open the display :9");

    // The backend made is the one the running host uses.
    testing::FakeBackend* made = nullptr;
    HostBuilder builder = HostBuilder::with_defaults();
    builder.backend([&](HostCore&) -> Result<std::unique_ptr<HostBackend>> {
        auto backend = std::make_unique<testing::FakeBackend>();
        // The raw pointer is kept before ownership goes to the host, so it may be used only while
        // app lives.
        made = backend.get();
        return std::unique_ptr<HostBackend>(std::move(backend));
    });
    Result<HostApp> app = std::move(builder).build(context());
    ASSERT_TRUE(app) << app.error();
    ASSERT_NE(made, nullptr);
    // The view is added after the build, so the handle can list it only if it asks this very
    // object. "extra" comes first because the fake's map is sorted by label.
    made->views["extra"] = {"main", "https://app.orvella.pl/desktop/extra"};
    EXPECT_EQ(app->handle().webviews_of_window("main"), (std::vector<std::string>{"extra", "main"}));
}

TEST(HostBuilder, TheLogGivenIsTheCoresFromTheBackendsFactoryOnAndNoneIsANullLog)
{
    struct Recording final : Log {
        std::vector<std::string> lines;
        void write(LogLevel, std::string_view area, std::string_view message) override
        {
            lines.push_back(std::string(area) + ": " + std::string(message));
        }
    };
    auto recording = std::make_shared<Recording>();
    for (const bool given : {true, false}) {
        HostBuilder builder = HostBuilder::with_defaults();
        if (given)
            builder.log(recording);
        // Reset for each pass, so a factory that was not called shows up as null below.
        Log* seen = nullptr;
        builder.backend([&](HostCore& core) -> Result<std::unique_ptr<HostBackend>> {
            seen = &core.log();
            core.log().write(LogLevel::Info, "start", "backend");
            return std::unique_ptr<HostBackend>(std::make_unique<testing::FakeBackend>());
        });
        // The built app is a temporary and is gone after this statement, so seen is only compared
        // as an address from here on, never followed.
        ASSERT_TRUE(std::move(builder).build(context()));
        ASSERT_NE(seen, nullptr);
        EXPECT_EQ(seen == recording.get(), given);
    }
    // The factory wrote once in each pass, yet one line is here: the pass without a log did not
    // reach this recorder, and the build itself wrote nothing to it.
    EXPECT_EQ(recording->lines, std::vector<std::string>{"start: backend"});
}

}  // namespace
}  // namespace orvella::host

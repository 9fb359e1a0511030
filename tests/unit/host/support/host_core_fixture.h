// A HostCore over a FakeBackend with the program's real policy and configuration, and one page
// call at a time through the real routing.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "commands/table.h"
#include "host/host_core.h"
#include "unit/host/support/fake_backend.h"

namespace orvella::host::testing {

using nlohmann::json;

inline constexpr const char* kPanel = "https://app.orvella.pl/desktop/panel";

inline std::string acl(std::string_view command) { return "Command " + std::string(command) + " not allowed by ACL"; }

class HostCoreTest : public ::testing::Test {
protected:
    // Gives each test a core with no setup step. A test that needs one calls make_core() again,
    // which replaces the core and the backend but keeps what on_command() has recorded.
    void SetUp() override { make_core(); }

    void make_core(SetupStep setup = nullptr)
    {
        auto policy = config::make_access_policy(commands::command_names());
        // A failed assertion leaves only make_core(), before m_core and m_backend are touched.
        ASSERT_TRUE(policy) << policy.error();
        m_core = std::make_shared<HostCore>(StartupContext{config::make_app_config(), std::move(policy.value())},
                                            std::move(setup), [this](commands::CommandCall call) {
                                                return on_command(std::move(call));
                                            });
        auto backend = std::make_unique<FakeBackend>();
        // The pointer is taken before ownership moves to the core; it is valid only while that
        // core keeps this backend.
        m_backend = backend.get();
        m_core->attach_backend(std::move(backend));
    }

    // One page call; returns the one reply (and fails the test if there was not exactly one).
    BridgeReply call(std::string_view command, json args = json::object(), std::string webview = "main",
                     bool top = true, std::optional<std::string> href = std::nullopt)
    {
        PageCall page;
        page.webview = webview;
        page.command = std::string(command);
        page.payload = std::move(args);
        page.top_frame = top;
        // The argument of value_or() is evaluated even when href is given, so the web view must
        // exist in views, or at() throws.
        page.frame_href = href.value_or(m_backend->views.at(webview).address);
        std::vector<BridgeReply> replies;
        // The reply has to come while handle_call() runs: the lambda writes to a local vector,
        // which is counted right after.
        m_core->handle_call(page, [&](const BridgeReply& r) { replies.push_back(r); });
        EXPECT_EQ(replies.size(), 1u) << command;
        return replies.empty() ? BridgeReply::failure("no reply") : replies.front();
    }

    bool on_command(commands::CommandCall call)
    {
        m_seen.push_back(call.name);
        // Either the label and handle or the error is stored; the other fields keep their values
        // from earlier calls.
        if (call.window) {
            m_window_label = call.window->label;
            auto handle = call.window->native_handle();
            m_native = handle ? handle->id : 0;
        } else {
            m_window_error = call.window.error();
        }
        // Returning false leaves the call unclaimed, though its name is already in m_seen.
        if (call.name != "wklej_tekst" && call.name != "ustaw_bez_fokusa")
            return false;
        // Tested before m_answer, so this throw happens even when the handler is set not to
        // answer.
        if (m_throw_before_answer)
            throw std::runtime_error("boom");
        if (!m_answer)
            return true;  // claims the call but forgets to answer
        call.reply.answer(commands::CommandReply::success());
        if (m_throw_after_answer)
            throw std::runtime_error("after the answer");
        return true;
    }

    std::shared_ptr<HostCore> m_core;
    FakeBackend* m_backend = nullptr;
    std::vector<std::string> m_seen;
    std::string m_window_label;
    std::string m_window_error;
    std::uintptr_t m_native = 0;
    bool m_answer = true;
    bool m_throw_before_answer = false;
    bool m_throw_after_answer = false;
};

}  // namespace orvella::host::testing

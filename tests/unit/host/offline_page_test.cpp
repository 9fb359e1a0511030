// The offline page: which answers are failures, the retry schedule, the page's state per web view,
// and the few calls the page may make through the real routing and policy.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/offline_page.h"
#include "unit/host/support/host_core_fixture.h"

namespace orvella::host {
namespace {

using namespace std::chrono_literals;
using testing::acl;
using testing::HostCoreTest;
using testing::json;

TEST(OfflinePage, OnlyServerErrorsOfTheTopDocumentAreFailures)
{
    const struct {
        int status;
        bool failure;
    } cases[] = {{200, false}, {204, false}, {302, false}, {404, false}, {499, false},
                 {500, true},  {502, true},  {503, true},  {599, true},  {600, false}, {0, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        const auto failure = failure_of_http_status(c.status);
        ASSERT_EQ(failure.has_value(), c.failure);
        if (failure) {
            EXPECT_EQ(*failure, (LoadFailure{LoadFailureKind::ServerError, c.status}));
        }
    }
}

TEST(OfflinePage, EachKindHasItsOwnTextAndTheServerErrorNamesItsStatus)
{
    const LoadFailureKind kinds[] = {LoadFailureKind::NoInternet,          LoadFailureKind::ServerUnreachable,
                                     LoadFailureKind::Certificate,         LoadFailureKind::ProxyAuthentication,
                                     LoadFailureKind::Timeout,             LoadFailureKind::ServerError,
                                     LoadFailureKind::Other};
    std::vector<std::string> texts;
    std::vector<std::string_view> names;
    for (const LoadFailureKind kind : kinds) {
        const std::string text = failure_text({kind, 503});
        for (const std::string& earlier : texts)
            EXPECT_NE(text, earlier);
        for (const std::string_view earlier : names)
            EXPECT_NE(failure_kind_name(kind), earlier);
        texts.push_back(text);
        names.push_back(failure_kind_name(kind));
    }
    EXPECT_EQ(failure_text({LoadFailureKind::ServerError, 503}), "Serwer Orvella zgłosił błąd (503).");
    EXPECT_EQ(failure_log_line({LoadFailureKind::ServerError, 503}),
              "the page did not load (server-error 503); the offline page is shown");
    EXPECT_EQ(failure_text({LoadFailureKind::NoInternet}), "Brak połączenia z internetem.");
}

TEST(OfflinePage, RetriesDoubleFromTwoSecondsUpToAMinuteAndStartOverOnReset)
{
    RetrySchedule schedule;
    const std::vector<RetrySchedule::Duration> expected = {2s, 4s, 8s, 16s, 32s, 60s, 60s};
    std::vector<RetrySchedule::Duration> seen;
    for (std::size_t i = 0; i < expected.size(); ++i)
        seen.push_back(schedule.next());
    EXPECT_EQ(seen, expected);
    schedule.reset();
    EXPECT_EQ(schedule.next(), 2s);
}

TEST(OfflinePage, TheAddressIsTheOfflinePathOfTheHostsOwnScheme)
{
    EXPECT_TRUE(is_offline_page_address(kOfflinePageAddress));
    EXPECT_TRUE(is_offline_page_address("orvella://localhost/offline?x#y"));
    for (const char* other : {"orvella://localhost/", "orvella://localhost/offline/more", "orvella://other/offline",
                              "https://app.orvella.pl/offline", "about:blank", "not a url"})
        EXPECT_FALSE(is_offline_page_address(other)) << other;
}

TEST(OfflinePage, ThePageShowsTheFailureADragRegionItsButtonsAndTheCountdown)
{
    const std::string html = offline_page_html({LoadFailureKind::Certificate}, 8s);
    EXPECT_NE(html.find("Problem z certyfikatem bezpieczeństwa połączenia."), std::string::npos);
    EXPECT_NE(html.find("data-orvella-drag-region"), std::string::npos);
    for (const char* command : {"'window.minimize'", "'window.close'", "'offline.retry'"})
        EXPECT_NE(html.find(command), std::string::npos) << command;
    EXPECT_NE(html.find("let left = 8;"), std::string::npos);
    // Nothing else is called: every call the page makes is one the core lets it make.
    std::size_t at = 0;
    while ((at = html.find("call('", at)) != std::string::npos) {
        const std::size_t end = html.find('\'', at + 6);
        EXPECT_TRUE(offline_page_may_call(html.substr(at + 6, end - at - 6))) << html.substr(at, end - at);
        at = end;
    }
}

TEST(OfflinePages, FailuresGrowTheDelayUntilThePageLoadsAgain)
{
    OfflinePages pages;
    int retries = 0;
    pages.set_retry("main", [&] { ++retries; });
    EXPECT_FALSE(pages.failing("main"));
    EXPECT_EQ(pages.failed("main", {LoadFailureKind::ServerUnreachable}), 2s);
    EXPECT_EQ(pages.failed("main", {LoadFailureKind::ServerError, 500}), 4s);
    EXPECT_TRUE(pages.failing("main"));
    // The page shows the last failure, counting down its delay.
    const std::string page = pages.page("main");
    EXPECT_NE(page.find("(500)"), std::string::npos);
    EXPECT_NE(page.find("let left = 4;"), std::string::npos);

    // The network coming back tries at once and starts the schedule over.
    pages.connectivity_returned("main");
    EXPECT_EQ(retries, 1);
    EXPECT_EQ(pages.failed("main", {LoadFailureKind::Timeout}), 2s);
    EXPECT_EQ(pages.failed("main", {LoadFailureKind::Timeout}), 4s);

    pages.loaded("main");
    EXPECT_FALSE(pages.failing("main"));
    // A web view that shows its page is left alone when the network comes back.
    pages.connectivity_returned("main");
    EXPECT_EQ(retries, 1);
    EXPECT_EQ(pages.failed("main", {LoadFailureKind::NoInternet}), 2s);

    EXPECT_TRUE(pages.retry("main"));
    EXPECT_EQ(retries, 2);
    pages.forget("main");
    EXPECT_FALSE(pages.retry("main"));
}

// The offline page through the real routing and the program's policy: local content, yet it may
// make only the calls its buttons make, and only it may retry.
class OfflinePageCalls : public HostCoreTest {
protected:
    void SetUp() override
    {
        HostCoreTest::SetUp();
        m_core->offline_pages().set_retry("main", [this] { ++m_retries; });
    }
    void show(std::string address) { m_backend->views.at("main").address = std::move(address); }
    int m_retries = 0;
};

TEST_F(OfflinePageCalls, ThePageMayMinimizeCloseDragAndRetry)
{
    show(std::string(kOfflinePageAddress));
    for (const char* command : {"window.minimize", "window.close", "window.start_dragging"}) {
        const BridgeReply reply = call(command);
        EXPECT_TRUE(reply.ok) << command << ": " << reply.value;
    }
    EXPECT_EQ(m_backend->acts, (std::vector<std::string>{"minimize main", "close main", "start_dragging main"}));
    EXPECT_TRUE(call("offline.retry").ok);
    EXPECT_EQ(m_retries, 1);
}

TEST_F(OfflinePageCalls, ThePageReachesNothingElseAndNeverThePanelsCommands)
{
    show(std::string(kOfflinePageAddress));
    for (const char* command : {"wklej_tekst", "ustaw_bez_fokusa", "otworz_w_przegladarce", "window.set_size",
                                "window.destroy", "app.name", "event.listen", "tray.new"}) {
        const BridgeReply reply = call(command, json{{"text", "x"}, {"enabled", true}, {"url", "https://orvella.pl"}});
        EXPECT_FALSE(reply.ok) << command;
        EXPECT_EQ(reply.value, acl(command));
    }
    EXPECT_TRUE(m_seen.empty()) << "a command reached the handler";
    EXPECT_TRUE(m_backend->acts.empty());
}

TEST_F(OfflinePageCalls, NoOtherPageMayRetry)
{
    for (const char* address : {"orvella://localhost/index.html", testing::kPanel}) {
        show(address);
        EXPECT_EQ(call("offline.retry").value, acl("offline.retry")) << address;
    }
    // Not even the offline page's own document in an iframe.
    show(std::string(kOfflinePageAddress));
    EXPECT_FALSE(call("offline.retry", json::object(), "main", false).ok);
    EXPECT_EQ(m_retries, 0);
    // The rest of local content keeps what the policy gives it.
    show("orvella://localhost/index.html");
    EXPECT_TRUE(call("app.name").ok);
}

}  // namespace
}  // namespace orvella::host

// The WebView2 backend's offline page, through the real orvella.exe against the stand-in runtime:
// a top document that fails to load (no response, or a server error) gives way to our page from
// the host's own scheme, with the runtime's error page off; the page retries by itself and on its
// button, may call nothing else, and the page loads again once the server answers.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "wine/support/page_script.h"
#include "wine/support/staged_panel.h"
#include "wine/support/wine_support.h"

namespace orvella {
namespace {

using namespace std::chrono_literals;
using wine_test::call;
using wine_test::count_prefix;
using wine_test::err;
using wine_test::message;
using wine_test::ok;
using wine_test::replies;

constexpr const char* kPanel = "https://app.orvella.pl/desktop/panel";
constexpr const char* kOffline = "orvella://localhost/offline";
// COREWEBVIEW2_WEB_ERROR_STATUS values (WebView2.h)
constexpr int kCannotConnect = 12;
constexpr int kOperationCanceled = 14;

std::vector<std::string> play(std::vector<std::string> script)
{
    wine_test::PanelOptions options;
    options.script = std::move(script);
    wine_test::StagedPanel panel(options);
    EXPECT_TRUE(panel.started());
    const auto code = panel.wait_exit(60s);
    const std::vector<std::string> log = panel.log();
    EXPECT_TRUE(code.has_value()) << "the panel did not end; log:\n" << ::testing::PrintToString(log);
    if (code) {
        EXPECT_EQ(*code, 0u) << panel.standard_error();
    }
    EXPECT_EQ(wine_test::fault_lines(log), std::vector<std::string>{});
    return log;
}

// The offline pages the host served, in order (the stand-in's "resource-body" lines).
std::vector<std::string> offline_pages(const std::vector<std::string>& log)
{
    const std::string prefix = std::string("resource-body ") + kOffline + " ";
    std::vector<std::string> pages;
    for (const std::string& line : log)
        if (line.rfind(prefix, 0) == 0)
            pages.push_back(line.substr(prefix.size()));
    return pages;
}

long index_of(const std::vector<std::string>& log, const std::string& prefix, long from = 0)
{
    for (long i = from; i < static_cast<long>(log.size()); ++i)
        if (log[static_cast<std::size_t>(i)].rfind(prefix, 0) == 0)
            return i;
    return -1;
}

TEST(OfflinePage, AFailedLoadShowsOurPageWhichRetriesByItselfAndOnItsButton)
{
    const auto log = play({
        std::string("fail-navigations 2 ") + std::to_string(kCannotConnect) + " 0 0",
        std::string("navigate-to ") + kPanel,
        // The automatic retry comes 2 s later and fails too; the next one would wait 4 s.
        "wait 2600",
        message(kOffline, 1, call("wklej_tekst", {{"text", "x"}})),
        message(kOffline, 2, call("offline.retry")),
        "wait 400",
        "close",
    });
    EXPECT_GE(index_of(log, "Settings.IsBuiltInErrorPageEnabled 0"), 0);
    // The runtime commits its blank page for the failed navigation; ours replaces it.
    EXPECT_EQ(count_prefix(log, "error page doc="), 2);
    for (const std::string& line : log)
        EXPECT_EQ(line.find("built-in"), std::string::npos) << line;

    const auto pages = offline_pages(log);
    ASSERT_EQ(pages.size(), 2u) << ::testing::PrintToString(log);
    for (const std::string& page : pages) {
        EXPECT_NE(page.find("Nie można połączyć się z serwerem Orvella."), std::string::npos);
        EXPECT_NE(page.find("data-orvella-drag-region"), std::string::npos);
    }
    EXPECT_NE(pages[0].find("let left = 2;"), std::string::npos);
    EXPECT_NE(pages[1].find("let left = 4;"), std::string::npos);

    // The first load, the automatic retry, the button's retry.
    EXPECT_EQ(count_prefix(log, std::string("Navigate ") + kPanel), 3) << ::testing::PrintToString(log);
    const auto answers = replies(log);
    EXPECT_EQ(answers.at("1"), err("Command wklej_tekst not allowed by ACL"));
    EXPECT_EQ(answers.at("2"), ok(nullptr));
    // The button's retry loaded the page: the last document is the panel's.
    const long retried = index_of(log, std::string("document "), index_of(log, "PostWebMessageAsJson"));
    ASSERT_GE(retried, 0);
    EXPECT_NE(log[static_cast<std::size_t>(retried)].find(kPanel), std::string::npos) << log[static_cast<std::size_t>(retried)];
}

TEST(OfflinePage, AServerErrorIsOursToShowAClientErrorOrACancelIsNot)
{
    const auto log = play({
        // A 404 the runtime reports as unsuccessful is still the service's own page, and a
        // navigation called off is no failure.
        "fail-navigations 1 0 404 0",
        "navigate-to https://app.orvella.pl/missing",
        "wait 300",
        std::string("fail-navigations 1 ") + std::to_string(kOperationCanceled) + " 0 0",
        std::string("navigate-to ") + kPanel,
        "wait 300",
        "mark server error",
        // A server error with IsSuccess TRUE: only HttpStatusCode tells.
        "fail-navigations 1 0 500 1",
        std::string("navigate-to ") + kPanel,
        "wait 400",
        "close",
    });
    const long mark = index_of(log, "mark server error");
    ASSERT_GE(mark, 0);
    EXPECT_EQ(index_of(log, std::string("Navigate ") + kOffline), index_of(log, std::string("Navigate ") + kOffline, mark));
    const auto pages = offline_pages(log);
    ASSERT_EQ(pages.size(), 1u) << ::testing::PrintToString(log);
    EXPECT_NE(pages[0].find("Serwer Orvella zgłosił błąd (500)."), std::string::npos);
}

TEST(OfflinePage, TheComputerWakingUpRetriesAtOnce)
{
    const auto log = play({
        std::string("fail-navigations 1 ") + std::to_string(kCannotConnect) + " 0 0",
        std::string("navigate-to ") + kPanel,
        "wait 500",
        "mark wake",
        "power-resume",
        "wait 400",
        "mark woken",
        "close",
    });
    // Long before the automatic retry's 2 s, and the page is back.
    const long wake = index_of(log, "mark wake");
    const long woken = index_of(log, "mark woken");
    ASSERT_GE(wake, 0);
    const long retried = index_of(log, std::string("Navigate ") + kPanel, wake);
    EXPECT_TRUE(retried > wake && retried < woken) << ::testing::PrintToString(log);
    EXPECT_GE(index_of(log, std::string("document "), retried), 0);
}

}  // namespace
}  // namespace orvella

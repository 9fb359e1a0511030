// The WebView2 backend against the runtime's documented behaviour, played by the stand-in through
// the real orvella.exe: documents replaced by navigations, renderer hangs and crashes, nested
// frames, the microphone decision, a page that destroys its own window, and local content.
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
using nlohmann::json;
using wine_test::call;
using wine_test::count_prefix;
using wine_test::err;
using wine_test::message;
using wine_test::ok;
using wine_test::replies;

constexpr const char* kPanel = "https://app.orvella.pl/desktop/panel";
constexpr const char* kForeign = "https://evil.example/desktop/panel";

// Plays the script (which ends by closing the panel) and returns the stand-in's log. The panel
// must end on its own with exit code 0, and no run may touch a closed or released object.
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

// The document each ExecuteScript ran in (the stand-in's "ExecuteScript.ran" line after it),
// for the scripts that contain `needle`.
std::vector<std::string> documents_running(const std::vector<std::string>& log, const std::string& needle)
{
    std::vector<std::string> where;
    for (std::size_t i = 0; i + 1 < log.size(); ++i)
        if (log[i].rfind("ExecuteScript ", 0) == 0 && log[i].find(needle) != std::string::npos)
            where.push_back(log[i + 1].substr(log[i + 1].find(' ', std::string("ExecuteScript.ran doc=").size()) + 1));
    return where;
}

json listen(const std::string& event, int handler) { return call("event.listen", {{"event", event}, {"handler", handler}}); }
json emit(const std::string& event, json payload) { return call("event.emit", {{"event", event}, {"payload", std::move(payload)}}); }

// An event emitted while the top document is being replaced must never be evaluated in the next
// document (ExecuteScript after NavigationStarting runs there), whatever its origin.
TEST(Documents, AnEventDuringANavigationNeverReachesTheNextDocument)
{
    struct Case {
        const char* name;
        std::vector<std::string> navigation;  // started, held open while the event is emitted
        const char* next;                     // the address of the document that replaces the panel
    };
    const std::vector<Case> cases = {
        {"to another origin", {std::string("navigation-start ") + kForeign}, kForeign},
        {"redirected to another origin",
         {std::string("navigation-start ") + kPanel + "?next", std::string("redirect ") + kForeign}, kForeign},
        {"within the origin", {std::string("navigation-start ") + kPanel + "?next"}, "https://app.orvella.pl/desktop/panel?next"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> script = {message(kPanel, 1, listen("demo", 5)),
                                           message(kPanel, 2, emit("demo", {{"before", 1}}))};
        script.insert(script.end(), c.navigation.begin(), c.navigation.end());
        script.push_back(message(kPanel, 3, emit("demo", {{"secret", 1}})));
        script.insert(script.end(), {"navigation-commit", "wait 200", "close"});
        const auto log = play(script);
        EXPECT_EQ(documents_running(log, "\"before\""), std::vector<std::string>{kPanel}) << "delivered before";
        for (const std::string& document : documents_running(log, "\"secret\""))
            EXPECT_NE(document, c.next) << "the payload ran in the next document";
        EXPECT_EQ(count_prefix(log, std::string("document ") ), 2) << "the panel, then the next document";
    }
}

// The calling document's own address decides, never what the view shows meanwhile.
TEST(Documents, AMessageFromADocumentThePolicyRefusesRunsNothing)
{
    struct Case {
        const char* name;
        std::vector<std::string> before;
        const char* sender;
    };
    const std::vector<Case> cases = {
        // The foreign page the view left still sends after the panel came back.
        {"the old foreign document", {std::string("navigate-to ") + kForeign, std::string("navigate-to ") + kPanel + "?back"},
         kForeign},
        // The panel's old document sends after the view went to a foreign page.
        {"the old panel document", {std::string("navigate-to ") + kForeign}, kPanel},
        // A document at a refused address within the admitted origin, while the view shows the panel.
        {"a blob document of the panel's origin", {}, "blob:https://app.orvella.pl/6d1f0c2e-9a7b-4c1e-8f00-1b2c3d4e5f60"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> script = c.before;
        script.push_back(message(c.sender, 1, call("ustaw_bez_fokusa", {{"enabled", true}})));
        script.push_back(message(c.sender, 2, call("app.name")));
        script.insert(script.end(), {"wait 200", "close"});
        const auto log = play(script);
        auto got = replies(log);
        EXPECT_EQ(got["2"], err("Command app.name not allowed by ACL"));
        // Refused before it ran: had it run, a later toggle would be an answer of "null".
        EXPECT_EQ(got["1"], err("Command ustaw_bez_fokusa not allowed by ACL"));
    }
}

// Hang reports repeat while a hang lasts; crashes reload with a backoff until the cap.
TEST(RendererRecovery, ReloadsOnlyForASustainedHangAndStopsACrashLoopAtTheCap)
{
    struct Case {
        const char* name;
        std::vector<std::string> script;
        long reloads;
        long failure_pages;
    };
    const std::vector<Case> cases = {
        {"one unresponsive report", {"unresponsive 1 50", "wait 300"}, 0, 0},
        {"a busy page that answers between reports",
         {"unresponsive 2 50", message(kPanel, 1, call("app.name")), "unresponsive 2 50", "wait 300"}, 0, 0},
        {"a sustained hang", {"unresponsive 6 50", "wait 300"}, 1, 0},
        {"a crash loop",
         {"process-failed 1", "wait 300", "process-failed 1", "wait 1400", "process-failed 1", "wait 2400",
          "process-failed 1", "wait 300", "process-failed 1", "wait 300"},
         3, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> script = c.script;
        script.push_back("close");
        const auto log = play(script);
        EXPECT_EQ(count_prefix(log, "Reload"), c.reloads);
        EXPECT_EQ(count_prefix(log, "NavigateToString ") > 0 ? 1 : 0, c.failure_pages);
        if (c.failure_pages) {
            const auto first_failure = std::find_if(log.begin(), log.end(), [](const std::string& l) {
                return l.rfind("NavigateToString ", 0) == 0;
            });
            ASSERT_NE(first_failure, log.end());
            EXPECT_NE(first_failure->find("Panel przestal dzialac"), std::string::npos);
            EXPECT_EQ(std::count(first_failure, log.end(), "Reload"), 0) << "no reload once given up";
        }
    }
}

// A user's retry (the page navigates by itself) after giving up makes crashes reload again.
TEST(RendererRecovery, ARetryAfterGivingUpStartsTheCountAgain)
{
    const auto log = play({"process-failed 1", "wait 300", "process-failed 1", "wait 1400", "process-failed 1", "wait 2400",
                           "process-failed 1", "wait 300", std::string("navigate-to ") + kPanel, "process-failed 1",
                           "wait 300", "close"});
    EXPECT_EQ(count_prefix(log, "NavigateToString "), 1);
    EXPECT_EQ(count_prefix(log, "Reload"), 4);
}

// Every frame, however deep, gets the refusal for its calls, sent to it alone; a destroyed frame
// is let go (no handler keeps it).
TEST(Frames, CallsFromFramesAtAnyDepthAreRefusedToThatFrameAndDestroyedFramesAreFreed)
{
    const auto log = play({
        std::string("frame 1 0 ") + kPanel,
        std::string("frame 2 1 ") + kPanel,
        std::string("frame 3 2 ") + kPanel,
        message(kPanel, 1, call("app.name"), "in-frame 1"),
        message(kPanel, 2, call("app.name"), "in-frame 2"),
        message(kPanel, 3, call("app.name"), "in-frame 3"),
        "wait 100",
        "frame-destroy 1",
        "wait 100",
        "check-frames",
        "close",
    });
    const json refused = err("Command app.name not allowed by ACL");
    for (int depth = 1; depth <= 3; ++depth) {
        SCOPED_TRACE(depth);
        const std::string id = std::to_string(depth);
        auto to_frame = replies(log, "Frame" + id + ".PostWebMessageAsJson ");
        EXPECT_EQ(to_frame.size(), 1u);
        EXPECT_EQ(to_frame[id], refused);
        EXPECT_EQ(std::count(log.begin(), log.end(), "frame " + id + " message unheard"), 0);
        EXPECT_EQ(std::count(log.begin(), log.end(), "frame " + id + " destroyed=1 freed=1"), 1);
    }
    EXPECT_TRUE(replies(log).empty()) << "nothing answered to the top document";
}

// The microphone is allowed only while both the requesting document and the top document are
// admitted, for the view's own requests and for frames' alike, and the decision is never saved.
TEST(Microphone, DecidedPerRequestOnTheRequesterAndTheTopDocumentNeverSaved)
{
    const auto log = play({
        std::string("permission 1 ") + kPanel,
        std::string("frame 1 0 ") + kPanel,
        std::string("frame-permission 1 1 ") + kPanel,
        std::string("frame 2 0 ") + kForeign,
        std::string("frame-permission 2 1 ") + kForeign,
        std::string("navigate-to ") + kForeign,
        std::string("frame 3 0 ") + kPanel,
        std::string("frame-permission 3 1 ") + kPanel,
        std::string("permission 1 ") + kPanel,
        "close",
    });
    std::vector<std::string> decisions;
    for (const std::string& line : log)
        if (line.rfind("permission kind=1 ", 0) == 0)
            decisions.push_back(line);
    const std::vector<std::string> expected = {
        std::string("permission kind=1 uri=") + kPanel + " state=1 saves=0",
        std::string("permission kind=1 uri=") + kPanel + " state=1 saves=0 frame=1",
        std::string("permission kind=1 uri=") + kForeign + " state=0 saves=0 frame=2",
        // The top document is foreign now: an admitted frame in it, or a request naming the
        // panel's address, gets nothing.
        std::string("permission kind=1 uri=") + kPanel + " state=0 saves=0 frame=3",
        std::string("permission kind=1 uri=") + kPanel + " state=0 saves=0",
    };
    EXPECT_EQ(decisions, expected);
}

// window.destroy from a page call destroys the view that is delivering the call: the reply goes
// out or is dropped, nothing touches the closed view, and the process ends with 0.
TEST(Teardown, APageDestroyingItsOwnWindowEndsCleanly)
{
    struct Case {
        const char* name;
        std::vector<std::string> script;
    };
    const std::vector<Case> cases = {
        {"window.destroy", {message(kPanel, 1, call("window.destroy")), message(kPanel, 2, call("app.name")), "wait 500"}},
        {"window.close", {message(kPanel, 1, call("window.close")), "wait 500"}},
        {"window.destroy with a listener and a frame",
         {message(kPanel, 1, listen("demo", 4)), std::string("frame 1 0 ") + kPanel,
          message(kPanel, 2, call("window.destroy")), message(kPanel, 3, emit("demo", nullptr)), "wait 500"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        wine_test::PanelOptions options;
        options.script = c.script;
        wine_test::StagedPanel panel(options);
        ASSERT_TRUE(panel.started());
        const auto code = panel.wait_exit(30s);
        const auto log = panel.log();
        ASSERT_TRUE(code.has_value()) << ::testing::PrintToString(log);
        EXPECT_EQ(*code, 0u) << panel.standard_error();
        EXPECT_EQ(wine_test::fault_lines(log), std::vector<std::string>{});
        EXPECT_EQ(count_prefix(log, "Controller.Close"), 1);
    }
}

// The browser process exits while the first web view is still being set up (its creation waits
// in a nested message loop): the engine is started anew once that creation is over, the panel
// comes up on the replacement with its setup step, and nothing touches the closed objects.
TEST(Teardown, ABrowserExitDuringTheSetupWaitRestartsTheEngineAfterIt)
{
    wine_test::PanelOptions options;
    options.mode = "browser-exit-in-setup";
    options.script = {std::string("permission 1 ") + kPanel, message(kPanel, 1, call("app.name")), "close"};
    wine_test::StagedPanel panel(options);
    ASSERT_TRUE(panel.started());
    const auto code = panel.wait_exit(60s);
    const auto log = panel.log();
    ASSERT_TRUE(code.has_value()) << ::testing::PrintToString(log);
    EXPECT_EQ(*code, 0u) << panel.standard_error();
    EXPECT_EQ(wine_test::fault_lines(log), std::vector<std::string>{});
    EXPECT_EQ(count_prefix(log, "CreateCoreWebView2EnvironmentWithOptions "), 2);
    EXPECT_EQ(count_prefix(log, "CreateCoreWebView2Controller "), 2);
    EXPECT_EQ(count_prefix(log, "Navigate "), 1) << "only the replacement navigates";
    EXPECT_EQ(count_prefix(log, std::string("permission kind=1 uri=") + kPanel + " state=1"), 1)
        << "the microphone rule is on the replacement";
    EXPECT_EQ(replies(log)["1"], ok("Orvella"));
}

// Local pages have the origin orvella://localhost and are a secure context; their fetches (with
// an Origin header, from the page and from its workers) reach the local-content handler.
TEST(LocalContent, FetchesFromLocalPagesAreAnsweredByTheHost)
{
    const auto log = play({
        "navigate-to orvella://localhost/index.html",
        "fetch main orvella://localhost/data.json",
        "fetch worker orvella://localhost/worker.js",
        "close",
    });
    bool local_document = false;
    for (const std::string& line : log)
        local_document |= line.find(" orvella://localhost/index.html origin=orvella://localhost secure=1") != std::string::npos;
    EXPECT_TRUE(local_document);
    // This configuration embeds no files: the host's own answer is a 404.
    for (const char* answered : {"resource orvella://localhost/data.json status=404", "resource orvella://localhost/worker.js status=404"})
        EXPECT_EQ(count_prefix(log, answered), 1) << answered;
}

}  // namespace
}  // namespace orvella

// HostCore: the access check and call routing, host operations, listeners and events, and the
// run sequence, against a scripted backend and the program's real policy and configuration.
#include <gtest/gtest.h>

#include <limits>
#include <thread>

#include "commands/table.h"
#include "host/host_core.h"
#include "unit/host/support/host_core_fixture.h"

namespace orvella::host {
namespace {

using nlohmann::json;
using testing::FakeBackend;
using testing::HostCoreTest;
using testing::acl;
using testing::kPanel;

// A call is admitted when three things hold together: it comes from the top frame, the address the
// view shows now is admitted, and the calling document's own address is admitted and of the same
// origin. The table breaks one of these at a time, so a check that looked at just the view or just
// the caller would fail here.
TEST_F(HostCoreTest, AdmitsOnlyTheTopFrameOfAnAdmittedDocumentShownByTheWebView)
{
    struct Case {
        const char* address;  // what the web view shows now
        bool top;
        const char* frame_href;  // the calling document's own address; null: the same as the address
        bool admitted;
    };
    const Case cases[] = {
        {kPanel, true, nullptr, true},
        {"https://app.orvella.pl/other/path?q=1#f", true, nullptr, true},
        {"https://orvella.pl/", true, nullptr, true},
        {"orvella://localhost/index.html", true, nullptr, true},
        {kPanel, false, nullptr, false},                                   // an iframe
        {kPanel, true, "https://foreign.example/desktop/panel", false},    // the caller is another page
        // The caller's own address decides, even when the view shows an admitted page of its origin.
        {kPanel, true, "blob:https://app.orvella.pl/6d1f0c2e-9a7b-4c1e-8f00-1b2c3d4e5f60", false},
        {kPanel, true, "data:text/html,<script>1</script>", false},
        {kPanel, true, "about:blank", false},
        {kPanel, true, "http://app.orvella.pl/desktop/panel", false},
        // A foreign document racing a redirect of the top to the admitted address.
        {"https://foreign.example/r", true, kPanel, false},
        // An admitted document the view has left for a foreign page (a late call or reply).
        {"https://foreign.example/desktop/panel", true, kPanel, false},
        {"orvella://localhost/index.html", true, kPanel, false},
        // Within one admitted origin the view may have moved on (history.pushState, a link).
        {"https://app.orvella.pl/desktop/panel#second", true, kPanel, true},
        {"https://orvella.pl/", true, "https://orvella.pl/start", true},
        {"orvella://localhost/other.html", true, "orvella://localhost/index.html", true},
        {"https://app.orvella.pl/desktop/panel", true, "orvella://localhost/index.html", false},
        {"http://app.orvella.pl/desktop/panel", true, nullptr, false},
        {"https://app.orvella.pl:8443/desktop/panel", true, nullptr, false},
        {"https://evil.orvella.pl/desktop/panel", true, nullptr, false},
        {"https://foreign.example/desktop/panel", true, nullptr, false},
        {"http://localhost:3000/app/desktop/panel", true, nullptr, false},  // release build: not local
        {"not a url", true, "not a url", false},
    };
    for (const Case& c : cases) {
        m_backend->views["main"].address = c.address;
        // app.name makes a good probe because the host answers it itself: an admitted call gives a
        // fixed value and a refused one the access text, with no command handler involved.
        const BridgeReply reply = call("app.name", json::object(), "main", c.top,
                                       c.frame_href ? std::optional<std::string>(c.frame_href) : std::nullopt);
        if (c.admitted) {
            EXPECT_TRUE(reply.ok) << c.address << ": " << reply.value;
            EXPECT_EQ(reply.value, "Orvella") << c.address;
        } else {
            EXPECT_FALSE(reply.ok) << c.address;
            // The refusal text is the same whichever condition failed, so a page cannot learn from
            // it what the view shows or which rule it broke.
            EXPECT_EQ(reply.value, acl("app.name")) << c.address;
        }
    }
    EXPECT_TRUE(m_seen.empty());
}

TEST_F(HostCoreTest, RefusedNamesNeverReachTheHandler)
{
    // "Wklej_tekst" and "wklej_tekst " differ from the admitted wklej_tekst by one capital and one
    // trailing space. Names must match exactly; folding case or trimming in the check would let
    // these through.
    for (const char* name : {"window.maximize", "window.show", "Wklej_tekst", "wklej_tekst ", "nothing"})
        EXPECT_EQ(call(name).value, acl(name)) << name;
    // Both records have to stay empty: the refusal comes before the handler is tried and before
    // the backend is asked to do anything.
    EXPECT_TRUE(m_seen.empty());
    EXPECT_TRUE(m_backend->acts.empty());
}

TEST_F(HostCoreTest, AdmittedCommandsReachTheHandlerWithTheCallingWindow)
{
    // A command that has nothing to return still gets a successful reply, whose value is null.
    const BridgeReply reply = call("ustaw_bez_fokusa", {{"enabled", true}});
    EXPECT_TRUE(reply.ok);
    EXPECT_EQ(reply.value, nullptr);
    EXPECT_EQ(m_seen, std::vector<std::string>{"ustaw_bez_fokusa"});
    EXPECT_EQ(m_window_label, "main");
    EXPECT_EQ(m_native, 0x4200007u);
}

TEST_F(HostCoreTest, AWebViewThatIsNotTheWindowsMainOneHasNoCallingWindow)
{
    // The web view "side" sits inside window "main", so the access check passes through the
    // window. Its label is not that of the window's main web view, though, so asking for the
    // calling window gives an error.
    m_backend->views["side"] = {"main", kPanel};
    // The call itself still succeeds. The missing window is an error the handler receives when it
    // asks, not a reason to refuse the command, so commands that need no window keep working from
    // such a view.
    EXPECT_TRUE(call("wklej_tekst", {{"text", "x"}}, "side").ok);
    EXPECT_EQ(m_window_error, kNotMainWebViewText);
}

TEST_F(HostCoreTest, UnhandledOrUnansweredCallsGetTheNotFoundTextOnce)
{
    // Both commands here pass the access check, otherwise the value would be the access text. The
    // not-found text therefore comes from the step after it, when the handler has not dealt with
    // the call.
    EXPECT_EQ(call("otworz_w_przegladarce", {{"url", "https://x.pl"}}).value,
              "Command otworz_w_przegladarce not found");
    m_answer = false;
    EXPECT_EQ(call("wklej_tekst", {{"text", "x"}}).value, "Command wklej_tekst not found");
}

// The replies are gathered in a vector rather than in one variable, so a second reply to the same
// message shows up as a size of 2 instead of silently replacing the first.
TEST_F(HostCoreTest, ARawPageMessageIsAnsweredExactlyOnceWhateverHappens)
{
    struct Case {
        const char* name;
        std::string message;
        bool throw_before_answer;
        bool throw_after_answer;
        BridgeReply expected;
    };
    // An empty expected failure text means that the wording is left open and that just the failure
    // counts. In the case that throws after answering, the reply already sent stands, and the
    // exception must not add another.
    const Case cases[] = {
        {"not JSON", "{cmd", false, false, BridgeReply::failure("")},
        {"no command", R"({"args":{}})", false, false, BridgeReply::failure("")},
        {"admitted and answered", R"({"cmd":"wklej_tekst","args":{"text":"x"}})", false, false,
         BridgeReply::success()},
        {"the handler throws before answering", R"({"cmd":"wklej_tekst","args":{"text":"x"}})", true, false,
         BridgeReply::failure("host error: boom")},
        {"the handler throws after its answer", R"({"cmd":"wklej_tekst","args":{"text":"x"}})", false, true,
         BridgeReply::success()},
        {"refused", R"({"cmd":"nieznane","args":{}})", false, false, BridgeReply::failure(acl("nieznane"))},
    };
    for (const Case& c : cases) {
        // Both switches are set on every turn, so a throwing case does not leak into the refused
        // one after it.
        m_throw_before_answer = c.throw_before_answer;
        m_throw_after_answer = c.throw_after_answer;
        std::vector<BridgeReply> replies;
        m_core->receive_page_message(c.message, {"main", true, kPanel},
                                     [&](const BridgeReply& r) { replies.push_back(r); });
        // This has to stop the test on a mismatch, since the lines below read replies[0], which
        // does not exist when nothing was answered.
        ASSERT_EQ(replies.size(), 1u) << c.name;
        EXPECT_EQ(replies[0].ok, c.expected.ok) << c.name;
        // The ok test comes first so that get<std::string>() is not tried on a success value: it
        // throws when the json value is not a string.
        if (c.expected.ok || !c.expected.value.get<std::string>().empty()) {
            EXPECT_EQ(replies[0].value, c.expected.value) << c.name;
        }
    }
}

TEST_F(HostCoreTest, WhoIsCallingComesFromTheSenderNeverFromTheMessage)
{
    // The message names another web view and frame; the engine's sender is a foreign iframe.
    std::vector<BridgeReply> replies;
    // The forged "webview" and "top_frame" keys describe a caller that would be admitted, while
    // the sender struct says that the call came from a subframe. Were the keys believed, the
    // handler would run and m_seen would hold its name.
    m_core->receive_page_message(R"({"cmd":"wklej_tekst","args":{"text":"x"},"webview":"main","top_frame":true})",
                                 {"main", false, kPanel}, [&](const BridgeReply& r) { replies.push_back(r); });
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].value, acl("wklej_tekst"));
    EXPECT_TRUE(m_seen.empty());
}

TEST_F(HostCoreTest, WindowOperationsActOnTheCallingWindow)
{
    EXPECT_TRUE(call("window.set_size", {{"width", 300}, {"height", 200}}).ok);
    EXPECT_TRUE(call("window.set_position", {{"x", -10}, {"y", 20}}).ok);
    EXPECT_TRUE(call("window.start_dragging").ok);
    EXPECT_TRUE(call("window.minimize").ok);
    EXPECT_TRUE(call("window.close").ok);
    EXPECT_TRUE(call("window.destroy").ok);
    // Comparing the whole list fixes the order and the count as well, so an operation that reached
    // the backend twice, or acted on another window, would fail here.
    EXPECT_EQ(m_backend->acts, (std::vector<std::string>{"set_size main 300x200", "set_position main -10,20",
                                                         "start_dragging main", "minimize main", "close main",
                                                         "destroy main"}));

    // The failure names the key and the command, so the page can tell which argument to correct. A
    // missing key and a value of the wrong type have different endings.
    EXPECT_EQ(call("window.set_size", {{"width", 300}}).value,
              "invalid args `height` for command `window.set_size`: missing required key height");
    EXPECT_EQ(call("window.set_position", {{"x", "1"}, {"y", 2}}).value,
              "invalid args `x` for command `window.set_position`: expected a number");
    // Still the six acts from above: the arguments are checked before the backend is asked, so a
    // call with one good and one bad number does not half apply.
    EXPECT_EQ(m_backend->acts.size(), 6u);
}

// In C++, converting a floating-point value that does not fit the target integer type is undefined
// behaviour, so the range has to be tested on the number as it arrived. A check after the
// conversion would be too late for 1e300 or infinity.
TEST_F(HostCoreTest, NumbersOutsideWhatAWindowHoldsAreRefusedNeverCast)
{
    const double inf = std::numeric_limits<double>::infinity();
    const std::string size_text = "expected a size between 1 and 100000 logical pixels";
    const std::string position_text = "expected a position between -1000000 and 1000000 logical pixels";
    struct Case {
        const char* command;
        json args;
        const char* key;
        const std::string& detail;
    };
    // 0.5 is refused rather than rounded up to 1. With both sides at 1e300 the text names width,
    // which is checked first. 18446744073709551615 is the largest unsigned 64-bit value and would
    // turn into -1 if it were read as a signed one, so the large integers need the same care as
    // the doubles.
    const Case cases[] = {
        {"window.set_size", {{"width", 0}, {"height", 10}}, "width", size_text},
        {"window.set_size", {{"width", 0.5}, {"height", 10}}, "width", size_text},
        {"window.set_size", {{"width", -340}, {"height", 10}}, "width", size_text},
        {"window.set_size", {{"width", 340}, {"height", 1e10}}, "height", size_text},
        {"window.set_size", {{"width", 1e300}, {"height", 1e300}}, "width", size_text},
        {"window.set_size", {{"width", inf}, {"height", 10}}, "width", size_text},
        {"window.set_size", {{"width", 100001}, {"height", 10}}, "width", size_text},
        {"window.set_size", {{"width", 18446744073709551615ull}, {"height", 10}}, "width", size_text},
        {"window.set_position", {{"x", 1e10}, {"y", 0}}, "x", position_text},
        {"window.set_position", {{"x", 0}, {"y", -1e300}}, "y", position_text},
        {"window.set_position", {{"x", -inf}, {"y", 0}}, "x", position_text},
        {"window.set_position", {{"x", -9223372036854775807ll}, {"y", 0}}, "x", position_text},
        {"window.monitor_from_point", {{"x", 1e300}, {"y", 0}}, "x", position_text},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(call(c.command, c.args).value, "invalid args `" + std::string(c.key) + "` for command `"
                                                     + c.command + "`: " + c.detail)
            << c.args;
    }
    EXPECT_TRUE(m_backend->acts.empty());

    // The edges of the window are admitted.
    EXPECT_TRUE(call("window.set_size", {{"width", 1}, {"height", 100000}}).ok);
    // The limits are inclusive: 100000 passes here, while 100001 was refused above. Positions may
    // be negative, down to -1000000, whereas sizes start at 1.
    EXPECT_TRUE(call("window.set_position", {{"x", -1000000}, {"y", 1000000}}).ok);
    EXPECT_EQ(m_backend->acts, (std::vector<std::string>{"set_size main 1x100000", "set_position main -1000000,1000000"}));
}

TEST_F(HostCoreTest, AnotherWindowOrWebViewNamedByTheCallIsCheckedAgainstThePolicyThere)
{
    // "side" lives in a window that no capability covers; "main" is the caller's own.
    m_backend->views["side"] = {"side", kPanel};
    // This listener gives event.emit_to something to deliver. Without it the empty scripts list
    // further down would prove nothing, and the single script at the end could not appear.
    EXPECT_TRUE(call("event.listen", {{"event", "e"}, {"handler", 1}}, "main").ok);
    // Nothing in this test sets up a window "other", and still the answer is the access text and
    // not a message about an unknown window, so labels cannot be probed this way.
    EXPECT_EQ(call("window.minimize", {{"label", "other"}}).value, acl("window.minimize"));
    EXPECT_EQ(call("window.set_size", {{"label", "side"}, {"width", 1}, {"height", 1}}).value, acl("window.set_size"));
    EXPECT_EQ(call("window.inner_size", {{"label", "side"}}).value, acl("window.inner_size"));
    EXPECT_EQ(call("webview.webview_size", {{"label", "side"}}).value, acl("webview.webview_size"));
    EXPECT_EQ(call("event.emit_to", {{"target", "side"}, {"event", "e"}}).value, acl("event.emit_to"));
    // A label of the wrong type is reported as an argument error and not treated as absent.
    // Falling back to the caller's own window here would act on a window the page did not mean.
    EXPECT_EQ(call("window.minimize", {{"label", 5}}).value,
              "invalid args `label` for command `window.minimize`: expected a string");
    EXPECT_TRUE(m_backend->acts.empty());
    EXPECT_TRUE(m_backend->scripts.empty());

    // Naming its own window or web view is the same as naming none.
    EXPECT_TRUE(call("window.minimize", {{"label", "main"}}).ok);
    EXPECT_TRUE(call("event.emit_to", {{"target", "main"}, {"event", "e"}}).ok);
    EXPECT_EQ(m_backend->acts, std::vector<std::string>{"minimize main"});
    // Exactly one script in the whole test: the allowed emit_to to "main". The refused one to
    // "side" left nothing behind to be sent later.
    EXPECT_EQ(m_backend->scripts.size(), 1u);
}

TEST_F(HostCoreTest, TheDragRegionToggleFollowsTheWindowsSettings)
{
    m_backend->info.resizable = false;
    m_backend->info.maximizable = true;
    // With resizable false the toggle answers ok and does nothing, even though maximizable is
    // true. A double click on the drag region is thus no error in a window of fixed size.
    EXPECT_TRUE(call("window.internal_toggle_maximize").ok);
    EXPECT_TRUE(m_backend->acts.empty());
    m_backend->info.resizable = true;
    EXPECT_TRUE(call("window.internal_toggle_maximize").ok);
    EXPECT_EQ(m_backend->acts, std::vector<std::string>{"toggle_maximize main"});
}

TEST_F(HostCoreTest, WindowAndAppReadsAnswerWithValues)
{
    // The fake answers reads from this info struct, so the values below show that the host passes
    // on what the backend reports.
    m_backend->info.inner_size = {340, 560};
    m_backend->info.always_on_top = true;
    m_backend->info.title = "Orvella";
    EXPECT_EQ(call("window.inner_size").value, json({{"width", 340}, {"height", 560}}));
    EXPECT_EQ(call("window.is_always_on_top").value, true);
    EXPECT_EQ(call("window.title").value, "Orvella");
    EXPECT_EQ(call("window.get_all_windows").value, json::array({"main"}));
    EXPECT_EQ(call("window.available_monitors").value.size(), 2u);
    EXPECT_EQ(call("window.monitor_from_point", {{"x", 1200}, {"y", 10}}).value["name"], "right");
    // A point outside both monitors, here x = 5000, gives null and not a failure, so the page can
    // tell "no monitor there" from a bad argument.
    EXPECT_EQ(call("window.monitor_from_point", {{"x", 5000}, {"y", 10}}).value, nullptr);
    EXPECT_EQ(call("webview.get_all_webviews").value,
              json::array({json{{"label", "main"}, {"windowLabel", "main"}}}));
    EXPECT_EQ(call("app.identifier").value, "pl.orvella.desktop");
    EXPECT_EQ(call("app.version").value, "0.2.0");
    // The given extension is cut from the end of the file name: "/a/b.txt" gives "b.txt", and
    // without ".txt" that leaves "b".
    EXPECT_EQ(call("path.basename", {{"path", "/a/b.txt"}, {"ext", ".txt"}}).value, "b");
}

TEST_F(HostCoreTest, ImagesAreResourcesOfTheWebViewThatMadeThem)
{
    // "side" shares the window with "main" on purpose: the refusals below then show that ownership
    // goes by web view and not by window.
    m_backend->views["side"] = {"main", kPanel};
    // Eight bytes are two pixels of four bytes each, which fits 2x1 here and 1x2 further down.
    const json pixels = json::array({1, 2, 3, 4, 5, 6, 7, 8});
    const BridgeReply made = call("image.new", {{"rgba", pixels}, {"width", 2}, {"height", 1}});
    ASSERT_TRUE(made.ok) << made.value;
    const json rid = made.value;
    EXPECT_EQ(call("image.size", {{"rid", rid}}).value, json({{"width", 2}, {"height", 1}}));
    EXPECT_EQ(call("image.rgba", {{"rid", rid}}).value, pixels);

    // Another web view neither reads nor closes it: the id is unknown there.
    const std::string unknown = "no image with id " + rid.dump();
    // The text for another view's image is the same one that a closed id gets below, so an id
    // reveals nothing about what other views hold.
    EXPECT_EQ(call("image.size", {{"rid", rid}}, "side").value, unknown);
    EXPECT_EQ(call("resources.close", {{"rid", rid}}, "side").value, "no resource with id " + rid.dump());
    // The image is still held after the attempt from "side": a failed close must not release the
    // owner's resource.
    EXPECT_EQ(m_core->resources().size(), 1u);

    EXPECT_TRUE(call("resources.close", {{"rid", rid}}).ok);
    EXPECT_EQ(call("image.size", {{"rid", rid}}).value, unknown);
    EXPECT_FALSE(call("resources.close", {{"rid", rid}}).ok);

    // A new document, or a closed window, releases everything the old page held.
    ASSERT_TRUE(call("image.new", {{"rgba", pixels}, {"width", 1}, {"height", 2}}).ok);
    ASSERT_TRUE(call("image.new", {{"rgba", pixels}, {"width", 1}, {"height", 2}}, "side").ok);
    // Two images are held at this point, one for each view. The change of page in "main" releases
    // its own, and the one left belongs to "side", whose page has not changed.
    m_core->page_changed("main");
    EXPECT_EQ(m_core->resources().size(), 1u);
}

TEST_F(HostCoreTest, ImageArgumentsAreCheckedBeforeAnythingIsHeld)
{
    struct Case {
        json args;
        std::string text;
    };
    // The order of the checks shows in the cases with an empty rgba: the byte count would be wrong
    // there too, yet the size is what gets reported. For 16384x16384 each side is within its
    // range, but the product, 268435456 pixels, is above the 16777216 allowed, so no single
    // argument is named.
    const Case cases[] = {
        {{{"rgba", {1, 2, 3}}, {"width", 1}, {"height", 1}},
         "invalid args `rgba` for command `image.new`: expected 4 bytes (width * height * 4), got 3"},
        {{{"rgba", {1, 2, 3, 256}}, {"width", 1}, {"height", 1}},
         "invalid args `rgba` for command `image.new`: expected an array of bytes"},
        {{{"rgba", json::array()}, {"width", 0}, {"height", 1}},
         "invalid args `width` for command `image.new`: expected an integer between 1 and 16384"},
        {{{"rgba", json::array()}, {"width", 1e10}, {"height", 1}},
         "invalid args `width` for command `image.new`: expected an integer between 1 and 16384"},
        {{{"rgba", json::array()}, {"width", 16384}, {"height", 16384}},
         "image size 16384x16384 is out of bounds: each side 1 to 16384, at most 16777216 pixels"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(call("image.new", c.args).value, c.text) << c.args;
    // Not one of the refused calls left a resource behind, so a page that keeps sending bad images
    // does not make the table grow.
    EXPECT_EQ(m_core->resources().size(), 0u);
    // This backend has no decoder: encoded images get a clear answer.
    EXPECT_EQ(call("image.from_bytes", {{"bytes", {137, 80}}}).value,
              "Host operation image.from_bytes is not available on this platform");
    EXPECT_EQ(call("webview.internal_toggle_devtools").value,
              "Host operation webview.internal_toggle_devtools is not available on this platform");
}

TEST_F(HostCoreTest, ApplicationListenersHearTheHostsEvents)
{
    // Registering here answers null, whereas event.listen answers with the number of the listener.
    // Removal goes by event and handler, so the page needs no further id.
    EXPECT_EQ(call("app.register_listener", {{"event", "panel://zwin-do-pigulki"}, {"handler", 3}}).value, nullptr);
    ASSERT_TRUE(m_core->emit("panel://zwin-do-pigulki", nullptr));
    ASSERT_EQ(m_backend->scripts.size(), 1u);
    EXPECT_NE(m_backend->scripts[0].second.find("[3]"), std::string::npos);
    EXPECT_TRUE(call("app.remove_listener", {{"event", "panel://zwin-do-pigulki"}, {"handler", 3}}).ok);
    // Emitting an event that nobody listens to is a success that sends no script, which is why the
    // count stays at 1.
    ASSERT_TRUE(m_core->emit("panel://zwin-do-pigulki", nullptr));
    EXPECT_EQ(m_backend->scripts.size(), 1u);
    // A unit-test binary is no installed package; the backend's platform check decides.
    EXPECT_EQ(call("app.package_type").value, nullptr);
    m_backend->installed_as = std::optional<std::string>("msi");
    EXPECT_EQ(call("app.package_type").value, "msi");
}

TEST_F(HostCoreTest, HostOperationsRefuseAByteBody)
{
    // The call is put together by hand because its body is bytes instead of JSON. Even app.name,
    // which needs no arguments, refuses it: host operations take their arguments by key, and a
    // byte body has none.
    PageCall page{"main", "app.name", commands::Bytes{1, 2}, true, kPanel};
    std::optional<BridgeReply> reply;
    m_core->handle_call(page, [&](const BridgeReply& r) { reply = r; });
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->value, "Host operation app.name expects JSON arguments");
}

TEST_F(HostCoreTest, EventsReachTheirListenersUntilTheDocumentChanges)
{
    m_backend->views["side"] = {"other", kPanel};
    EXPECT_EQ(call("event.listen", {{"event", "panel://zwin-do-pigulki"}, {"handler", 7}}).value, 7);
    // The same handler cannot listen to the same event twice in one page; accepting it would
    // deliver each event twice to that handler.
    EXPECT_EQ(call("event.listen", {{"event", "panel://zwin-do-pigulki"}, {"handler", 7}}).ok, false);
    EXPECT_TRUE(call("event.listen", {{"event", "other"}, {"handler", 8}}).ok);

    ASSERT_TRUE(m_core->emit("panel://zwin-do-pigulki", nullptr));
    ASSERT_EQ(m_backend->scripts.size(), 1u);
    EXPECT_EQ(m_backend->scripts[0].first, "main");
    // The script lists handler 7 alone. Handler 8 belongs to the same page but listens to "other",
    // so it must not appear. The null in front stands where a document token goes, as this
    // listener gave none.
    EXPECT_NE(m_backend->scripts[0].second.find(R"(null,"panel://zwin-do-pigulki",[7],()=>(null))"), std::string::npos)
        << m_backend->scripts[0].second;

    // emit_to: only the target's web views.
    ASSERT_TRUE(m_core->emit_to("other", "panel://zwin-do-pigulki", 1));
    EXPECT_EQ(m_backend->scripts.size(), 1u);

    // From the page, through the host operation.
    EXPECT_TRUE(call("event.emit", {{"event", "other"}, {"payload", {{"a", "</script>"}}}}).ok);
    ASSERT_EQ(m_backend->scripts.size(), 2u);
    // The payload becomes the body of an arrow function and is wrapped in parentheses; without
    // them JavaScript would read the opening brace of {"a":...} as a block and not as an object.
    EXPECT_NE(m_backend->scripts[1].second.find(R"([8],()=>({"a":"</script>"}))"), std::string::npos);

    // The eventId is the number that event.listen answered with, here 8. That leaves handler 7 for
    // page_changed to drop, so the zero below covers both ways of going.
    EXPECT_TRUE(call("event.unlisten", {{"event", "other"}, {"eventId", 8}}).ok);
    m_core->page_changed("main");
    EXPECT_EQ(m_core->listeners().size(), 0u);
    ASSERT_TRUE(m_core->emit("panel://zwin-do-pigulki", nullptr));
    EXPECT_EQ(m_backend->scripts.size(), 2u);
}

TEST_F(HostCoreTest, EachEventIsSentForTheDocumentWhoseListenerAskedForIt)
{
    // Two documents of the panel's web view registered listeners (the first one's registration
    // came just before the view moved on within the origin): one script each, with its own token
    // and the address of the document that registered.
    EXPECT_TRUE(call("event.listen", {{"event", "e"}, {"handler", 1}, {"document", "aaaa"}}).ok);
    // The origin stays the same and the query differs, so the view keeps its admission while
    // another document is now in it. The listeners of the first document are kept, because
    // page_changed was not called.
    m_backend->views["main"].address = "https://app.orvella.pl/desktop/panel?second";
    EXPECT_TRUE(call("event.listen", {{"event", "e"}, {"handler", 2}, {"document", "bbbb"}}).ok);
    EXPECT_TRUE(call("event.listen", {{"event", "e"}, {"handler", 3}, {"document", "bbbb"}}).ok);
    ASSERT_TRUE(m_core->emit("e", 5));
    // Three listeners make two scripts, since handlers with the same token are put into one list:
    // [1] for "aaaa" and [2,3] for "bbbb".
    ASSERT_EQ(m_backend->scripts.size(), 2u);
    EXPECT_NE(m_backend->scripts[0].second.find(R"(o.__deliver("aaaa","e",[1],()=>(5)))"), std::string::npos);
    EXPECT_NE(m_backend->scripts[1].second.find(R"(o.__deliver("bbbb","e",[2,3],()=>(5)))"), std::string::npos);
    // The script compares the origin itself when it runs, because the view may have navigated
    // between the sending and the running. Both scripts carry the same origin, as it does not
    // include the query.
    for (const auto& [webview, script] : m_backend->scripts)
        EXPECT_NE(script.find(R"(window.location.origin!=="https://app.orvella.pl")"), std::string::npos) << script;

    // A token the page interface never sends is refused, and nothing is registered.
    for (const json& token : {json(""), json(std::string(65, 'a')), json("a b"), json("<x>"), json(7)}) {
        const BridgeReply reply = call("event.listen", {{"event", "e"}, {"handler", 9}, {"document", token}});
        EXPECT_FALSE(reply.ok) << token;
        EXPECT_NE(reply.value.get<std::string>().find("invalid args `document`"), std::string::npos) << reply.value;
    }
    // The three listeners from above and no more: the five refused tokens registered nothing.
    EXPECT_EQ(m_core->listeners().size(), 3u);
}

TEST_F(HostCoreTest, EventNamesAreChecked)
{
    EXPECT_FALSE(m_core->emit("bad name", nullptr));
    EXPECT_FALSE(m_core->emit("", nullptr));
    // A dot is refused from the page just as a space is from the host, so both ways in keep to the
    // same rule: letters, digits and the signs - _ : / as in the two names below.
    EXPECT_FALSE(call("event.listen", {{"event", "a.b"}, {"handler", 1}}).ok);
    EXPECT_TRUE(is_valid_event_name("panel://zwin-do-pigulki"));
    EXPECT_TRUE(is_valid_event_name("A-z_0:9/"));
}

TEST_F(HostCoreTest, EmitFromAnotherThreadIsDeliveredOnTheUserInterfaceThread)
{
    ASSERT_TRUE(m_core->run());  // records this thread as the UI thread
    // This still works after run() has returned, because listening is a host operation and needs
    // no command handler.
    EXPECT_TRUE(call("event.listen", {{"event", "e"}, {"handler", 1}}).ok);
    // Joining before the checks makes sure that emit has finished, so the fake's plain lists can
    // be read here without a lock.
    std::thread([&] { EXPECT_TRUE(m_core->emit("e", 5)); }).join();
    EXPECT_TRUE(m_backend->scripts.empty());
    ASSERT_EQ(m_backend->posted.size(), 1u);
    // The success of emit meant that the delivery was queued. The test plays the user interface
    // loop by running the posted task itself, on the thread that run() recorded.
    m_backend->posted[0]();
    EXPECT_EQ(m_backend->scripts.size(), 1u);
}

TEST(HostCoreRun, ReportsSetupAndWindowFailuresWithTheirTexts)
{
    // Builds a core on the real configuration and policy with a chosen setup step. There is no
    // command handler, as these runs make no calls.
    auto make = [](SetupStep setup) {
        auto policy = config::make_access_policy(commands::command_names());
        return std::make_shared<HostCore>(StartupContext{config::make_app_config(), std::move(policy.value())},
                                          std::move(setup), nullptr);
    };
    auto failing = make([](AppHandle&) -> Status { return fail("boom"); });
    failing->attach_backend(std::make_unique<FakeBackend>());
    Result<int> result = failing->run();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Failed to setup app: error encountered during setup hook: boom");

    int setups = 0;
    auto no_window = make([&](AppHandle&) -> Status { ++setups; return {}; });
    auto backend = std::make_unique<FakeBackend>();
    backend->open_result = fail("cannot open main");
    no_window->attach_backend(std::move(backend));
    // The window is opened before the setup step, so when that fails the step must not run: setups
    // stays 0. The text also lacks the part about the setup hook, which tells the two failures
    // apart.
    result = no_window->run();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Failed to setup app: cannot open main");
    EXPECT_EQ(setups, 0);

    auto fine = make([&](AppHandle&) -> Status { ++setups; return {}; });
    backend = std::make_unique<FakeBackend>();
    backend->loop_exit_code = 3;
    // The core takes over the backend, so a plain pointer is kept for looking at it afterwards. It
    // stays valid as long as "fine" holds the core.
    FakeBackend* fine_backend = backend.get();
    fine->attach_backend(std::move(backend));
    result = fine->run();
    ASSERT_TRUE(result);
    // The exit code of the loop is handed on as the result. A code other than zero is still a
    // successful run, not an error.
    EXPECT_EQ(result.value(), 3);
    EXPECT_EQ(setups, 1);
    EXPECT_EQ(fine_backend->opened, std::vector<std::string>{"main"});
}

TEST(HostCoreRun, LetsGoOfTheHandlerWhenTheLoopEnds)
{
    auto owned = std::make_shared<int>(0);
    auto policy = config::make_access_policy(commands::command_names());
    auto core = std::make_shared<HostCore>(StartupContext{config::make_app_config(), std::move(policy.value())},
                                           nullptr, [owned](commands::CommandCall) { return false; });
    core->attach_backend(std::make_unique<FakeBackend>());
    // The two owners are the local variable and the copy captured by the handler. A count of 3
    // would mean that the core holds the handler twice.
    EXPECT_EQ(owned.use_count(), 2);
    ASSERT_TRUE(core->run());
    // The core is still alive here, so the count can fall to 1 just because run() itself dropped
    // the handler. Waiting for the destructor would keep whatever the handler captured alive after
    // the loop.
    EXPECT_EQ(owned.use_count(), 1);
}

TEST(ClassifyAddress, LocalContentIsTheHostsSchemeAndTheDevelopmentOriginOnlyWhenAsked)
{
    // The release rule has no development address, so for it localhost is an ordinary remote site.
    // The development rule holds a full URL, of which the origin alone is compared.
    const LocalContentRule release{};
    const LocalContentRule development{url::parse("http://localhost:3000/app/desktop/panel")};
    struct Case {
        const char* address;
        std::optional<config::CallOrigin::Kind> release, development;
    };
    using K = config::CallOrigin::Kind;
    // An origin is scheme, host and port together: another path on port 3000 is still local, while
    // port 3001 or https is not. Text that does not parse as an address has no kind at all, which
    // differs from being remote.
    const Case cases[] = {
        {"orvella://localhost/index.html", K::Local, K::Local},
        {"http://localhost:3000/other", K::Remote, K::Local},
        {"http://localhost:3001/app/desktop/panel", K::Remote, K::Remote},
        {"https://localhost:3000/app/desktop/panel", K::Remote, K::Remote},
        {"https://app.orvella.pl/desktop/panel", K::Remote, K::Remote},
        {"data:text/html,x", K::Remote, K::Remote},  // opaque origin never matches the development one
        {"", std::nullopt, std::nullopt},
        {"::", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto r = classify_address(c.address, release);
        const auto d = classify_address(c.address, development);
        EXPECT_EQ(r ? std::optional(r->kind) : std::nullopt, c.release) << c.address;
        EXPECT_EQ(d ? std::optional(d->kind) : std::nullopt, c.development) << c.address;
    }
}

}  // namespace
}  // namespace orvella::host

// Recognising command names, decoding arguments with the page-facing texts, one reply per call.
#include <gtest/gtest.h>

#include <stdexcept>

#include "commands/arguments.h"
#include "unit/commands/support/harness.h"

namespace orvella::commands::test {
namespace {

using nlohmann::json;
using fakes::DesktopOp;

// Drives the dispatcher through a Harness built new for each case and checks three things: whether
// the name is claimed, which reply goes back, and what the fake desktop was asked to do. The table
// loops assert on the Outcome first and on the recorded desktop calls after it. A Payload is
// either JSON or raw bytes; this helper builds the second kind, one byte per character, and the
// decoder must refuse it. The no-focus cases fix the order of the stages: calling window,
// argument, native handle, action. A failure at one stage leaves the later ones undone.
Payload bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Each name is sent with the same arguments, valid for the three commands, so the name alone
// decides the result. Names match byte for byte: another case, a space at either end or a hyphen
// for an underscore makes a name unknown. An unknown name is left unanswered, with handled false
// and no reply.
TEST(CommandRecognition, OnlyTheExactNamesAreHandled)
{
    struct Case {
        // A std::string and not a const char*, so that a name can carry a NUL byte.
        std::string name;
        bool recognised;
    };
    // The row with the NUL gives its length, 11, the same as wklej_tekst, with the NUL where the
    // last t belongs. Built from a plain literal the string would end before the NUL and merely
    // repeat the wklej_teks row.
    const Case cases[] = {
        {"wklej_tekst", true},
        {"otworz_w_przegladarce", true},
        {"ustaw_bez_fokusa", true},
        {"Wklej_tekst", false},
        {"wklej_tekst ", false},
        {" wklej_tekst", false},
        {"wklej_teks", false},
        {"wklej-tekst", false},
        {"ustaw_bez_fokusu", false},  // right length, wrong bytes
        {"OTWORZ_W_PRZEGLADARCE", false},
        {std::string("wklej_teks\0", 11), false},
        {"", false},
        {"window.set_size", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        Outcome outcome = h.call(c.name, json{{"text", "x"}, {"url", "https://x"}, {"enabled", true}});
        EXPECT_EQ(outcome.handled, c.recognised);
        EXPECT_EQ(outcome.replies.size(), c.recognised ? 1u : 0u);
        if (!c.recognised) {
            EXPECT_TRUE(h.desktop.calls().empty());
        }
    }
}

// Each row gives the complete reply: a prefix, then the cause, which is a missing key, a bytes
// payload or a wrong type. A JSON payload that is not an object counts as a missing key, even the
// array whose one element is the word text. Keys are case-sensitive, so Text does not stand in for
// text.
TEST(ArgumentDecoding, FailuresAnswerWithTheDecoderTextAndDoNothing)
{
    struct Case {
        std::string command;
        Payload payload;
        std::string reply;
    };
    const std::string text_args = "invalid args `text` for command `wklej_tekst`: ";
    const std::string url_args = "invalid args `url` for command `otworz_w_przegladarce`: ";
    const std::string enabled_args = "invalid args `enabled` for command `ustaw_bez_fokusa`: ";
    // No value is converted: the number 1 is not true, and neither is the string "true". The value
    // is echoed as it was typed: 18446744073709551615 is 2^64 - 1 and would come out as -1 if read
    // as signed, 2.0 keeps its decimal so that it does not look like an integer, and the quote
    // inside a"b is escaped.
    const Case cases[] = {
        {"wklej_tekst", json::object(), text_args + "command wklej_tekst missing required key text"},
        {"wklej_tekst", json{{"Text", "a"}}, text_args + "command wklej_tekst missing required key text"},
        {"wklej_tekst", json::array({"text"}), text_args + "command wklej_tekst missing required key text"},
        {"wklej_tekst", json("text"), text_args + "command wklej_tekst missing required key text"},
        {"wklej_tekst", json(nullptr), text_args + "command wklej_tekst missing required key text"},
        {"wklej_tekst", bytes(R"({"text":"a"})"),
         text_args + "command wklej_tekst expected a value for key text but the IPC call used a bytes payload"},
        {"wklej_tekst", json{{"text", 5}}, text_args + "invalid type: integer `5`, expected a string"},
        {"wklej_tekst", json{{"text", -3}}, text_args + "invalid type: integer `-3`, expected a string"},
        {"wklej_tekst", json{{"text", 18446744073709551615ull}},
         text_args + "invalid type: integer `18446744073709551615`, expected a string"},
        {"wklej_tekst", json{{"text", nullptr}}, text_args + "invalid type: null, expected a string"},
        {"wklej_tekst", json{{"text", json::array({"a"})}}, text_args + "invalid type: sequence, expected a string"},
        {"wklej_tekst", json{{"text", json{{"a", 1}}}}, text_args + "invalid type: map, expected a string"},
        {"otworz_w_przegladarce", json::object(), url_args + "command otworz_w_przegladarce missing required key url"},
        {"otworz_w_przegladarce", bytes(""),
         url_args + "command otworz_w_przegladarce expected a value for key url but the IPC call used a bytes payload"},
        {"otworz_w_przegladarce", json{{"url", true}}, url_args + "invalid type: boolean `true`, expected a string"},
        {"otworz_w_przegladarce", json{{"url", 1.5}}, url_args + "invalid type: floating point `1.5`, expected a string"},
        {"otworz_w_przegladarce", json{{"url", 2.0}}, url_args + "invalid type: floating point `2.0`, expected a string"},
        {"ustaw_bez_fokusa", json::object(), enabled_args + "command ustaw_bez_fokusa missing required key enabled"},
        {"ustaw_bez_fokusa", bytes("\x01"),
         enabled_args + "command ustaw_bez_fokusa expected a value for key enabled but the IPC call used a bytes payload"},
        {"ustaw_bez_fokusa", json{{"enabled", "true"}}, enabled_args + "invalid type: string \"true\", expected a boolean"},
        {"ustaw_bez_fokusa", json{{"enabled", "a\"b"}}, enabled_args + "invalid type: string \"a\\\"b\", expected a boolean"},
        {"ustaw_bez_fokusa", json{{"enabled", 1}}, enabled_args + "invalid type: integer `1`, expected a boolean"},
        {"ustaw_bez_fokusa", json{{"enabled", nullptr}}, enabled_args + "invalid type: null, expected a boolean"},
        {"ustaw_bez_fokusa", json{{"enabled", json::array()}}, enabled_args + "invalid type: sequence, expected a boolean"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        Harness h;
        Outcome outcome = h.call(c.command, c.payload);
        // A bad argument still counts as handled, because the name was recognised.
        ASSERT_TRUE(outcome.handled);
        ASSERT_EQ(outcome.replies.size(), 1u);
        EXPECT_EQ(outcome.reply(), CommandReply::failed(c.reply));
        // No action of any kind: no clipboard, keys, style, foreground or browser call.
        EXPECT_TRUE(h.desktop.calls().empty());
        // Decoding comes before the native handle is requested, so the host's callback must not
        // have run.
        EXPECT_EQ(outcome.native_handle_requests, 0);
        // Gives work that a call might have scheduled time to run before the clipboard is read.
        h.desktop.advance(std::chrono::seconds(1));
        EXPECT_EQ(h.desktop.clipboard_text(), "earlier text");
    }
}

// The text and enabled members have types their own commands would refuse. The browser command
// looks up url and leaves them alone.
TEST(ArgumentDecoding, ExtraMembersAreIgnoredAndStringsPassAsReceived)
{
    Harness h;
    const std::string url = " \t\"https://x\" ";
    Outcome outcome = h.call("otworz_w_przegladarce", json{{"url", "https://a b"}, {"text", 5}, {"enabled", "x"}});
    ASSERT_EQ(outcome.replies.size(), 1u);
    EXPECT_TRUE(outcome.reply().ok());
    ASSERT_EQ(h.desktop.calls_of(DesktopOp::OpenUrl).size(), 1u);
    EXPECT_EQ(h.desktop.calls_of(DesktopOp::OpenUrl)[0].text, "https://a b");

    // Calls the decoder directly: sent through the browser command, this value would be refused
    // for its leading space before its bytes could be compared.
    EXPECT_EQ(string_argument(json{{"k", url}}, "c", "k").value(), url);
    // An empty string is a present value, not a missing key.
    EXPECT_EQ(string_argument(json{{"k", ""}}, "c", "k").value(), "");
    EXPECT_FALSE(boolean_argument(json{{"k", false}}, "c", "k").value());
}

// The rows pair failures to fix which one is reported: a missing window wins over a bad argument,
// and a bad argument wins over a missing handle.
TEST(NoFocusDispatch, CallingWindowIsCheckedBeforeTheArgumentAndTheHandleAfterIt)
{
    const auto no_window = Result<CallingWindow>(fail("the calling web view is not the main web view of a window"));
    // The window is known by its label, but asking for its handle fails. That failure appears when
    // the callback runs, not when the CallingWindow is built.
    const auto gone = CallingWindow{"main", [] { return Result<platform::NativeWindow>(fail("the window is gone")); }};
    struct Case {
        const char* what;
        Result<CallingWindow> window;
        Payload payload;
        std::string reply;
    };
    const Case cases[] = {
        {"no window, bad argument", no_window, json::object(), "the calling web view is not the main web view of a window"},
        {"no window, good argument", no_window, json{{"enabled", true}}, "the calling web view is not the main web view of a window"},
        {"no handle, bad argument", gone, json{{"enabled", 1}},
         "invalid args `enabled` for command `ustaw_bez_fokusa`: invalid type: integer `1`, expected a boolean"},
        {"no handle, good argument", gone, json{{"enabled", true}}, "the window is gone"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Harness h;
        Outcome outcome = h.call("ustaw_bez_fokusa", c.payload, c.window);
        ASSERT_EQ(outcome.replies.size(), 1u);
        EXPECT_EQ(outcome.reply(), CommandReply::failed(c.reply));
        // Without a handle not even the style may be read.
        EXPECT_TRUE(h.desktop.calls().empty());
    }
}

// The handle callback belongs to the host and may throw instead of returning a failed Result. The
// dispatcher has to turn that into one failed reply; its wording is left open here.
TEST(Replies, ACallIsAnsweredOnceEvenWhenTheHostCallbackThrows)
{
    Harness h;
    // The return type is spelled out because a body that just throws would be deduced as void,
    // which the callback type cannot take.
    CallingWindow throwing{"main", []() -> Result<platform::NativeWindow> { throw std::runtime_error("host bug"); }};
    Outcome outcome = h.call("ustaw_bez_fokusa", json{{"enabled", true}}, throwing);
    EXPECT_TRUE(outcome.handled);
    ASSERT_EQ(outcome.replies.size(), 1u);
    EXPECT_FALSE(outcome.reply().ok());
}

}  // namespace
}  // namespace orvella::commands::test

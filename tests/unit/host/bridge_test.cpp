// The bridge protocol: what a page's call may hold, the bounds on it, and the replies it gets back.
#include <gtest/gtest.h>

#include <optional>
#include <utility>

#include "host/bridge.h"

namespace orvella::host {
namespace {

using nlohmann::json;

TEST(ParseCallJson, ReadsTheCommandAndItsArgumentsOrBytes)
{
    auto call = parse_call_json("{\"cmd\":\"wklej_tekst\",\"args\":{\"text\":\"\u017c\\n\"}}");
    ASSERT_TRUE(call) << call.error();
    EXPECT_EQ(call->command, "wklej_tekst");
    EXPECT_EQ(std::get<json>(call->payload), json({{"text", "\u017c\n"}}));
    // Who sent it is the backend's to fill in from the engine, never the message's.
    EXPECT_FALSE(call->top_frame);
    EXPECT_EQ(call->frame_href, "");

    call = parse_call_json("{\"cmd\":\"x\",\"bytes\":[0,255,7],\"top_frame\":true}");
    ASSERT_TRUE(call);
    EXPECT_EQ(std::get<commands::Bytes>(call->payload), (commands::Bytes{0, 255, 7}));
    EXPECT_FALSE(call->top_frame);
}

TEST(ParseCallJson, RefusesMalformedMessages)
{
    for (const char* text : {"", "[]", "{\"args\":{}}", "{\"cmd\":5,\"args\":{}}", "{\"cmd\":\"x\"}", "{\"cmd\":\"x\",",
                             "{\"cmd\":\"x\",\"bytes\":[256]}", "{\"cmd\":\"x\",\"bytes\":[-1]}",
                             "{\"cmd\":\"x\",\"bytes\":\"ab\"}", "{\"cmd\":\"x\",\"args\":]]]]}",
                             "{\"cmd\":\"x\",\"args\":{\"w\":1e400}}"})
        EXPECT_FALSE(parse_call_json(text)) << text;
}

std::string nested(int depth, std::string_view open = "[", std::string_view close = "]")
{
    std::string text;
    for (int i = 0; i < depth; ++i)
        text += open;
    for (int i = 0; i < depth; ++i)
        text += close;
    return text;
}

std::string message_with_args(const std::string& args) { return "{\"cmd\":\"x\",\"args\":" + args + "}"; }

TEST(MessageBounds, DepthCountsArraysAndObjectsOutsideStrings)
{
    struct Case {
        std::string text;
        bool within;
    };
    const Case cases[] = {
        {nested(4), true},
        {nested(5), false},
        {nested(2, "{\"a\":", "}") + "", true},
        {"{\"a\":[{\"b\":[1]}]}", true},
        {"{\"a\":[{\"b\":[[1]]}]}", false},
        // Brackets inside strings, escaped quotes and escaped backslashes do not nest.
        {"[\"[[[[[[[[\"]", true},
        {"[\"\\\"[[[[[[\"]", true},
        {"[\"\\\\\",[[[[1]]]]]", false},
        // Closers beyond the openers never lower the count below what a later run needs.
        {"]]]]]]" + nested(5), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(bool(check_message_bounds(c.text, 1000, 4)), c.within) << c.text;
    EXPECT_FALSE(check_message_bounds(std::string(11, ' '), 10, 4));
    EXPECT_TRUE(check_message_bounds(std::string(10, ' '), 10, 4));
}

TEST(ParseCallJson, BoundsDepthBeforeParsing)
{
    // The message's own object is one level: arguments may nest kMaxMessageDepth - 1 deep.
    auto deepest = parse_call_json(message_with_args(nested(kMaxMessageDepth - 1)));
    ASSERT_TRUE(deepest) << deepest.error();
    // A copy and a dump of the deepest value admitted must work (they recurse).
    const commands::Payload copy = deepest->payload;
    EXPECT_EQ(std::get<json>(copy).dump().size(), std::size_t(2 * (kMaxMessageDepth - 1)));

    for (const std::string& args : {nested(kMaxMessageDepth), nested(100000), nested(100000, "{\"a\":", "}")}) {
        auto refused = parse_call_json(message_with_args(args));
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), "bridge message is nested too deeply: more than 128 levels of arrays and objects");
    }
    // Unbalanced: deep openers that never close are refused the same way, not parsed.
    EXPECT_FALSE(parse_call_json(message_with_args(std::string(200000, '['))));
}

TEST(ParseCallJson, TakesALargePasteAndRefusesBeyondTheSizeBound)
{
    const std::string text(std::size_t{64} << 20, 'a');
    auto paste = parse_call_json("{\"cmd\":\"wklej_tekst\",\"args\":{\"text\":\"" + text + "\"}}");
    ASSERT_TRUE(paste) << paste.error();
    EXPECT_EQ(std::get<json>(paste->payload)["text"].get_ref<const std::string&>().size(), text.size());

    // One byte beyond the bound is refused before anything reads its JSON.
    std::string huge = "{\"cmd\":\"x\",\"args\":\"";
    huge.resize(kMaxMessageBytes - 1, 'b');
    huge += "\"}";
    auto refused = parse_call_json(huge);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "bridge message is too large: " + std::to_string(kMaxMessageBytes + 1)
                                   + " bytes, at most " + std::to_string(kMaxMessageBytes));
}

TEST(EncodeReply, CarriesTheValueOrTheFailureText)
{
    EXPECT_EQ(json::parse(encode_reply(BridgeReply::success())), json({{"ok", true}, {"value", nullptr}}));
    EXPECT_EQ(json::parse(encode_reply(BridgeReply::from(commands::CommandReply::failed("BRAK_CELU")))),
              json({{"ok", false}, {"error", "BRAK_CELU"}}));
    // Invalid UTF-8 from a native text must not break the reply.
    EXPECT_TRUE(json::accept(encode_reply(BridgeReply::failure("Schowek: \xff"))));
}

TEST(FramedCall, SplitsTheStringTransportsIdFromItsCallAndFramesReplies)
{
    struct Case {
        std::string message;
        std::optional<std::pair<std::string, std::string>> split;  // (id, body)
    };
    const Case cases[] = {
        {"7\n{\"cmd\":\"x\"}", std::pair<std::string, std::string>{"7", "{\"cmd\":\"x\"}"}},
        {"12345678901234567890\n{}", std::pair<std::string, std::string>{"12345678901234567890", "{}"}},
        {"1\n", std::pair<std::string, std::string>{"1", ""}},
        {"1\n\n{}", std::pair<std::string, std::string>{"1", "\n{}"}},
        {"123456789012345678901\n{}", std::nullopt},  // an id longer than any counter
        {"\n{}", std::nullopt},
        {"{}", std::nullopt},
        {"", std::nullopt},
        {"-1\n{}", std::nullopt},
        {"1 \n{}", std::nullopt},
        {std::string("1\0\n{}", 5), std::nullopt},
    };
    for (const Case& c : cases) {
        const auto split = split_framed_call(c.message);
        ASSERT_EQ(split.has_value(), c.split.has_value()) << c.message;
        if (split) {
            EXPECT_EQ(split->id, c.split->first);
            EXPECT_EQ(split->body, c.split->second);
        }
    }
    EXPECT_EQ(json::parse(framed_reply("42", BridgeReply::failure("BRAK_CELU"))),
              json("42\n{\"error\":\"BRAK_CELU\",\"ok\":false}"));
}

TEST(EventDeliveryScript, CarriesNameIdsAndPayloadAsScriptLiteralsBehindTheDocumentCheck)
{
    // Quotes, a line separator and bytes that are not UTF-8 all arrive as JSON literals the
    // engine parses; a script broken by the payload would run nothing or something else. The
    // payload sits inside a function that only the listener's own document calls.
    const nlohmann::json payload = {{"text", "a\"b</script>\u2028"}, {"bad", std::string("x\xff")}};
    EXPECT_EQ(event_delivery_script("orvella://menu", {3, 9}, payload, {"0a1b", "https://app.orvella.pl/desktop/panel"}),
              "(()=>{const o=window.__ORVELLA__;if(!o||window.location.origin!==\"https://app.orvella.pl\")return;"
              "o.__deliver(\"0a1b\",\"orvella://menu\",[3,9],()=>("
              "{\"bad\":\"x\xef\xbf\xbd\",\"text\":\"a\\\"b</script>\xe2\x80\xa8\"}));})();");
}

TEST(EventDeliveryScript, ChecksTheListenersOriginOrSchemeAndToken)
{
    struct Case {
        ListenerDocument document;
        const char* check;  // what the script tests before delivering
        const char* token;  // as passed to __deliver
    };
    const Case cases[] = {
        {{"t1", "https://app.orvella.pl/desktop/panel?x#y"}, "window.location.origin!==\"https://app.orvella.pl\"", "\"t1\""},
        {{"t1", "http://localhost:3000/app/desktop/panel"}, "window.location.origin!==\"http://localhost:3000\"", "\"t1\""},
        // The host's own scheme has an opaque origin in the URL standard: told apart by scheme.
        {{"t2", "orvella://localhost/index.html"}, "window.location.protocol!==\"orvella:\"", "\"t2\""},
        {{"", "https://orvella.pl/"}, "window.location.origin!==\"https://orvella.pl\"", "null"},
        // An address that does not parse: such a listener hears nothing.
        {{"t3", "not a url"}, "true", "\"t3\""},
        {{"t3", ""}, "true", "\"t3\""},
    };
    for (const Case& c : cases) {
        const std::string script = event_delivery_script("e", {1}, nullptr, c.document);
        EXPECT_EQ(script, std::string("(()=>{const o=window.__ORVELLA__;if(!o||") + c.check + ")return;o.__deliver("
                              + c.token + ",\"e\",[1],()=>(null));})();")
            << c.document.address;
    }
}

}  // namespace
}  // namespace orvella::host

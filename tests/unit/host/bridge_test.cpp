// The bridge protocol: what the relay's messages may hold, and the replies it gets back.
#include <gtest/gtest.h>

#include "host/bridge.h"

namespace orvella::host {
namespace {

using nlohmann::json;

TEST(ParsePageMessage, ReadsTheRelaysLinesAndThePagesJson)
{
    auto call = parse_page_message("1\nhttps://a/\n{\"cmd\":\"wklej_tekst\",\"args\":{\"text\":\"\u017c\\n\"}}");
    ASSERT_TRUE(call) << call.error();
    EXPECT_EQ(call->command, "wklej_tekst");
    EXPECT_EQ(std::get<json>(call->payload), json({{"text", "\u017c\n"}}));
    EXPECT_TRUE(call->top_frame);
    EXPECT_EQ(call->frame_href, "https://a/");

    call = parse_page_message("0\nhttps://b/\n{\"cmd\":\"x\",\"bytes\":[0,255,7]}");
    ASSERT_TRUE(call);
    EXPECT_EQ(std::get<commands::Bytes>(call->payload), (commands::Bytes{0, 255, 7}));
    EXPECT_FALSE(call->top_frame);

    // Whatever the page writes stays in its JSON: it cannot add relay lines of its own.
    call = parse_page_message("0\nhttps://b/\n{\"cmd\":\"x\",\"args\":\"1\\nhttps://a/\"}");
    ASSERT_TRUE(call);
    EXPECT_FALSE(call->top_frame);
    EXPECT_EQ(call->frame_href, "https://b/");
}

TEST(ParsePageMessage, RefusesMalformedMessages)
{
    for (const char* text : {"", "1", "1\nhttps://a/", "2\nh\n{\"cmd\":\"x\",\"args\":{}}",
                             "true\nh\n{\"cmd\":\"x\",\"args\":{}}", "1\nh\n[]", "1\nh\n{\"args\":{}}",
                             "1\nh\n{\"cmd\":5,\"args\":{}}", "1\nh\n{\"cmd\":\"x\"}", "1\nh\n{\"cmd\":\"x\",",
                             "1\nh\n{\"cmd\":\"x\",\"bytes\":[256]}", "1\nh\n{\"cmd\":\"x\",\"bytes\":[-1]}",
                             "1\nh\n{\"cmd\":\"x\",\"bytes\":\"ab\"}"})
        EXPECT_FALSE(parse_page_message(text)) << text;
}

TEST(EncodeReply, CarriesTheValueOrTheFailureText)
{
    EXPECT_EQ(json::parse(encode_reply(BridgeReply::success())), json({{"ok", true}, {"value", nullptr}}));
    EXPECT_EQ(json::parse(encode_reply(BridgeReply::from(commands::CommandReply::failed("BRAK_CELU")))),
              json({{"ok", false}, {"error", "BRAK_CELU"}}));
    // Invalid UTF-8 from a native text must not break the reply.
    EXPECT_TRUE(json::accept(encode_reply(BridgeReply::failure("Schowek: \xff"))));
}

}  // namespace
}  // namespace orvella::host

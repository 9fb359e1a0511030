// The bridge protocol: what the relay's messages may hold, and the replies it gets back.
#include <gtest/gtest.h>

#include "host/bridge.h"

namespace orvella::host {
namespace {

using nlohmann::json;

TEST(ParsePageMessage, ReadsJsonArgumentsOrAByteBody)
{
    auto call = parse_page_message(R"({"cmd":"wklej_tekst","args":"{\"text\":\"ż\"}","top":true,"href":"https://a/"})");
    ASSERT_TRUE(call) << call.error();
    EXPECT_EQ(call->command, "wklej_tekst");
    EXPECT_EQ(std::get<json>(call->payload), json({{"text", "ż"}}));
    EXPECT_TRUE(call->top_frame);
    EXPECT_EQ(call->frame_href, "https://a/");

    call = parse_page_message(R"({"cmd":"x","bytes":[0,255,7]})");
    ASSERT_TRUE(call);
    EXPECT_EQ(std::get<commands::Bytes>(call->payload), (commands::Bytes{0, 255, 7}));
    EXPECT_FALSE(call->top_frame);  // unless the relay says so, a call is not the top frame's
}

TEST(ParsePageMessage, RefusesMalformedMessages)
{
    for (const char* text : {"", "[]", "null", R"({"args":"{}"})", R"({"cmd":5,"args":"{}"})", R"({"cmd":"x"})",
                             R"({"cmd":"x","args":"{"})", R"({"cmd":"x","args":{}})", R"({"cmd":"x","bytes":[256]})",
                             R"({"cmd":"x","bytes":[-1]})", R"({"cmd":"x","bytes":"ab"})"})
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

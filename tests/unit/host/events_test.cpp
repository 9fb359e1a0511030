// The page interface's event names, document tokens and listener registry, on their own: which
// names and tokens pass, which listener an id, a removal or a cleared web view reaches, and how
// the listeners of an event are grouped for delivery.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/events.h"

namespace orvella::host {
namespace {

// A group as one line, "webview token@address: ids", so a whole delivery plan compares at once.
std::vector<std::string> plan(const ListenerRegistry& registry, std::string_view event)
{
    std::vector<std::string> lines;
    for (const ListenerGroup& group : registry.listeners_of(event)) {
        std::string line = group.webview + " " + group.document.token + "@" + group.document.address + ":";
        for (std::uint64_t id : group.ids) {
            line += ' ';
            line += std::to_string(id);
        }
        lines.push_back(line);
    }
    return lines;
}

const ListenerDocument kFirst{"aaaa", "https://app.example/desktop/panel"};
const ListenerDocument kSecond{"bbbb", "https://app.example/desktop/panel?second"};

TEST(EventNames, LettersDigitsAndFourMarksOnly)
{
    // The characters either side of each allowed range, and bytes a page could slip in.
    struct Case {
        std::string name;
        bool valid;
    };
    const Case cases[] = {
        {"a", true}, {"Z", true}, {"0", true}, {"-", true}, {"/", true}, {":", true}, {"_", true},
        {"panel://zwin-do-pigulki", true}, {std::string(4096, 'e'), true},
        {"", false}, {" ", false}, {"a b", false}, {"a.b", false}, {"a;b", false}, {"a@b", false},
        {"a[b", false}, {"a`b", false}, {"a{b", false}, {"a\\b", false}, {"a'b", false}, {"a\"b", false},
        {"a<b", false}, {"a\nb", false}, {std::string("a\0b", 3), false}, {"zwi\xc5\x84", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(is_valid_event_name(c.name), c.valid) << '"' << c.name << '"';
}

TEST(DocumentTokens, OneToSixtyFourLettersDigitsHyphensOrUnderscores)
{
    struct Case {
        std::string token;
        bool valid;
    };
    const Case cases[] = {
        {"a", true}, {std::string(64, 'z'), true}, {"Ab-9_", true},
        {"", false}, {std::string(65, 'z'), false},
        // An event name's marks are not a token's: ':' and '/' would let a token pass as an address.
        {"a:b", false}, {"a/b", false}, {"a.b", false}, {"a b", false}, {"<x>", false}, {"\"", false},
        {std::string("a\0", 2), false}, {"\xc5\xbc", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(is_valid_document_token(c.token), c.valid) << '"' << c.token << '"';
}

TEST(ListenerRegistry, AnIdIsTakenOncePerWebViewWhateverTheEventOrDocument)
{
    ListenerRegistry registry;
    ASSERT_TRUE(registry.add("main", "e", 1, kFirst));
    // The page's handler ids are its own per web view: a second use is refused, and changes nothing.
    EXPECT_FALSE(registry.add("main", "e", 1, kFirst));
    EXPECT_FALSE(registry.add("main", "other", 1, kFirst));
    EXPECT_FALSE(registry.add("main", "e", 1, kSecond));
    EXPECT_EQ(registry.size(), 1u);
    EXPECT_EQ(plan(registry, "e"), (std::vector<std::string>{"main aaaa@https://app.example/desktop/panel: 1"}));
    EXPECT_TRUE(plan(registry, "other").empty());

    // Another web view has ids of its own.
    EXPECT_TRUE(registry.add("side", "e", 1));
    EXPECT_EQ(registry.size(), 2u);
}

TEST(ListenerRegistry, RemovalNeedsTheWebViewTheEventAndTheId)
{
    ListenerRegistry registry;
    ASSERT_TRUE(registry.add("main", "e", 1));
    ASSERT_TRUE(registry.add("main", "e", 2));
    ASSERT_TRUE(registry.add("side", "e", 3));

    EXPECT_FALSE(registry.remove("main", "other", 1));  // the right id under another event
    EXPECT_FALSE(registry.remove("side", "e", 1));      // the right id in another web view
    EXPECT_FALSE(registry.remove("main", "e", 9));
    EXPECT_EQ(registry.size(), 3u);

    EXPECT_TRUE(registry.remove("main", "e", 1));
    EXPECT_FALSE(registry.remove("main", "e", 1));  // already gone
    EXPECT_EQ(plan(registry, "e"), (std::vector<std::string>{"main @: 2", "side @: 3"}));

    // A removed id is free again.
    EXPECT_TRUE(registry.add("main", "other", 1));
}

TEST(ListenerRegistry, ClearingAWebViewForgetsItsListenersOnly)
{
    ListenerRegistry registry;
    ASSERT_TRUE(registry.add("main", "e", 1, kFirst));
    ASSERT_TRUE(registry.add("side", "e", 1));
    ASSERT_TRUE(registry.add("main", "other", 2, kSecond));

    registry.clear_webview("nowhere");
    EXPECT_EQ(registry.size(), 3u);
    registry.clear_webview("main");
    EXPECT_EQ(registry.size(), 1u);
    EXPECT_EQ(plan(registry, "e"), (std::vector<std::string>{"side @: 1"}));
    EXPECT_TRUE(plan(registry, "other").empty());
    // The next document of the cleared web view starts with every id free.
    EXPECT_TRUE(registry.add("main", "e", 1, kSecond));
}

TEST(ListenerRegistry, ListenersAreGroupedByWebViewAndDocumentInTheOrderTheGroupsBegan)
{
    ListenerRegistry registry;
    // Registrations interleave: each id joins its own group, the groups keep the order of their
    // first listener, and the ids within a group the order they came in.
    ASSERT_TRUE(registry.add("main", "e", 5, kFirst));
    ASSERT_TRUE(registry.add("side", "e", 1));
    ASSERT_TRUE(registry.add("main", "e", 2, kSecond));
    ASSERT_TRUE(registry.add("main", "other", 7, kFirst));
    ASSERT_TRUE(registry.add("main", "e", 3, kFirst));
    ASSERT_TRUE(registry.add("side", "e", 4));
    // Same token, another address: a document that reused a token is still another document.
    ASSERT_TRUE(registry.add("main", "e", 6, {"aaaa", "https://app.example/elsewhere"}));

    EXPECT_EQ(plan(registry, "e"), (std::vector<std::string>{
                                       "main aaaa@https://app.example/desktop/panel: 5 3",
                                       "side @: 1 4",
                                       "main bbbb@https://app.example/desktop/panel?second: 2",
                                       "main aaaa@https://app.example/elsewhere: 6",
                                   }));
    EXPECT_EQ(plan(registry, "other"), (std::vector<std::string>{"main aaaa@https://app.example/desktop/panel: 7"}));
    EXPECT_TRUE(plan(registry, "E").empty());  // names are compared exactly
    EXPECT_TRUE(plan(registry, "").empty());

    // A group whose last listener went is not delivered to; the others keep their order.
    ASSERT_TRUE(registry.remove("main", "e", 5));
    ASSERT_TRUE(registry.remove("main", "e", 3));
    EXPECT_EQ(plan(registry, "e"), (std::vector<std::string>{
                                       "side @: 1 4",
                                       "main bbbb@https://app.example/desktop/panel?second: 2",
                                       "main aaaa@https://app.example/elsewhere: 6",
                                   }));
}

}  // namespace
}  // namespace orvella::host

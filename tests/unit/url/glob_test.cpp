// Glob matching of window and web-view labels: the shared case list plus the edges it leaves out.
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "url/glob.h"

namespace orvella::url {
namespace {

TEST(GlobConformance, SharedCaseList) {
    std::ifstream file(ORVELLA_TEST_DATA "/conformance/glob-label-cases.json");
    ASSERT_TRUE(file) << "missing glob-label-cases.json";
    const auto data = nlohmann::json::parse(file);
    ASSERT_FALSE(data.at("cases").empty());
    for (const auto& c : data.at("cases")) {
        const auto pattern = c.at("pattern").get<std::string>();
        const auto label = c.at("label").get<std::string>();
        EXPECT_EQ(glob_match(pattern, label), c.at("expected").get<bool>())
            << "pattern '" << pattern << "' label '" << label << "' (" << c.at("rule").get<std::string>() << ")";
    }
}

struct Case {
    const char* pattern;
    const char* text;
    bool expected;
};

TEST(Glob, EdgesBeyondTheCaseList) {
    const Case cases[] = {
        {"", "", true},
        {"", "a", false},
        {"*", "", true},
        {"**", "abc", true},
        {"a*b*c", "axxbyyc", true},
        {"a*b*c", "axxbyyd", false},
        {"*a", "aaa", true},
        // Escapes make metacharacters literal; a trailing backslash stands for itself.
        {"\\*", "*", true},
        {"\\*", "x", false},
        {"a\\?", "a?", true},
        {"a\\?", "ab", false},
        {"a\\", "a\\", true},
        // Classes: negation, escaped members, an unterminated '[' is a literal.
        {"[!a]", "a", false},
        {"[!a]", "!", true},
        {"[a-c]x", "bx", true},
        {"[a-c]x", "dx", false},
        {"[\\]]", "]", true},
        {"[", "[", true},
        {"[ab", "[ab", true},
        {"[ab", "a", false},
        // '?' and classes take one code point of UTF-8 text, not one byte.
        {"?", "\xC3\xA9", true},
        {"??", "\xC3\xA9", false},
        {"[\xC3\xA0-\xC3\xBF]", "\xC3\xA9", true},
        // Many stars against a long miss must finish promptly.
        {"*a*a*a*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(glob_match(c.pattern, c.text), c.expected) << "pattern '" << c.pattern << "' text '" << c.text << "'";
    }
}

}  // namespace
}  // namespace orvella::url

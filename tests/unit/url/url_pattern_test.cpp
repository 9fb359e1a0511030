// URL patterns: the access policy's settings on its two remote patterns, where they differ from
// the standard's, refusals at compile time, and the tokenizer and matcher beneath them.
#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "url/url_pattern.h"

namespace orvella::url {
namespace {

UrlPattern compiled(std::string_view text, PatternDefaults defaults) {
    auto result = UrlPattern::compile(text, defaults);
    EXPECT_TRUE(result.ok()) << text << ": " << result.error();
    return std::move(result.value());
}

struct AddressCase {
    const char* address;
    bool admitted;
};

void expect_admits(const UrlPattern& pattern, const std::vector<AddressCase>& cases) {
    for (const auto& c : cases) {
        EXPECT_EQ(pattern.matches(c.address), c.admitted)
            << pattern.text() << " against " << c.address << (c.admitted ? " should admit" : " should refuse");
    }
}

TEST(UrlPatternPolicy, ApplicationHostAdmitsHttpsPagesOnExactlyThatHostAndPort) {
    const UrlPattern pattern = compiled("https://app.orvella.pl", PatternDefaults::Policy);
    expect_admits(pattern, {
        {"https://app.orvella.pl", true},
        {"https://app.orvella.pl/desktop/panel", true},
        {"https://app.orvella.pl/desktop/panel?x=1&y=%20#section", true},
        {"https://app.orvella.pl/?", true},
        {"https://app.orvella.pl:443/desktop/panel", true},
        {"https://doctor:secret@app.orvella.pl/desktop/panel", true},
        // The URL parser lower-cases and percent-decodes the host: still the same origin.
        {"https://APP.Orvella.PL/Desktop", true},
        {"https://app%2Eorvella.pl/", true},
        {"http://app.orvella.pl/desktop/panel", false},
        {"wss://app.orvella.pl/", false},
        {"https://app.orvella.pl:8443/desktop/panel", false},
        {"https://app.orvella.pl:80/", false},
        {"https://x.app.orvella.pl/", false},
        {"https://evil.orvella.pl/", false},
        {"https://orvella.pl/", false},
        {"https://app.orvella.pl.evil.com/", false},
        {"https://evilapp.orvella.pl/", false},
        {"https://app.orvella.pl./", false},
        {"https://app.orvella.pl%2Eevil.com/", false},
        {"https://app.orvella.pl@evil.com/", false},
        {"https://app.orvella.pl:443@evil.com/", false},
        {"https://app.orvella.pl:99999/", false},
        {"not a url", false},
    });
}

TEST(UrlPatternPolicy, BaseDomainAdmitsOnlyItself) {
    const UrlPattern pattern = compiled("https://orvella.pl", PatternDefaults::Policy);
    expect_admits(pattern, {
        {"https://orvella.pl/", true},
        {"https://orvella.pl:443/any/path?q#f", true},
        {"https://u@orvella.pl/", true},
        {"https://ORVELLA.PL", true},
        {"https://app.orvella.pl/", false},
        {"https://www.orvella.pl/", false},
        {"https://evilorvella.pl/", false},
        {"https://orvella.pl.evil.com/", false},
        {"https://orvella.pl:8443/", false},
        {"http://orvella.pl/", false},
    });
}

TEST(UrlPatternPolicy, ComponentsOfTheRemotePatterns) {
    const UrlPattern pattern = compiled("https://app.orvella.pl", PatternDefaults::Policy);
    const std::pair<const char*, const char*> expected[] = {
        {"protocol", "https"}, {"username", "*"}, {"password", "*"}, {"hostname", "app.orvella.pl"},
        {"port", ""},          {"pathname", "*"}, {"search", "*"},   {"hash", "*"},
    };
    for (const auto& [name, value] : expected) EXPECT_EQ(pattern.component(name), value) << name;
}

// The two settings agree wherever the pattern states a component, and part where it does not.
TEST(UrlPatternPolicy, DiffersFromTheStandardOnlyForUnstatedPathQueryAndFragment) {
    const struct {
        const char* pattern;
        const char* address;
        bool standard;
        bool policy;
    } cases[] = {
        {"https://h.example/", "https://h.example/deep/path", false, true},
        {"https://h.example/", "https://h.example/", true, true},
        {"https://h.example#top", "https://h.example/?q#top", false, true},
        {"https://h.example#top", "https://h.example/#other", false, false},
        {"https://h.example?a", "https://h.example/deep?a", false, true},
        {"https://h.example/app/*", "https://h.example/other", false, false},
        {"https://h.example/app/*", "https://h.example/app/x?q", true, true},
        {"https://h.example", "https://h.example:8443/", false, false},
        {"https://h.example:*", "https://h.example:8443/", true, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(compiled(c.pattern, PatternDefaults::Standard).matches(c.address), c.standard)
            << "standard: " << c.pattern << " against " << c.address;
        EXPECT_EQ(compiled(c.pattern, PatternDefaults::Policy).matches(c.address), c.policy)
            << "policy: " << c.pattern << " against " << c.address;
    }
}

// Literal text in a pattern is canonicalized the way the URL parser canonicalizes that component,
// so a pattern written as a page address is typed matches that address once parsed.
TEST(UrlPattern, CanonicalizesLiteralTextPerComponent) {
    const struct {
        const char* pattern;
        const char* component;
        const char* value;
    } cases[] = {
        {"https://h.example/a b/%7e/./x/../y", "pathname", "/a%20b/%7e/y"},
        {"https://h.example/a\\\\b", "pathname", "/a/b"},
        {"https://h.example/{a\\?b}", "pathname", "/a%3Fb"},
        {"https://h.example/?a'b c", "search", "a%27b%20c"},
        {"https://h.example/#a b`", "hash", "a%20b%60"},
        {"https://us er\\:p w@h.example", "username", "us%20er"},
        {"https://us er\\:p w@h.example", "password", "p%20w"},
        {"https://BÜCHER.example", "hostname", "xn--bcher-kva.example"},
        {"https://[\\:\\:FFFF]", "hostname", "[\\:\\:ffff]"},
        {"https://h.example:0080", "port", "80"},
        {"https://h.example:443", "port", ""},
        {"http://h.example:80", "port", ""},
        {"mailto\\:a b?x", "pathname", "a b"},
        {"HTTPS://h.example", "protocol", "https"},
    };
    for (const auto& c : cases) {
        const auto pattern = UrlPattern::compile(c.pattern, PatternDefaults::Standard);
        ASSERT_TRUE(pattern.ok()) << c.pattern << ": " << pattern.error();
        EXPECT_EQ(pattern->component(c.component), c.value) << c.pattern;
    }
}

TEST(UrlPattern, RefusesRegexpGroupsAndMalformedPatterns) {
    const struct {
        const char* text;
        const char* failure;
    } cases[] = {
        {"https://app.orvella.pl/(admin|panel)", "regexp groups are not supported in URL patterns: (admin|panel)"},
        {"https://:id(\\d+).orvella.pl", "regexp groups are not supported in URL patterns: (\\d+)"},
        {"/desktop/panel", "is relative and no base URL was given"},
        {"https://app.orvella.pl/{a", "expected a closing '}'"},
        {"https://app.orvella.pl/:a/:a", "duplicate group name \"a\""},
        {"https://exa mple.com", "hostname \"exa mple.com\" is not valid"},
        {"https://h.example:99999", "port \"99999\" is not valid"},
    };
    for (PatternDefaults defaults : {PatternDefaults::Standard, PatternDefaults::Policy}) {
        for (const auto& c : cases) {
            const auto result = UrlPattern::compile(c.text, defaults);
            ASSERT_FALSE(result.ok()) << c.text;
            EXPECT_NE(result.error().find(c.failure), std::string::npos) << c.text << ": " << result.error();
        }
    }
    // "(.*)" and a named group spelling out its segment wildcard are wildcards, not regexps.
    EXPECT_TRUE(UrlPattern::compile("https://h.example/(.*)", PatternDefaults::Standard).ok());
    EXPECT_TRUE(UrlPattern::compile("https://h.example/:x([^\\/]+?)", PatternDefaults::Standard).ok());
}

TEST(UrlPattern, RelativeStringResolvesAgainstABase) {
    const auto base = parse("https://app.orvella.pl/desktop/panel?x#y");
    ASSERT_TRUE(base);
    auto pattern = UrlPattern::compile("other/*", PatternDefaults::Standard, &*base);
    ASSERT_TRUE(pattern.ok()) << pattern.error();
    EXPECT_EQ(pattern->component("pathname"), "/desktop/other/*");
    EXPECT_EQ(pattern->component("hostname"), "app.orvella.pl");
    EXPECT_TRUE(pattern->matches("https://app.orvella.pl/desktop/other/a?z#w"));
    EXPECT_FALSE(pattern->matches("https://app.orvella.pl/other/a"));
    // A base supplies text, never syntax: its "*" and ":" stay literal.
    const auto odd = parse("https://h.example/a*b:c");
    ASSERT_TRUE(odd);
    auto literal = UrlPattern::compile("?q", PatternDefaults::Standard, &*odd);
    ASSERT_TRUE(literal.ok()) << literal.error();
    EXPECT_TRUE(literal->matches("https://h.example/a*b:c?q"));
    EXPECT_FALSE(literal->matches("https://h.example/aXXb:c?q"));
}

TEST(UrlPattern, CopiesAndMovesKeepTheCompiledForm) {
    UrlPattern original = compiled("https://orvella.pl", PatternDefaults::Policy);
    UrlPattern copy = original;
    UrlPattern moved = std::move(original);
    original = copy;
    for (const UrlPattern* p : {&copy, &moved, &original}) {
        EXPECT_TRUE(p->matches("https://orvella.pl/x"));
        EXPECT_FALSE(p->matches("https://app.orvella.pl/x"));
        EXPECT_EQ(p->text(), "https://orvella.pl");
    }
}

// The matcher must capture what the standard's generated regular expression would.
TEST(UrlPatternMatcher, GroupsWithModifiersAndAffixes) {
    using pattern::kPathnameOptions;
    auto spans = [](const char* pathname, const char* input) -> std::vector<std::string> {
        const auto parts = pattern::parse_pattern_string(pathname, kPathnameOptions,
                                                         [](std::string_view s) -> Result<std::string> {
                                                             return std::string(s);
                                                         });
        EXPECT_TRUE(parts.ok()) << pathname;
        const auto groups = pattern::match_parts(*parts, kPathnameOptions, input);
        if (!groups) return {"no match"};
        std::vector<std::string> out;
        for (const auto& g : *groups) out.push_back(g ? std::string(input).substr(g->first, g->second - g->first) : "-");
        return out;
    };
    using V = std::vector<std::string>;
    const struct {
        const char* pattern;
        const char* input;
        V groups;
    } cases[] = {
        {"/:a", "/x", V{"x"}},
        {"/:a", "/x/y", V{"no match"}},
        {"/:a?", "", V{"-"}},
        {"/:a?", "/", V{"no match"}},
        {"/:a+", "/x/y/z", V{"x/y/z"}},
        {"/:a+", "", V{"no match"}},
        {"/:a*", "", V{"-"}},
        {"/:a*", "/x/", V{"no match"}},
        {"/:a/:b*", "/x/y/z", V{"x", "y/z"}},
        {"/*", "/x/y", V{"x/y"}},
        {"/*/:b", "/x/y/z", V{"x/y", "z"}},
        {"/:a-:b", "/x-y-z", V{"x", "y-z"}},
        {"/{a:b.}+x", "/a1.a2.x", V{"1.a2"}},
        {"/{a:b.}*x", "/x", V{"-"}},
        {"/{x}?y", "/y", V{}},
        {"/{x}+y", "/xxxy", V{}},
        {"/{x}+y", "/y", V{"no match"}},
        {"/(.*)", "/anything/at/all", V{"anything/at/all"}},
    };
    for (const auto& c : cases) EXPECT_EQ(spans(c.pattern, c.input), c.groups) << c.pattern << " on " << c.input;
}

// The regular expression the standard generates from a part list, as an oracle for the matcher.
// A JavaScript "[^]" (any code point) is written "[\\s\\S]" for std::regex.
std::string standard_regexp(const std::vector<pattern::Part>& parts, const pattern::Options& options) {
    using pattern::Modifier;
    using pattern::PartType;
    auto escape = [](std::string_view text) {
        std::string out;
        for (char c : text) {
            if (std::string_view(".+*?^${}()[]|/\\").find(c) != std::string_view::npos) out += '\\';
            out += c;
        }
        return out;
    };
    auto modifier = [](Modifier m) -> std::string {
        return m == Modifier::Optional ? "?" : m == Modifier::ZeroOrMore ? "*" : m == Modifier::OneOrMore ? "+" : "";
    };
    std::string result = "^";
    for (const auto& part : parts) {
        if (part.type == PartType::FixedText) {
            result += part.modifier == Modifier::None ? escape(part.value)
                                                      : "(?:" + escape(part.value) + ")" + modifier(part.modifier);
            continue;
        }
        const std::string r = part.type == PartType::FullWildcard ? ".*"
                              : options.delimiter == '\0'
                                  ? "[\\s\\S]+?"
                                  : "[^" + escape(std::string(1, options.delimiter)) + "]+?";
        const bool repeating = part.modifier == Modifier::ZeroOrMore || part.modifier == Modifier::OneOrMore;
        if (part.prefix.empty() && part.suffix.empty()) {
            result += repeating ? "((?:" + r + ")" + modifier(part.modifier) + ")" : "(" + r + ")" + modifier(part.modifier);
        } else if (!repeating) {
            result += "(?:" + escape(part.prefix) + "(" + r + ")" + escape(part.suffix) + ")" + modifier(part.modifier);
        } else {
            result += "(?:" + escape(part.prefix) + "((?:" + r + ")(?:" + escape(part.suffix) + escape(part.prefix) +
                      "(?:" + r + "))*)" + escape(part.suffix) + ")" +
                      (part.modifier == Modifier::ZeroOrMore ? "?" : "");
        }
    }
    return result + "$";
}

// Every string up to four characters over a small alphabet, against patterns that mix every
// modifier with prefixes, suffixes and both wildcards: same match, same captured groups.
TEST(UrlPatternMatcher, AgreesWithTheStandardsRegularExpression) {
    const std::pair<const char*, pattern::Options> patterns[] = {
        {"/:a", pattern::kPathnameOptions},         {"/:a?", pattern::kPathnameOptions},
        {"/:a+", pattern::kPathnameOptions},        {"/:a*", pattern::kPathnameOptions},
        {"/*", pattern::kPathnameOptions},          {"/*?", pattern::kPathnameOptions},
        {"/**", pattern::kPathnameOptions},         {"/*+/:b", pattern::kPathnameOptions},
        {"/:a/:b?", pattern::kPathnameOptions},     {"{/:a}?{/:b}?", pattern::kPathnameOptions},
        {"/:a-:b?", pattern::kPathnameOptions},     {"/{a:b-}+x", pattern::kPathnameOptions},
        {"/{:b-}*:c", pattern::kPathnameOptions},   {"{-*-}*", pattern::kPathnameOptions},
        {"/a{/x}*{-}?", pattern::kPathnameOptions}, {"*-*", pattern::kPathnameOptions},
        {"{:a.}*:b", pattern::kHostnameOptions},    {":a.*", pattern::kHostnameOptions},
        {":a+", pattern::kDefaultOptions},          {":a:b", pattern::kDefaultOptions},
        {"*:a*", pattern::kDefaultOptions},         {"{a-:x}*-", pattern::kDefaultOptions},
        {"*+", pattern::kDefaultOptions},
    };
    const std::string alphabet = "/a-.x";
    std::vector<std::string> inputs{""};
    for (std::size_t from = 0, length = 1; length <= 4; ++length) {
        const std::size_t to = inputs.size();
        for (std::size_t i = from; i < to; ++i) {
            for (char c : alphabet) inputs.push_back(inputs[i] + c);
        }
        from = to;
    }
    auto verbatim = [](std::string_view s) -> Result<std::string> { return std::string(s); };
    for (const auto& [text, options] : patterns) {
        const auto parts = pattern::parse_pattern_string(text, options, verbatim);
        ASSERT_TRUE(parts.ok()) << text;
        const std::regex oracle(standard_regexp(*parts, options), std::regex::ECMAScript);
        for (const std::string& input : inputs) {
            std::smatch expected;
            const bool expected_match = std::regex_match(input, expected, oracle);
            const auto got = pattern::match_parts(*parts, options, input);
            ASSERT_EQ(got.has_value(), expected_match) << text << " on \"" << input << "\"";
            if (!got) continue;
            ASSERT_EQ(got->size() + 1, expected.size()) << text;
            for (std::size_t g = 0; g < got->size(); ++g) {
                const auto& span = (*got)[g];
                const auto& sub = expected[g + 1];
                ASSERT_EQ(span.has_value(), sub.matched) << text << " on \"" << input << "\" group " << g;
                if (span) {
                    EXPECT_EQ(input.substr(span->first, span->second - span->first), sub.str())
                        << text << " on \"" << input << "\" group " << g;
                }
            }
        }
    }
}

TEST(UrlPatternMatcher, ManyWildcardsAgainstALongMissStayFast) {
    const auto parts = pattern::parse_pattern_string(
        "*a*a*a*a*a*a*a*a*a*a*b", pattern::kDefaultOptions,
        [](std::string_view s) -> Result<std::string> { return std::string(s); });
    ASSERT_TRUE(parts.ok());
    const std::string input(400, 'a');
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(pattern::match_parts(*parts, pattern::kDefaultOptions, input));
    // A backtracking search without the failure memo takes astronomically long here.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(UrlPatternTokenizer, StrictRefusesWhatLenientKeepsAsInvalidChar) {
    using pattern::TokenizePolicy;
    using pattern::TokenType;
    for (const char* text : {"a\\", ":", "(", "(?x)", "(a(b))", "()", "(\xC3\xA9)", "(a"}) {
        EXPECT_FALSE(pattern::tokenize(text, TokenizePolicy::Strict).ok()) << text;
        const auto lenient = pattern::tokenize(text, TokenizePolicy::Lenient);
        ASSERT_TRUE(lenient.ok()) << text;
        bool has_invalid = false;
        for (const auto& token : *lenient) has_invalid |= token.type == TokenType::InvalidChar;
        EXPECT_TRUE(has_invalid) << text;
        EXPECT_EQ(lenient->back().type, TokenType::End);
    }
    const auto tokens = pattern::tokenize(":id(a(?:b)c)\\:+{x}*", TokenizePolicy::Strict);
    ASSERT_TRUE(tokens.ok()) << tokens.error();
    const std::vector<std::pair<TokenType, std::string>> expected = {
        {TokenType::Name, "id"},    {TokenType::Regexp, "a(?:b)c"},   {TokenType::EscapedChar, ":"},
        {TokenType::OtherModifier, "+"}, {TokenType::Open, "{"},      {TokenType::Char, "x"},
        {TokenType::Close, "}"},    {TokenType::Asterisk, "*"},       {TokenType::End, ""},
    };
    ASSERT_EQ(tokens->size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ((*tokens)[i].type, expected[i].first) << i;
        EXPECT_EQ((*tokens)[i].value, expected[i].second) << i;
    }
}

}  // namespace
}  // namespace orvella::url

// Semantic Versioning 2.0.0 parsing and precedence against the shared case list.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "url/semver.h"

namespace orvella::url {
namespace {

nlohmann::json load_cases() {
    std::ifstream file(ORVELLA_TEST_DATA "/conformance/semver-cases.json");
    EXPECT_TRUE(file) << "missing semver-cases.json";
    return nlohmann::json::parse(file);
}

// The grammar has no upper bound on numbers; our versions hold 64-bit parts, so a number past
// 2^64 - 1 is refused with its own text instead of being wrapped or truncated.
bool exceeds_64_bits(const std::string& version) {
    const std::string core = version.substr(0, version.find_first_of("-+"));
    std::size_t start = 0;
    while (start <= core.size()) {
        const std::size_t dot = std::min(core.find('.', start), core.size());
        const std::string part = core.substr(start, dot - start);
        if (part.size() > 20 || (part.size() == 20 && part > "18446744073709551615")) return true;
        start = dot + 1;
    }
    return false;
}

TEST(SemVerConformance, ValidityOfEveryCase) {
    const auto data = load_cases();
    int checked = 0;
    int over_range = 0;
    for (const auto& c : data.at("cases")) {
        const auto text = c.at("version").get<std::string>();
        const bool valid = c.at("valid").get<bool>();
        const auto parsed = parse_semver(text);
        if (valid && exceeds_64_bits(text)) {
            ++over_range;
            ASSERT_FALSE(parsed.ok()) << text;
            EXPECT_NE(parsed.error().find("exceeds 64 bits"), std::string::npos) << parsed.error();
            continue;
        }
        ++checked;
        EXPECT_EQ(parsed.ok(), valid) << "'" << text << "'" << (parsed.ok() ? "" : ": " + parsed.error());
        if (parsed.ok()) {
            EXPECT_EQ(parsed->to_string(), text) << "round trip";
        }
    }
    std::printf("semver cases: %d checked, %d valid by grammar but past 64 bits (refused by design)\n", checked,
                over_range);
    EXPECT_EQ(over_range, 2);
}

TEST(SemVerConformance, PrecedenceChains) {
    const auto data = load_cases();
    for (const auto& chain : data.at("precedence_increasing")) {
        for (std::size_t i = 0; i + 1 < chain.size(); ++i) {
            const auto a = parse_semver(chain[i].get<std::string>());
            const auto b = parse_semver(chain[i + 1].get<std::string>());
            ASSERT_TRUE(a.ok() && b.ok());
            EXPECT_TRUE(compare_precedence(*a, *b) < 0) << chain[i] << " < " << chain[i + 1];
            EXPECT_TRUE(compare_precedence(*b, *a) > 0) << chain[i + 1] << " > " << chain[i];
        }
    }
    for (const auto& group : data.at("precedence_equal")) {
        for (const auto& x : group) {
            for (const auto& y : group) {
                const auto a = parse_semver(x.get<std::string>());
                const auto b = parse_semver(y.get<std::string>());
                ASSERT_TRUE(a.ok() && b.ok());
                EXPECT_TRUE(compare_precedence(*a, *b) == 0) << x << " == " << y;
            }
        }
    }
}

TEST(SemVer, ParsedFields) {
    const auto v = parse_semver("1.20.300-rc.1.x-y+build.007");
    ASSERT_TRUE(v.ok()) << v.error();
    EXPECT_EQ(v->major, 1u);
    EXPECT_EQ(v->minor, 20u);
    EXPECT_EQ(v->patch, 300u);
    EXPECT_EQ(v->pre_release, (std::vector<std::string>{"rc", "1", "x-y"}));
    EXPECT_EQ(v->build, (std::vector<std::string>{"build", "007"}));

    const auto max = parse_semver("18446744073709551615.0.0");
    ASSERT_TRUE(max.ok());
    EXPECT_EQ(max->major, 18446744073709551615u);
}

TEST(SemVer, FailureTextsNameTheFault) {
    const struct {
        const char* text;
        const char* fault;
    } cases[] = {
        {"01.0.0", "leading zero in major"},
        {"1.0.0-01", "leading zero in numeric pre-release"},
        {"1.0.0-a..b", "empty pre-release identifier"},
        {"1.0.0+a_b", "bad character in build metadata"},
        {"1.0.18446744073709551616", "patch exceeds 64 bits"},
        {"1.0", "expected MAJOR.MINOR.PATCH"},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_semver(c.text);
        ASSERT_FALSE(parsed.ok()) << c.text;
        EXPECT_NE(parsed.error().find(c.fault), std::string::npos) << c.text << ": " << parsed.error();
    }
}

TEST(SemVer, PrecedenceRulesOutsideTheChains) {
    auto cmp = [](const char* a, const char* b) { return compare_precedence(*parse_semver(a), *parse_semver(b)); };
    // Numeric identifiers compare as numbers, even past 64 bits, and below alphanumeric ones.
    EXPECT_TRUE(cmp("1.0.0-2", "1.0.0-10") < 0);
    EXPECT_TRUE(cmp("1.0.0-99999999999999999999", "1.0.0-100000000000000000000") < 0);
    EXPECT_TRUE(cmp("1.0.0-999", "1.0.0-a") < 0);
    // Alphanumeric identifiers compare in ASCII order: upper case sorts before lower case.
    EXPECT_TRUE(cmp("1.0.0-Z", "1.0.0-a") < 0);
    EXPECT_TRUE(cmp("1.0.0-a-b", "1.0.0-a") > 0);
    EXPECT_TRUE(cmp("1.0.1-alpha", "1.0.0") > 0);
}

}  // namespace
}  // namespace orvella::url

// Runs the web-platform-tests URL data (parsing and host to-ASCII) against the parser.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "url/idna.h"
#include "url/url.h"

namespace orvella::url {
namespace {

// Lowest figures reached; a drop below them is a regression.
#ifdef _WIN32
// Windows without the system's ICU (as under Wine) converts hosts with IdnToAscii, which is not
// UTS #46: it maps transitionally (U+00DF to "ss", final sigma to sigma, joiners dropped), makes
// no bidi or joiner checks, and refuses some labels UTS #46 takes. The IDNA-dependent figures
// are those reached that way; the cases it gets wrong are printed, not failed.
constexpr int url_floor = 890;
constexpr int special_floor = 611;
constexpr int toascii_floor = 62;
constexpr int setters_floor = 277;
#else
constexpr int url_floor = 891;
constexpr int special_floor = 612;
constexpr int toascii_floor = 80;
constexpr int setters_floor = 278;
#endif

// Cases this parser is known to get wrong, by input, with the reason. urltestdata.json has none.
//
// toascii.json:
// | input           | reason |
// |-----------------|--------|
// | look U+180E out | ICU 72 carries UTS #46 data of Unicode 15.0, where U+180E is disallowed; 15.1 ignores it |
// | look U+206B out | as above: U+206B disallowed in 15.0, ignored in 15.1 |
// | U+04C0 .com     | 15.0 disallows U+04C0; 15.1 maps it to U+04CF |
// | U+2F868 .com    | 15.0 disallows U+2F868; 15.1 maps it to U+36FC |
// | U+2183 .com     | 15.0 disallows U+2183; 15.1 maps it to U+2184 |
// | U+1E9E .com     | 15.0 maps capital sharp s to "ss"; 15.1 maps it to U+00DF (gives xn--zca) |
// | U+1E9E .foo.com | as above |
const std::map<std::string, std::string> known_url_misses = {};
const std::map<std::string, std::string> known_toascii_misses = {
    {"look\u180Eout.net", "UTS #46 15.0 data in ICU 72: U+180E disallowed"},
    {"look\u206Bout.net", "UTS #46 15.0 data in ICU 72: U+206B disallowed"},
    {"\u04C0.com", "UTS #46 15.0 data in ICU 72: U+04C0 disallowed"},
    {"\U0002F868.com", "UTS #46 15.0 data in ICU 72: U+2F868 disallowed"},
    {"\u2183.com", "UTS #46 15.0 data in ICU 72: U+2183 disallowed"},
    {"\u1E9E.com", "UTS #46 15.0 data in ICU 72: U+1E9E maps to ss"},
    {"\u1E9E.foo.com", "UTS #46 15.0 data in ICU 72: U+1E9E maps to ss"},
};

// Cases failing outside the known misses fail the test, except with an IDNA facility that is
// not UTS #46: those cases are listed, and the floors above hold the figures.
void expect_no_failures(const char* what, const std::string& failures) {
    if (!failures.empty() && !detail::idna_follows_uts46()) {
        std::printf("%s, with an IDNA facility that is not UTS #46:\n%s", what, failures.c_str());
        return;
    }
    EXPECT_TRUE(failures.empty()) << what << ":\n" << failures;
}

struct LoadedJson {
    nlohmann::json json;
    int replaced_surrogates = 0;
};

// Strict JSON readers refuse lone UTF-16 surrogate escapes. A URL parser sees such a string as
// a browser does after its conversion to a scalar value string: each lone surrogate is U+FFFD.
std::string replace_lone_surrogates(const std::string& text, int& replaced) {
    auto surrogate_at = [&](std::size_t i, unsigned& value) {
        if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') {
            return false;
        }
        value = static_cast<unsigned>(std::stoul(text.substr(i + 2, 4), nullptr, 16));
        return value >= 0xD800 && value <= 0xDFFF;
    };
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out.push_back(text[i]);
            continue;
        }
        unsigned first = 0;
        if (!surrogate_at(i, first)) {
            out.append(text, i, 2);  // any other escape, kept whole so "\\u" is not misread
            ++i;
            continue;
        }
        unsigned second = 0;
        if (first <= 0xDBFF && surrogate_at(i + 6, second) && second >= 0xDC00) {
            out.append(text, i, 12);
            i += 11;
            continue;
        }
        out += "\\uFFFD";
        ++replaced;
        i += 5;
    }
    return out;
}

LoadedJson load(const std::string& name) {
    std::ifstream file(std::string(ORVELLA_TEST_DATA) + "/wpt/url/" + name, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    LoadedJson loaded;
    loaded.json = nlohmann::json::parse(replace_lone_surrogates(text.str(), loaded.replaced_surrogates));
    return loaded;
}

// The scheme a case is about: its input's own scheme, else its base's.
std::string effective_scheme(const nlohmann::json& test) {
    auto scheme_of = [](std::string s) -> std::string {
        std::string stripped;
        for (char c : s) {
            if (c != '\t' && c != '\n' && c != '\r') stripped.push_back(c);
        }
        std::size_t start = 0;
        while (start < stripped.size() && static_cast<unsigned char>(stripped[start]) <= 0x20) ++start;
        std::string scheme;
        for (std::size_t i = start; i < stripped.size(); ++i) {
            const char c = stripped[i];
            if (c == ':') return scheme;
            const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
            const bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
            if (!(alpha || (!scheme.empty() && other))) return {};
            scheme.push_back(static_cast<char>(c | 0x20));
        }
        return {};
    };
    std::string scheme = scheme_of(test["input"].get<std::string>());
    if (scheme.empty() && test.contains("base") && test["base"].is_string()) {
        scheme = scheme_of(test["base"].get<std::string>());
    }
    return scheme;
}

// Returns an empty text when the case passes, else what differed.
std::string run_case(const nlohmann::json& test) {
    const std::string input = test["input"].get<std::string>();
    const bool expect_failure = test.value("failure", false);
    std::optional<Url> base;
    if (test.contains("base") && test["base"].is_string()) {
        base = parse(test["base"].get<std::string>());
        if (!base) {
            return expect_failure ? std::string() : "base failed to parse";
        }
    }
    const auto url = parse(input, base ? &*base : nullptr);
    if (expect_failure) {
        return url ? "parsed as " + url->href() + ", expected failure" : std::string();
    }
    if (!url) {
        return "failed, expected " + test["href"].get<std::string>();
    }
    std::string diff;
    auto check = [&](const char* name, const std::string& actual) {
        if (!test.contains(name)) return;
        const auto expected = test[name].get<std::string>();
        if (actual != expected) diff += std::string(name) + ": got \"" + actual + "\" want \"" + expected + "\"; ";
    };
    check("href", url->href());
    check("origin", url->origin());
    check("protocol", url->protocol());
    check("username", url->username);
    check("password", url->password);
    check("host", url->host_with_port());
    check("hostname", url->hostname());
    check("port", url->port_string());
    check("pathname", url->pathname());
    check("search", url->search());
    check("hash", url->hash());
    // Serializing and parsing again must be stable.
    if (diff.empty()) {
        const auto again = parse(url->href());
        if (!again || again->href() != url->href()) diff = "href does not reparse to itself";
    }
    return diff;
}

TEST(UrlConformance, UrlTestData) {
    const LoadedJson data = load("urltestdata.json");
    int total = 0, passed = 0, special_total = 0, special_passed = 0;
    std::string unexpected;
    for (const auto& test : data.json) {
        if (!test.is_object()) continue;  // comment strings between cases
        ++total;
        const bool special = is_special_scheme(effective_scheme(test));
        special_total += special ? 1 : 0;
        const std::string diff = run_case(test);
        const std::string input = test["input"].get<std::string>();
        if (diff.empty()) {
            ++passed;
            special_passed += special ? 1 : 0;
            EXPECT_EQ(known_url_misses.count(input), 0u) << "now passes, drop it from known_url_misses: " << input;
        } else if (known_url_misses.count(input) == 0) {
            unexpected += "  " + nlohmann::json(input).dump() + " base " + test.value("base", nlohmann::json()).dump() +
                          ": " + diff + "\n";
        }
    }
    std::printf("urltestdata: %d of %d passed (special-scheme: %d of %d)\n", passed, total, special_passed, special_total);
    std::printf("urltestdata: lone surrogate escapes replaced by U+FFFD: %d; cases skipped: 0\n", data.replaced_surrogates);
    EXPECT_EQ(special_total, 612) << "the data file changed";
    EXPECT_GE(passed, url_floor);
    EXPECT_GE(special_passed, special_floor);
    expect_no_failures("cases failing outside known_url_misses", unexpected);
}

TEST(UrlConformance, ToAscii) {
    const LoadedJson data = load("toascii.json");
    int total = 0, passed = 0;
    std::string failures;
    for (const auto& test : data.json) {
        if (!test.is_object()) continue;
        ++total;
        const std::string input = test["input"].get<std::string>();
        // As the web does it: through the host of a special URL.
        const auto url = parse("https://" + input + "/x");
        std::string diff;
        if (test["output"].is_null()) {
            if (url) diff = "parsed to host " + url->hostname() + ", expected failure";
        } else {
            const auto expected = test["output"].get<std::string>();
            if (!url) {
                diff = "failed, expected " + expected;
            } else if (url->hostname() != expected || url->pathname() != "/x" || url->href() != "https://" + expected + "/x") {
                diff = "got " + url->href() + " want host " + expected;
            }
        }
        if (diff.empty()) {
            ++passed;
            // Depends on the IDNA data of the platform: a newer one passes these, which is no fault.
            if (known_toascii_misses.count(input) != 0) std::printf("toascii: known miss now passes: %s\n", input.c_str());
        } else if (known_toascii_misses.count(input) == 0) {
            failures += "  " + nlohmann::json(input).dump() + ": " + diff + "\n";
        }
    }
    std::printf("toascii: %d of %d passed (lone surrogate escapes replaced by U+FFFD: %d; cases skipped: 0)\n", passed,
                total, data.replaced_surrogates);
    EXPECT_GE(passed, toascii_floor);
    expect_no_failures("cases failing outside known_toascii_misses", failures);
}

TEST(UrlConformance, Setters) {
    const LoadedJson data = load("setters_tests.json");
    using Setter = void (*)(Url&, std::string_view);
    const std::map<std::string, Setter> setters = {
        {"protocol", [](Url& u, std::string_view v) { u.set_protocol(v); }},
        {"username", [](Url& u, std::string_view v) { u.set_username(v); }},
        {"password", [](Url& u, std::string_view v) { u.set_password(v); }},
        {"host", [](Url& u, std::string_view v) { u.set_host(v); }},
        {"hostname", [](Url& u, std::string_view v) { u.set_hostname(v); }},
        {"port", [](Url& u, std::string_view v) { u.set_port(v); }},
        {"pathname", [](Url& u, std::string_view v) { u.set_pathname(v); }},
        {"search", [](Url& u, std::string_view v) { u.set_search(v); }},
        {"hash", [](Url& u, std::string_view v) { u.set_hash(v); }},
        {"href", [](Url& u, std::string_view v) { (void)u.set_href(v); }},
    };
    int total = 0, passed = 0;
    std::string failures;
    for (const auto& [name, cases] : data.json.items()) {
        if (name == "comment") continue;
        ASSERT_TRUE(setters.count(name)) << "no setter for " << name;
        for (const auto& test : cases) {
            ++total;
            auto url = parse(test["href"].get<std::string>());
            ASSERT_TRUE(url) << test["href"];
            setters.at(name)(*url, test["new_value"].get<std::string>());
            std::string diff;
            for (const auto& [key, expected] : test["expected"].items()) {
                const std::string actual = key == "href"       ? url->href()
                                           : key == "protocol" ? url->protocol()
                                           : key == "username" ? url->username
                                           : key == "password" ? url->password
                                           : key == "host"     ? url->host_with_port()
                                           : key == "hostname" ? url->hostname()
                                           : key == "port"     ? url->port_string()
                                           : key == "pathname" ? url->pathname()
                                           : key == "search"   ? url->search()
                                           : key == "hash"     ? url->hash()
                                                               : "<no getter " + key + ">";
                if (actual != expected.get<std::string>()) {
                    diff += key + ": got \"" + actual + "\" want " + expected.dump() + "; ";
                }
            }
            if (diff.empty()) {
                ++passed;
            } else {
                failures += "  " + name + " " + test["href"].dump() + " <- " + test["new_value"].dump() + ": " + diff + "\n";
            }
        }
    }
    std::printf("setters: %d of %d passed\n", passed, total);
    EXPECT_GE(passed, setters_floor);
    expect_no_failures("setter cases failing", failures);
}

}  // namespace
}  // namespace orvella::url

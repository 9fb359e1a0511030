// The web-platform-tests URL Pattern cases that use a constructor string, run in the standard's
// settings: compile result, normalized components, match and captured groups.
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "url/url_pattern.h"

namespace orvella::url {
namespace {

// A few cases hold lone UTF-16 surrogates, which no UTF-8 JSON reader accepts. Each one is
// rewritten to U+E000 (absent from the file otherwise) and the cases holding it are skipped.
constexpr std::string_view kLoneSurrogateMark = "\xEE\x80\x80";

std::string replace_lone_surrogates(const std::string& text) {
    auto hex4 = [&text](std::size_t at) -> int {
        if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
        return std::stoi(text.substr(at + 2, 4), nullptr, 16);
    };
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 >= text.size()) {
            out += text[i];
            continue;
        }
        const int unit = text[i + 1] == 'u' ? hex4(i) : -1;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            const int low = hex4(i + 6);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                out += text.substr(i, 12);
                i += 11;
                continue;
            }
        }
        if (unit >= 0xD800 && unit <= 0xDFFF) {
            out += "\\ue000";
            i += 5;
            continue;
        }
        out += text.substr(i, 2);  // any other escape, kept whole so "\\u" is not misread
        ++i;
    }
    return out;
}

nlohmann::json load_cases() {
    std::ifstream file(ORVELLA_TEST_DATA "/wpt/urlpattern/urlpatterntestdata.json");
    EXPECT_TRUE(file) << "missing urlpatterntestdata.json";
    std::stringstream buffer;
    buffer << file.rdbuf();
    return nlohmann::json::parse(replace_lone_surrogates(buffer.str()));
}

struct Tally {
    int ran = 0;
    int passed = 0;
    std::map<std::string, int> skipped;
    int matches_checked = 0;
    int matches_unchecked = 0;
};

// Compares the match of one case; returns a description of the first difference, or "".
std::string check_match(const UrlPattern& pattern, const nlohmann::json& entry, Tally& tally) {
    const auto& inputs = entry.at("inputs");
    if (!inputs.at(0).is_string()) {
        ++tally.matches_unchecked;  // dictionary inputs: our matcher takes URLs only
        return "";
    }
    std::optional<Url> base;
    if (inputs.size() > 1) {
        base = parse(inputs.at(1).get<std::string>());
        if (!base) return "input base does not parse";
    }
    const auto url = parse(inputs.at(0).get<std::string>(), base ? &*base : nullptr);
    const auto& expected = entry.at("expected_match");
    ++tally.matches_checked;
    const bool matched = url && pattern.matches(*url);
    if (matched != !expected.is_null()) return matched ? "matched, expected no match" : "no match, expected a match";
    if (!matched) return "";
    const auto result = pattern.exec(*url);
    if (!result) return "matches() and exec() disagree";
    for (std::size_t i = 0; i < kPatternComponents.size(); ++i) {
        const std::string name(kPatternComponents[i]);
        if (!expected.contains(name)) continue;
        const auto& want = expected.at(name);
        const ComponentMatch& got = (*result)[i];
        if (got.input != want.at("input").get<std::string>()) return name + " input \"" + got.input + "\"";
        std::map<std::string, std::optional<std::string>> want_groups;
        for (const auto& [key, value] : want.at("groups").items()) {
            want_groups[key] = value.is_null() ? std::nullopt : std::optional<std::string>(value.get<std::string>());
        }
        const std::map<std::string, std::optional<std::string>> got_groups(got.groups.begin(), got.groups.end());
        if (got_groups != want_groups) return name + " groups differ";
    }
    return "";
}

TEST(UrlPatternConformance, ConstructorStringCases) {
    const auto data = load_cases();
    Tally tally;
    int constructor_string_cases = 0;
    for (const auto& entry : data) {
        const auto& args = entry.at("pattern");
        if (args.empty() || !args.at(0).is_string()) continue;
        ++constructor_string_cases;
        const std::string text = args.at(0).get<std::string>();
        if (entry.dump().find(kLoneSurrogateMark) != std::string::npos) {
            ++tally.skipped["lone surrogate in the data"];
            continue;
        }
        if (args.size() > 1 && !args.at(1).is_string()) {
            ++tally.skipped["options argument (ignoreCase)"];
            continue;
        }
        std::optional<Url> base;
        if (args.size() > 1) {
            base = parse(args.at(1).get<std::string>());
            if (!base) {
                ++tally.skipped["base URL that does not parse"];
                continue;
            }
        }
        const auto compiled = UrlPattern::compile(text, PatternDefaults::Standard, base ? &*base : nullptr);
        if (!compiled && compiled.error().find("regexp groups are not supported") != std::string::npos) {
            ++tally.skipped["regexp groups"];
            continue;
        }
        ++tally.ran;
        const auto& expected_obj = entry.at("expected_obj");
        std::string fault;
        if (expected_obj.is_string() && expected_obj.get<std::string>() == "error") {
            if (compiled) fault = "compiled, expected an error";
        } else if (!compiled) {
            fault = "failed to compile: " + compiled.error();
        } else {
            std::vector<std::string> empty;
            if (entry.contains("exactly_empty_components")) {
                empty = entry.at("exactly_empty_components").get<std::vector<std::string>>();
            }
            for (std::string_view component : kPatternComponents) {
                const std::string name(component);
                std::optional<std::string> want;
                if (expected_obj.contains(name)) {
                    want = expected_obj.at(name).get<std::string>();
                } else if (std::find(empty.begin(), empty.end(), name) != empty.end()) {
                    want = "";
                } else if (!base) {
                    want = "*";  // with a base URL, unlisted components come from it: not listed here
                }
                const std::string got = compiled->component(name);
                if (want && got != *want) {
                    fault = name + " is \"" + got + "\", expected \"" + *want + "\"";
                    break;
                }
            }
            if (fault.empty() && entry.contains("inputs") && entry.contains("expected_match") &&
                !entry.at("expected_match").is_string()) {
                fault = check_match(*compiled, entry, tally);
            }
        }
        EXPECT_EQ(fault, "") << "pattern " << args.dump();
        if (fault.empty()) ++tally.passed;
    }

    int skipped = 0;
    std::string reasons;
    for (const auto& [reason, count] : tally.skipped) {
        skipped += count;
        reasons += "\n  skipped " + std::to_string(count) + ": " + reason;
    }
    std::printf("URL Pattern constructor-string cases: %d in the data, %d ran, %d passed, %d skipped%s\n"
                "  matches checked: %d; dictionary inputs not matched: %d\n",
                constructor_string_cases, tally.ran, tally.passed, skipped, reasons.c_str(), tally.matches_checked,
                tally.matches_unchecked);
    EXPECT_EQ(constructor_string_cases, 69);
    EXPECT_GE(tally.passed, 50) << "fewer constructor-string cases pass than before";
}

}  // namespace
}  // namespace orvella::url

// URL Pattern constructor strings: compile once, then match URLs against them.
#pragma once

//  A UrlPattern is immutable once compiled; matching only reads it, so one pattern may be
//  matched from several threads at once. Matching is our own matcher over the parsed pattern
//  (no regular expressions), so patterns with regexp groups are refused when compiled.

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "url/url.h"

namespace orvella::url {

// How components that the constructor string leaves out are filled in.
enum class PatternDefaults {
    // As the URL Pattern standard does it (used for its conformance cases).
    Standard,
    // The access policy's settings: a host without a port admits only the default port; a
    // missing, empty or "/" path admits any path; a missing or empty query or fragment admits
    // any; username and password admit anything.
    Policy,
};

// The eight components in the order the standard lists them.
inline constexpr std::array<std::string_view, 8> kPatternComponents = {
    "protocol", "username", "password", "hostname", "port", "pathname", "search", "hash"};

// What one component of a URL gave to a successful match: its value and the groups that the
// component's pattern captured, in pattern order. A group that took no part is nullopt.
struct ComponentMatch {
    std::string input;
    std::vector<std::pair<std::string, std::optional<std::string>>> groups;
};
using PatternMatch = std::array<ComponentMatch, 8>;  // indexed as kPatternComponents

class UrlPattern {
public:
    // Regexp groups "(...)" are refused with a clear failure text. A base URL resolves a relative
    // constructor string, as the standard's second constructor argument does.
    static Result<UrlPattern> compile(std::string_view constructor_string, PatternDefaults defaults,
                                      const Url* base = nullptr);

    bool matches(const Url& url) const;
    // An address that does not parse matches nothing.
    bool matches(std::string_view url_text, const Url* base = nullptr) const;
    // The standard's exec(): the components and captured groups of a match, or nothing.
    std::optional<PatternMatch> exec(const Url& url) const;

    // The compiled component patterns, in the standard's own serialization.
    std::string component(std::string_view name) const;  // "protocol", "hostname", "pathname", ...
    const std::string& text() const { return m_text; }

    UrlPattern(UrlPattern&&) noexcept;
    UrlPattern& operator=(UrlPattern&&) noexcept;
    UrlPattern(const UrlPattern&);
    UrlPattern& operator=(const UrlPattern&);
    ~UrlPattern();

private:
    struct Compiled;
    UrlPattern(std::string text, std::unique_ptr<Compiled> compiled);
    std::string m_text;
    std::unique_ptr<Compiled> m_compiled;
};

// The building blocks of compile(), in the standard's terms. Exposed for tests and the fuzzer;
// the rest of the program needs only UrlPattern.
namespace pattern {

enum class TokenType { Open, Close, Regexp, Name, Char, EscapedChar, OtherModifier, Asterisk, End, InvalidChar };

struct Token {
    TokenType type = TokenType::InvalidChar;
    std::size_t index = 0;  // byte offset of the token's first code point in the input
    std::string value;
};

// Strict refuses malformed input; Lenient turns it into InvalidChar tokens (constructor strings).
enum class TokenizePolicy { Strict, Lenient };
Result<std::vector<Token>> tokenize(std::string_view input, TokenizePolicy policy);

enum class PartType { FixedText, Regexp, SegmentWildcard, FullWildcard };
enum class Modifier { None, Optional, ZeroOrMore, OneOrMore };

struct Part {
    PartType type = PartType::FixedText;
    std::string value;  // fixed text, or a regexp's source
    Modifier modifier = Modifier::None;
    std::string name;
    std::string prefix;
    std::string suffix;
};

// Per-component settings: the segment delimiter of ":name" groups, and the code point that
// becomes a group's automatic prefix. '\0' means none.
struct Options {
    char delimiter = '\0';
    char prefix = '\0';
};
inline constexpr Options kDefaultOptions{};
inline constexpr Options kHostnameOptions{'.', '\0'};
inline constexpr Options kPathnameOptions{'/', '/'};

// Validates and canonicalizes one fixed-text piece of a component pattern.
using EncodingCallback = Result<std::string> (*)(std::string_view);

Result<std::vector<Part>> parse_pattern_string(std::string_view input, const Options& options,
                                               EncodingCallback encode);
std::string generate_pattern_string(const std::vector<Part>& parts, const Options& options);
// Backslash-escapes the pattern syntax characters of a literal text.
std::string escape_pattern_string(std::string_view input);

// Matches a whole component value; on success returns each group's span (nullopt when the
// group took no part), in part order.
using GroupSpans = std::vector<std::optional<std::pair<std::size_t, std::size_t>>>;
std::optional<GroupSpans> match_parts(const std::vector<Part>& parts, const Options& options,
                                      std::string_view input);

// The components a constructor string spells out; absent ones are nullopt.
struct PatternInit {
    std::array<std::optional<std::string>, 8> components;  // indexed as kPatternComponents

    std::optional<std::string>& operator[](std::size_t i) { return components[i]; }
    const std::optional<std::string>& operator[](std::size_t i) const { return components[i]; }
};
enum Component : std::size_t { Protocol, Username, Password, Hostname, Port, Pathname, Search, Hash };

// Splits a constructor string into its components, as the standard's constructor string parser.
Result<PatternInit> parse_constructor_string(std::string_view input);

}  // namespace pattern
}  // namespace orvella::url

// Shell-style glob matching of labels: whole-string, case-sensitive, no pathname rule.
#include "url/glob.h"

#include <cstddef>
#include <cstdint>

#include "url/utf8.h"

namespace orvella::url {
namespace {

// Labels are UTF-8; '?' and classes take one code point. A byte that does not start a well-formed
// sequence counts as a code point of its own, so malformed input still matches deterministically.
using utf8::CodePoint;
CodePoint decode_at(std::string_view s, std::size_t i) { return utf8::decode_at(s, i); }

enum class ClassResult { Match, NoMatch, NotAClass };

// Matches one code point c against the class opening at pattern[start] == '['. On a well-formed
// class, end receives the index just past its ']'. A '[' without a closing ']' is an ordinary
// character, as fnmatch treats it.
ClassResult match_class(std::string_view pattern, std::size_t start, std::uint32_t c, std::size_t& end) {
    std::size_t i = start + 1;
    bool negate = false;
    if (i < pattern.size() && pattern[i] == '!') {
        negate = true;
        ++i;
    }
    bool matched = false;
    bool first = true;
    while (i < pattern.size()) {
        if (pattern[i] == ']' && !first) {
            end = i + 1;
            return matched != negate ? ClassResult::Match : ClassResult::NoMatch;
        }
        first = false;
        if (pattern[i] == '\\' && i + 1 < pattern.size()) ++i;
        const CodePoint low = decode_at(pattern, i);
        i += low.length;
        std::uint32_t high = low.value;
        // A '-' between two members is a range; first or last in the class it is literal.
        if (i + 1 < pattern.size() && pattern[i] == '-' && pattern[i + 1] != ']') {
            ++i;
            if (pattern[i] == '\\' && i + 1 < pattern.size()) ++i;
            const CodePoint upper = decode_at(pattern, i);
            i += upper.length;
            high = upper.value;
        }
        if (c >= low.value && c <= high) matched = true;
    }
    return ClassResult::NotAClass;
}

}  // namespace

bool glob_match(std::string_view pattern, std::string_view text) {
    std::size_t p = 0;
    std::size_t t = 0;
    // Where to resume after the most recent '*': one more text code point swallowed by it.
    // Only the latest star needs remembering, which keeps matching linear in practice.
    std::size_t star_p = std::string_view::npos;
    std::size_t star_t = 0;

    while (t < text.size()) {
        if (p < pattern.size()) {
            const char pc = pattern[p];
            if (pc == '*') {
                while (p < pattern.size() && pattern[p] == '*') ++p;
                star_p = p;
                star_t = t;
                continue;
            }
            const CodePoint tc = decode_at(text, t);
            bool step = false;
            std::size_t next_p = p + 1;
            if (pc == '?') {
                step = true;
            } else if (pc == '[') {
                std::size_t end = 0;
                switch (match_class(pattern, p, tc.value, end)) {
                case ClassResult::Match:
                    step = true;
                    next_p = end;
                    break;
                case ClassResult::NoMatch:
                    break;
                case ClassResult::NotAClass:
                    step = tc.value == '[';
                    break;
                }
            } else {
                std::size_t literal = p;
                if (pc == '\\' && p + 1 < pattern.size()) literal = p + 1;
                const CodePoint lc = decode_at(pattern, literal);
                step = lc.value == tc.value && lc.length == tc.length;
                next_p = literal + lc.length;
            }
            if (step) {
                p = next_p;
                t += tc.length;
                continue;
            }
        }
        if (star_p == std::string_view::npos) return false;
        star_t += decode_at(text, star_t).length;
        t = star_t;
        p = star_p;
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

}  // namespace orvella::url

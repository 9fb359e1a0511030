// URL Pattern strings: the tokenizer, the pattern parser that turns a component pattern into
// parts, and the serializer that turns parts back into the normalized pattern string.
#include <cstdint>

#include "url/url_pattern.h"
#include "url/utf8.h"

namespace orvella::url::pattern {
namespace {

using utf8::CodePoint;

// Ill-formed UTF-8 decodes as U+FFFD one byte at a time, so every input tokenizes.
CodePoint decode_at(std::string_view s, std::size_t i)
{
    CodePoint cp = utf8::decode_at(s, i);
    // Only the value is replaced. The length stays as decoded, since callers advance by it.
    if (!cp.well_formed)
        cp.value = 0xFFFD;
    return cp;
}

bool is_ascii_alpha(std::uint32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(std::uint32_t c) { return c >= '0' && c <= '9'; }

// Group names follow JavaScript identifiers. ASCII is exact; beyond ASCII we have no Unicode
// property tables in the portable core, so every code point counts except white space, line
// and paragraph separators, the byte-order mark and the common punctuation blocks.
bool is_non_ascii_identifier(std::uint32_t c) {
    // The replacement value for ill-formed bytes is refused, so a broken byte ends a group name
    // instead of joining it.
    if (c == 0xFFFD) return false;
    // Of this Latin-1 range only the feminine and masculine ordinals and the micro sign count as
    // letters.
    if (c >= 0x00A0 && c <= 0x00BF) return c == 0x00AA || c == 0x00B5 || c == 0x00BA;
    if (c == 0x00D7 || c == 0x00F7 || c == 0x1680 || c == 0x3000 || c == 0xFEFF) return false;
    // The exceptions inside the punctuation block are the two zero-width joiners and three
    // connector characters that tie words together like an underscore.
    if (c >= 0x2000 && c <= 0x206F) return c == 0x200C || c == 0x200D || c == 0x203F || c == 0x2040 || c == 0x2054;
    if (c >= 0x3001 && c <= 0x3003) return false;
    return true;
}

// The first flag marks the opening code point of a name, where digits and the zero-width joiners
// are refused: "a1" is a name, "1a" is not. ASCII is settled in the first branch and never reaches
// the approximate test.
bool is_valid_name_code_point(std::uint32_t c, bool first) {
    if (c < 0x80) {
        return is_ascii_alpha(c) || c == '$' || c == '_' || (!first && is_ascii_digit(c));
    }
    if (c == 0x200C || c == 0x200D) return !first;
    return is_non_ascii_identifier(c);
}

// Splits a pattern into tokens in one forward pass. While a token is being read, m_index stays at
// its first byte. It moves only when the token is stored, so token offsets and error messages both
// point at the start of the construct. An instance is good for one run, which moves the token list
// out.
class Tokenizer {
public:
    Tokenizer(std::string_view input, TokenizePolicy policy) : m_input(input), m_policy(policy) {}

    Result<std::vector<Token>> run() {
        const std::size_t n = m_input.size();
        // Each branch must either move m_index forward or return, or this loop would not end. The
        // moving is done by add, error, name and regexp, not here.
        while (m_index < n) {
            const CodePoint cp = decode_at(m_input, m_index);
            const std::size_t next = m_index + cp.length;
            switch (cp.value) {
            case '*':
                add(TokenType::Asterisk, next, m_index);
                continue;
            case '+':
            case '?':
                add(TokenType::OtherModifier, next, m_index);
                continue;
            case '\\': {
                // A backslash as the last byte has nothing to escape.
                if (next == n) {
                    if (!error(next, m_index)) return tokenizing_failure();
                    continue;
                }
                const CodePoint escaped = decode_at(m_input, next);
                // The value starts after the backslash while the token's index stays on it: a
                // backslash and a colon at offset 3 give the value ":" with index 3.
                add(TokenType::EscapedChar, next + escaped.length, next);
                continue;
            }
            case '{':
                add(TokenType::Open, next, m_index);
                continue;
            case '}':
                add(TokenType::Close, next, m_index);
                continue;
            case ':':
                if (!name(next)) return tokenizing_failure();
                continue;
            case '(':
                if (!regexp(next)) return tokenizing_failure();
                continue;
            default:
                add(TokenType::Char, next, m_index);
                continue;
            }
        }
        // The closing token has an empty value and sits at the input's length, so even an empty
        // pattern yields one token. The parser relies on it to know where to stop.
        add(TokenType::End, n, n);
        return std::move(m_tokens);
    }

private:
    Failure tokenizing_failure() const {
        return fail("invalid URL pattern: unexpected character at offset " + std::to_string(m_index) + " in \"" +
                    std::string(m_input) + "\"");
    }

    // The token covers m_index to next_position, but its text starts at value_position, which lets
    // names and escapes drop their leading mark. The old m_index must be stored before it is
    // advanced.
    void add(TokenType type, std::size_t next_position, std::size_t value_position) {
        m_tokens.push_back({type, m_index, std::string(m_input.substr(value_position, next_position - value_position))});
        m_index = next_position;
    }

    // Strict: the caller fails. Lenient: the offending text becomes an InvalidChar token.
    bool error(std::size_t next_position, std::size_t value_position) {
        // Returning before add leaves m_index on the offending text, which is the offset that
        // tokenizing_failure then reports.
        if (m_policy == TokenizePolicy::Strict) return false;
        add(TokenType::InvalidChar, next_position, value_position);
        return true;
    }

    // Takes the longest run of name code points after the colon: ":id-x" gives the name "id" and
    // leaves "-x" for later tokens. A colon with no name after it is an error, and in lenient mode
    // it becomes a one-character InvalidChar token.
    bool name(std::size_t name_start) {
        std::size_t position = name_start;
        while (position < m_input.size()) {
            const CodePoint cp = decode_at(m_input, position);
            if (!is_valid_name_code_point(cp.value, position == name_start)) break;
            position += cp.length;
        }
        if (position == name_start) return error(name_start, m_index);
        add(TokenType::Name, position, name_start);
        return true;
    }

    // Reads a parenthesised group up to its matching parenthesis, with depth counting the open
    // ones. In lenient mode each error turns just the opening parenthesis into InvalidChar, and
    // the text behind it is tokenized again as ordinary pattern.
    bool regexp(std::size_t regexp_start) {
        const std::size_t n = m_input.size();
        std::size_t position = regexp_start;
        int depth = 1;
        while (position < n) {
            const CodePoint cp = decode_at(m_input, position);
            std::size_t next = position + cp.length;
            // Group text must be ASCII, which also rules out ill-formed bytes as they decode to
            // U+FFFD. A leading question mark is refused, so the outer group cannot itself be
            // written as "(?:x)".
            if (cp.value >= 0x80 || (position == regexp_start && cp.value == '?')) return error(regexp_start, m_index);
            // An escaped character is skipped together with its backslash, so an escaped
            // parenthesis does not change the depth.
            if (cp.value == '\\') {
                if (next == n) return error(regexp_start, m_index);
                const CodePoint escaped = decode_at(m_input, next);
                if (escaped.value >= 0x80) return error(regexp_start, m_index);
                position = next + escaped.length;
                continue;
            }
            if (cp.value == ')') {
                if (--depth == 0) {
                    position = next;
                    break;
                }
            } else if (cp.value == '(') {
                ++depth;
                // Only non-capturing or lookaround groups "(?" may nest.
                if (next == n || m_input[next] != '?') return error(regexp_start, m_index);
            }
            position = next;
        }
        if (depth != 0) return error(regexp_start, m_index);
        // Here position is just past the closing parenthesis, hence the extra one: for "(ab)" at
        // offset 0, regexp_start is 1 and position is 4, so the length is 2. An empty group is an
        // error.
        const std::size_t length = position - regexp_start - 1;
        if (length == 0) return error(regexp_start, m_index);
        // Pushed directly because add would run the value up to the new m_index and so include the
        // closing parenthesis.
        m_tokens.push_back({TokenType::Regexp, m_index, std::string(m_input.substr(regexp_start, length))});
        m_index = position;
        return true;
    }

    std::string_view m_input;
    TokenizePolicy m_policy;
    std::vector<Token> m_tokens;
    std::size_t m_index = 0;
};

std::string escape_regexp_string(std::string_view input) {
    std::string result;
    for (char c : input) {
        // Working byte by byte is enough for UTF-8, since bytes of multi-byte sequences are never
        // ASCII and cannot match this list.
        if (std::string_view(".+*?^${}()[]|/\\").find(c) != std::string_view::npos) result += '\\';
        result += c;
    }
    return result;
}

std::string_view modifier_string(Modifier modifier) {
    switch (modifier) {
    case Modifier::ZeroOrMore:
        return "*";
    case Modifier::Optional:
        return "?";
    case Modifier::OneOrMore:
        return "+";
    case Modifier::None:
        break;
    }
    return "";
}

// The parameter is a reference because the view points at the caller's own character, which must
// outlive it. A zero character means the option is unset and gives an empty view.
std::string_view as_view(const char& c) { return c == '\0' ? std::string_view() : std::string_view(&c, 1); }

// The spelling must be the same wherever it is used, because the parser recognises a segment
// wildcard by comparing strings. A slash delimiter gives [^\/]+? and an unset one gives [^]+?.
std::string segment_wildcard_regexp(const Options& options) {
    return "[^" + escape_regexp_string(as_view(options.delimiter)) + "]+?";
}

constexpr std::string_view kFullWildcardRegexp = ".*";

// Recursion-free parser over the token list. Literal text gathers in m_pending_fixed and becomes a
// part only when something that cannot merge with it follows, so "ab{c}d" ends up as the single
// fixed text "abcd". Token pointers handed around stay valid because m_tokens is not changed after
// construction.
class PatternParser {
public:
    PatternParser(std::vector<Token> tokens, const Options& options, EncodingCallback encode)
        : m_tokens(std::move(tokens)),
          m_options(options),
          m_encode(encode),
          m_segment_wildcard_regexp(segment_wildcard_regexp(options)) {}

    Result<std::vector<Part>> run() {
        while (m_index < m_tokens.size()) {
            // A character is taken ahead of time because it may turn out to be the prefix of the
            // group after it. If no group follows, it is used as fixed text further down.
            const Token* char_token = try_consume(TokenType::Char);
            const Token* name_token = try_consume(TokenType::Name);
            const Token* regexp_or_wildcard = try_consume_regexp_or_wildcard(name_token);
            if (name_token || regexp_or_wildcard) {
                std::string prefix = char_token ? char_token->value : std::string();
                // Outside braces only the configured prefix character can belong to a group. With
                // a slash as prefix, "/:id" keeps "/" in the group, while in "a:id" the "a"
                // becomes fixed text before it.
                if (!prefix.empty() && prefix != as_view(m_options.prefix)) {
                    m_pending_fixed += prefix;
                    prefix.clear();
                }
                if (auto added = flush_pending_fixed(); !added) return added.failure();
                const Token* modifier = try_consume_modifier();
                if (auto added = add_part(prefix, name_token, regexp_or_wildcard, "", modifier); !added) {
                    return added.failure();
                }
                continue;
            }
            // Escaped characters are looked at only here, so an escaped slash before a group stays
            // fixed text and does not become its prefix.
            const Token* fixed = char_token ? char_token : try_consume(TokenType::EscapedChar);
            if (fixed) {
                m_pending_fixed += fixed->value;
                continue;
            }
            if (try_consume(TokenType::Open)) {
                // Inside braces the whole text before the group is its prefix, whatever the
                // options say. Without a group this call takes all the text and the suffix comes
                // out empty.
                std::string prefix = consume_text();
                name_token = try_consume(TokenType::Name);
                regexp_or_wildcard = try_consume_regexp_or_wildcard(name_token);
                std::string suffix = consume_text();
                if (!try_consume(TokenType::Close)) return unexpected("a closing '}'");
                const Token* modifier = try_consume_modifier();
                if (auto added = add_part(prefix, name_token, regexp_or_wildcard, suffix, modifier); !added) {
                    return added.failure();
                }
                continue;
            }
            if (auto added = flush_pending_fixed(); !added) return added.failure();
            // Stray modifiers and closing braces end up here, as no earlier branch accepts them.
            // Consuming End moves m_index past the last token and ends the loop.
            if (!try_consume(TokenType::End)) return unexpected("the end of the pattern");
        }
        return std::move(m_parts);
    }

private:
    Failure unexpected(std::string_view wanted) const {
        // The index is clamped to the last token, so an error found after End was consumed would
        // still have a token to report.
        const Token& at = m_tokens[std::min(m_index, m_tokens.size() - 1)];
        return fail("invalid URL pattern: expected " + std::string(wanted) + " at offset " + std::to_string(at.index) +
                    (at.value.empty() ? std::string() : " (found \"" + at.value + "\")"));
    }

    const Token* try_consume(TokenType type) {
        if (m_index >= m_tokens.size() || m_tokens[m_index].type != type) return nullptr;
        return &m_tokens[m_index++];
    }

    // Must be called only after the group itself was consumed, because an asterisk in group
    // position is a wildcard: in "**" the first is the wildcard and the second its modifier.
    const Token* try_consume_modifier() {
        if (const Token* t = try_consume(TokenType::OtherModifier)) return t;
        return try_consume(TokenType::Asterisk);
    }

    const Token* try_consume_regexp_or_wildcard(const Token* name_token) {
        const Token* t = try_consume(TokenType::Regexp);
        // After a name an asterisk is left for the modifier, so ":a*" is a repeated segment and
        // not a named full wildcard.
        if (!name_token && !t) t = try_consume(TokenType::Asterisk);
        return t;
    }

    std::string consume_text() {
        std::string result;
        while (true) {
            const Token* t = try_consume(TokenType::Char);
            if (!t) t = try_consume(TokenType::EscapedChar);
            if (!t) break;
            result += t->value;
        }
        return result;
    }

    Status flush_pending_fixed() {
        if (m_pending_fixed.empty()) return {};
        // The callback gets the whole joined run of text, not single characters. A failure ends
        // the parse.
        auto encoded = m_encode(m_pending_fixed);
        if (!encoded) return encoded.failure();
        m_pending_fixed.clear();
        m_parts.push_back(Part{PartType::FixedText, std::move(encoded.value()), Modifier::None, {}, {}, {}});
        return {};
    }

    // Turns one group, or one braced text, into a part. Pending text is flushed before the new
    // part is pushed, which keeps m_parts in pattern order.
    Status add_part(const std::string& prefix, const Token* name_token, const Token* regexp_or_wildcard,
                    const std::string& suffix, const Token* modifier_token) {
        Modifier modifier = Modifier::None;
        if (modifier_token) {
            if (modifier_token->value == "?") {
                modifier = Modifier::Optional;
            } else if (modifier_token->value == "*") {
                modifier = Modifier::ZeroOrMore;
            } else if (modifier_token->value == "+") {
                modifier = Modifier::OneOrMore;
            }
        }
        if (!name_token && !regexp_or_wildcard && modifier == Modifier::None) {
            // "{text}": plain text that merges with its neighbours.
            m_pending_fixed += prefix;
            return {};
        }
        if (auto flushed = flush_pending_fixed(); !flushed) return flushed;
        if (!name_token && !regexp_or_wildcard) {
            // "{text}?": text with a modifier stands as a part of its own.
            if (prefix.empty()) return {};
            auto encoded = m_encode(prefix);
            if (!encoded) return encoded.failure();
            m_parts.push_back(Part{PartType::FixedText, std::move(encoded.value()), modifier, {}, {}, {}});
            return {};
        }
        std::string regexp_value;
        if (!regexp_or_wildcard) {
            regexp_value = m_segment_wildcard_regexp;
        } else if (regexp_or_wildcard->type == TokenType::Asterisk) {
            regexp_value = kFullWildcardRegexp;
        } else {
            regexp_value = regexp_or_wildcard->value;
        }
        // A regexp that spells out a wildcard is that wildcard.
        PartType type = PartType::Regexp;
        // Wildcards are told apart by type alone from here on, so their value is cleared. With a
        // slash delimiter, an unnamed group spelled [^\/]+? and a plain ":name" get the same type.
        if (regexp_value == m_segment_wildcard_regexp) {
            type = PartType::SegmentWildcard;
            regexp_value.clear();
        } else if (regexp_value == kFullWildcardRegexp) {
            type = PartType::FullWildcard;
            regexp_value.clear();
        }
        std::string name;
        if (name_token) {
            name = name_token->value;
        } else {
            name = std::to_string(m_next_numeric_name++);
        }
        // Fixed-text parts have empty names and cannot match, since a group's name is never empty.
        for (const Part& part : m_parts) {
            if (part.name == name) return fail("invalid URL pattern: duplicate group name \"" + name + "\"");
        }
        // Prefix and suffix are encoded separately, and unlike pending text they reach the
        // callback even when empty.
        auto encoded_prefix = m_encode(prefix);
        if (!encoded_prefix) return encoded_prefix.failure();
        auto encoded_suffix = m_encode(suffix);
        if (!encoded_suffix) return encoded_suffix.failure();
        m_parts.push_back(Part{type, std::move(regexp_value), modifier, std::move(name),
                               std::move(encoded_prefix.value()), std::move(encoded_suffix.value())});
        return {};
    }

    std::vector<Token> m_tokens;
    Options m_options;
    EncodingCallback m_encode;
    std::string m_segment_wildcard_regexp;
    std::vector<Part> m_parts;
    std::string m_pending_fixed;
    std::size_t m_index = 0;
    int m_next_numeric_name = 0;
};

// Asks whether text placed right after a name would be read as part of it, so digits count here.
bool starts_with_name_code_point(std::string_view s) {
    return !s.empty() && is_valid_name_code_point(decode_at(s, 0).value, false);
}

}  // namespace

std::string escape_pattern_string(std::string_view input) {
    std::string result;
    for (char c : input) {
        // Covers the characters the tokenizer treats specially, plus the closing parenthesis.
        if (std::string_view("+*?:{}()\\").find(c) != std::string_view::npos) result += '\\';
        result += c;
    }
    return result;
}

Result<std::vector<Token>> tokenize(std::string_view input, TokenizePolicy policy) {
    return Tokenizer(input, policy).run();
}

Result<std::vector<Part>> parse_pattern_string(std::string_view input, const Options& options,
                                               EncodingCallback encode) {
    // Strict mode means the parser never meets an InvalidChar token.
    auto tokens = tokenize(input, TokenizePolicy::Strict);
    if (!tokens) return tokens.failure();
    return PatternParser(std::move(tokens.value()), options, encode).run();
}

// Writes each part in its shortest form and adds braces, parentheses or a backslash where the
// neighbouring text would otherwise be read differently when the result is parsed again.
std::string generate_pattern_string(const std::vector<Part>& parts, const Options& options) {
    std::string result;
    const std::string_view prefix_code_point = as_view(options.prefix);
    for (std::size_t index = 0; index < parts.size(); ++index) {
        const Part& part = parts[index];
        const Part* previous = index > 0 ? &parts[index - 1] : nullptr;
        const Part* next = index + 1 < parts.size() ? &parts[index + 1] : nullptr;
        if (part.type == PartType::FixedText) {
            if (part.modifier == Modifier::None) {
                result += escape_pattern_string(part.value);
                continue;
            }
            // The braces make the modifier apply to the whole text, as in "{ab}?".
            result += '{';
            result += escape_pattern_string(part.value);
            result += '}';
            result += modifier_string(part.modifier);
            continue;
        }
        // A leading digit marks a name the parser assigned, which is not written out because
        // parsing numbers the groups again.
        const bool custom_name = !part.name.empty() && !is_ascii_digit(static_cast<unsigned char>(part.name[0]));
        // A suffix, or a prefix other than the configured character, can be expressed only inside
        // braces.
        bool needs_grouping = !part.suffix.empty() || (!part.prefix.empty() && part.prefix != prefix_code_point);
        if (!needs_grouping && custom_name && part.type == PartType::SegmentWildcard &&
            part.modifier == Modifier::None && next && next->prefix.empty() && next->suffix.empty()) {
            // Keep ":name" from swallowing the text or digit-named group that follows it.
            if (next->type == PartType::FixedText) {
                needs_grouping = starts_with_name_code_point(next->value);
            } else {
                // An unnamed group straight after ":a" would be taken as that name's own
                // expression, so the result is "{:a}(x)" and not ":a(x)".
                needs_grouping = !next->name.empty() && is_ascii_digit(static_cast<unsigned char>(next->name[0]));
            }
        }
        // Fixed text ending in the prefix character would lend it to the group that follows. Fixed
        // "/" and then a group "id" without a prefix is written "/{:id}", since "/:id" would parse
        // as one part with prefix "/".
        if (!needs_grouping && part.prefix.empty() && previous && previous->type == PartType::FixedText &&
            !previous->value.empty() && !prefix_code_point.empty() && previous->value.back() == prefix_code_point[0]) {
            needs_grouping = true;
        }
        if (needs_grouping) result += '{';
        result += escape_pattern_string(part.prefix);
        if (custom_name) {
            result += ':';
            result += part.name;
        }
        if (part.type == PartType::Regexp) {
            result += '(';
            result += part.value;
            result += ')';
        } else if (part.type == PartType::SegmentWildcard && !custom_name) {
            result += '(';
            // Without a name there is no shorter spelling. The parser turns this exact text back
            // into a segment wildcard.
            result += segment_wildcard_regexp(options);
            result += ')';
        } else if (part.type == PartType::FullWildcard) {
            // A bare asterisk right after an unmodified group, or after this part's own name,
            // would be read as a modifier, so those cases use the parenthesised form.
            if (!custom_name && (!previous || previous->type == PartType::FixedText ||
                                 previous->modifier != Modifier::None || needs_grouping || !part.prefix.empty())) {
                result += '*';
            } else {
                result += '(';
                result += kFullWildcardRegexp;
                result += ')';
            }
        }
        // The backslash ends the name: name "a" with suffix "b" becomes "{:a\b}", where "{:ab}"
        // would be a group named "ab".
        if (part.type == PartType::SegmentWildcard && custom_name && starts_with_name_code_point(part.suffix)) {
            result += '\\';
        }
        result += escape_pattern_string(part.suffix);
        if (needs_grouping) result += '}';
        result += modifier_string(part.modifier);
    }
    return result;
}

}  // namespace orvella::url::pattern

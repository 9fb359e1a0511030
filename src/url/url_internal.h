// Pieces the URL parser's source files share: percent-encode sets, code point classes, host parsing.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvella::url::detail {

// The percent-encode sets, one bit each so that a single table answers every set. Each set
// contains the one before it in this order except SpecialQuery, which extends Query.
enum EncodeSet : std::uint8_t {
    C0ControlSet = 1 << 0,
    FragmentSet = 1 << 1,
    QuerySet = 1 << 2,
    SpecialQuerySet = 1 << 3,
    PathSet = 1 << 4,
    UserinfoSet = 1 << 5,
    ComponentSet = 1 << 6,
};

extern const std::array<std::uint8_t, 256> encode_set_table;

inline bool in_encode_set(unsigned char c, EncodeSet set) { return (encode_set_table[c] & set) != 0; }

// Appends c, percent-encoded when it is in set. The parser works on UTF-8 bytes: every byte of a
// non-ASCII code point is in every set, so encoding byte by byte equals encoding code points.
inline void append_encoded(std::string& out, unsigned char c, EncodeSet set) {
    if (!in_encode_set(c, set)) {
        out.push_back(static_cast<char>(c));
        return;
    }
    static constexpr char hex[] = "0123456789ABCDEF";
    out.push_back('%');
    out.push_back(hex[c >> 4]);
    out.push_back(hex[c & 0xF]);
}

void append_encoded(std::string& out, std::string_view in, EncodeSet set);

std::string percent_decode(std::string_view in);

// Replaces every ill-formed UTF-8 sequence by U+FFFD, as a UTF-8 decoder with replacement does.
// Returns nothing when the input is already well-formed.
std::optional<std::string> utf8_with_replacement(std::string_view in);

inline bool is_ascii_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool is_ascii_digit(int c) { return c >= '0' && c <= '9'; }
inline bool is_ascii_hex_digit(int c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
inline bool is_ascii_alphanumeric(int c) { return is_ascii_alpha(c) || is_ascii_digit(c); }
inline char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c; }
inline int hex_value(int c) {
    if (c <= '9') return c - '0';
    return (c | 0x20) - 'a' + 10;
}

bool is_forbidden_host_code_point(unsigned char c);
bool is_forbidden_domain_code_point(unsigned char c);

// The host parser. Returns the serialized host (domain, dotted IPv4, "[IPv6]", opaque host or
// the empty host), or nothing on failure. input is well-formed UTF-8.
std::optional<std::string> parse_host(std::string_view input, bool is_opaque);

}  // namespace orvella::url::detail

// Host parsing: domains through IDNA, IPv4 in its number forms, IPv6, opaque hosts.
#include <array>
#include <cstdint>
#include <string>
#include <utility>

#include "url/idna.h"
#include "url/url.h"
#include "url/url_internal.h"

namespace orvella::url {
namespace detail {
namespace {

// Parses one dotted part of an IPv4 address: decimal, 0x-hex or 0-octal. Values beyond 32
// bits saturate, which is enough to reject them.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
    // An empty part is a failure, so "1..2" is rejected once ends_in_a_number has sent it down the
    // IPv4 path.
    if (input.empty()) {
        return std::nullopt;
    }
    int radix = 10;
    // The size test keeps a lone "0" decimal. A bare "0x" passes it, leaves no digits after the
    // prefix and yields 0.
    if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
        input.remove_prefix(2);
        radix = 16;
    } else if (input.size() >= 2 && input[0] == '0') {
        input.remove_prefix(1);
        radix = 8;
    }
    std::uint64_t value = 0;
    // A digit outside the radix fails the whole part: "08" is read as octal because of its leading
    // zero, and the 8 stops it.
    for (char c : input) {
        int digit = -1;
        if (radix == 16 && is_ascii_hex_digit(c)) {
            digit = hex_value(c);
        } else if (radix == 10 && is_ascii_digit(c)) {
            digit = c - '0';
        } else if (radix == 8 && c >= '0' && c <= '7') {
            digit = c - '0';
        }
        if (digit < 0) {
            return std::nullopt;
        }
        value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
        // Clamping inside the loop also keeps the 64-bit arithmetic from wrapping: the next step
        // computes at most 2^32 * 16 + 15, however long the input is. Later characters are still
        // checked as digits.
        if (value > 0xFFFFFFFFull) {
            value = 0x100000000ull;  // saturate: already out of range for any part
        }
    }
    return value;
}

// Decides whether parse_host treats a name as IPv4. Only the last label counts, after dropping one
// trailing dot, so "a.5." qualifies and "5.a" does not.
bool ends_in_a_number(std::string_view input) {
    if (!input.empty() && input.back() == '.') {
        input.remove_suffix(1);
        if (input.empty()) {
            return false;  // the single empty part of "."
        }
    }
    const std::size_t dot = input.rfind('.');
    const std::string_view last = dot == std::string_view::npos ? input : input.substr(dot + 1);
    if (last.empty()) {
        return false;
    }
    bool all_digits = true;
    for (char c : last) {
        all_digits = all_digits && is_ascii_digit(c);
    }
    return all_digits || parse_ipv4_number(last).has_value();
}

// Accepts one to four parts. Every part but the last gives one byte, and the last fills all
// remaining bytes, so "127.1" becomes 127.0.0.1.
std::optional<std::uint32_t> parse_ipv4(std::string_view input) {
    std::array<std::uint64_t, 4> numbers{};
    std::size_t count = 0;
    if (!input.empty() && input.back() == '.') {
        input.remove_suffix(1);  // one trailing dot is allowed; an empty input then fails below
    }
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = input.find('.', start);
        const std::string_view part = input.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        // Tested before the store below, so a fifth part fails instead of writing past the array.
        if (count == 4) {
            return std::nullopt;
        }
        const auto number = parse_ipv4_number(part);
        if (!number) {
            return std::nullopt;
        }
        numbers[count++] = *number;
        if (dot == std::string_view::npos) {
            break;
        }
        start = dot + 1;
    }
    for (std::size_t i = 0; i + 1 < count; ++i) {
        if (numbers[i] > 255) {
            return std::nullopt;
        }
    }
    const std::uint64_t last = numbers[count - 1];
    // The limit is 256 to the power of the bytes left: 2^32 for one part, 2^24 for two, 2^8 for
    // four. A saturated part equals 2^32 and so fails even the widest limit.
    if (last >= (1ull << (8 * (5 - count)))) {
        return std::nullopt;
    }
    std::uint64_t address = last;
    for (std::size_t i = 0; i + 1 < count; ++i) {
        // Part i lands in byte i from the top. For "1.2.3" this gives (1 << 24) + (2 << 16) + 3,
        // which is 1.2.0.3.
        address += numbers[i] << (8 * (3 - i));
    }
    return static_cast<std::uint32_t>(address);
}

std::string serialize_ipv4(std::uint32_t address) {
    std::string out;
    out.reserve(15);
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += std::to_string((address >> shift) & 0xFF);
        if (shift != 0) {
            out.push_back('.');
        }
    }
    return out;
}

// Fills pieces from left to right. compress holds the index just after a "::", or -1 without one,
// and the pieces parsed after it are moved to the end once the input is used up.
std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view input) {
    std::array<std::uint16_t, 8> address{};
    int piece_index = 0;
    int compress = -1;
    std::size_t p = 0;
    const std::size_t n = input.size();
    // Returns -1 past the end, so lookahead needs no bounds checks. The unsigned cast keeps a 0xFF
    // byte from being mistaken for that end marker.
    auto at = [&](std::size_t i) -> int { return i < n ? static_cast<unsigned char>(input[i]) : -1; };

    if (at(p) == ':') {
        if (at(p + 1) != ':') {
            return std::nullopt;
        }
        p += 2;
        // The "::" takes up at least one piece, which stays zero from the initialization.
        compress = ++piece_index;
    }
    while (at(p) != -1) {
        if (piece_index == 8) {
            return std::nullopt;
        }
        // The separator after a piece is consumed with that piece, so a colon found here is the
        // second one of a "::". Another "::" would make the layout ambiguous and fails.
        if (at(p) == ':') {
            if (compress != -1) {
                return std::nullopt;
            }
            ++p;
            compress = ++piece_index;
            continue;
        }
        unsigned value = 0;
        std::size_t length = 0;
        while (length < 4 && is_ascii_hex_digit(at(p))) {
            value = value * 16 + static_cast<unsigned>(hex_value(at(p)));
            ++p;
            ++length;
        }
        if (at(p) == '.') {
            // An IPv4 address in the last two pieces.
            if (length == 0) {
                return std::nullopt;
            }
            p -= length;
            if (piece_index > 6) {
                return std::nullopt;
            }
            int numbers_seen = 0;
            while (at(p) != -1) {
                int ipv4_piece = -1;
                if (numbers_seen > 0) {
                    if (at(p) == '.' && numbers_seen < 4) {
                        ++p;
                    } else {
                        return std::nullopt;
                    }
                }
                if (!is_ascii_digit(at(p))) {
                    return std::nullopt;
                }
                while (is_ascii_digit(at(p))) {
                    const int number = at(p) - '0';
                    // -1 means no digit yet. A value of 0 followed by another digit is a leading
                    // zero, so "01" fails while "0" is fine.
                    if (ipv4_piece == -1) {
                        ipv4_piece = number;
                    } else if (ipv4_piece == 0) {
                        return std::nullopt;
                    } else {
                        ipv4_piece = ipv4_piece * 10 + number;
                    }
                    if (ipv4_piece > 255) {
                        return std::nullopt;
                    }
                    ++p;
                }
                // Two numbers share one piece, high byte first: 192 and 168 give 192 * 256 + 168 =
                // 0xC0A8. The index moves on only after the second and fourth number.
                address[static_cast<std::size_t>(piece_index)] =
                    static_cast<std::uint16_t>(address[static_cast<std::size_t>(piece_index)] * 0x100 + ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) {
                    ++piece_index;
                }
            }
            if (numbers_seen != 4) {
                return std::nullopt;
            }
            break;
        }
        if (at(p) == ':') {
            ++p;
            // A single trailing colon fails, as in "1:". In "1::" the second colon is still unread
            // here and is handled by the next pass.
            if (at(p) == -1) {
                return std::nullopt;
            }
        } else if (at(p) != -1) {
            return std::nullopt;
        }
        address[static_cast<std::size_t>(piece_index)] = static_cast<std::uint16_t>(value);
        ++piece_index;
    }
    if (compress != -1) {
        // Swaps the pieces after the "::" to the end, last one first, leaving zeros in the gap.
        // For "1::2", compress is 2 and piece_index 3, so one swap moves the 2 from piece 2 to
        // piece 7.
        int swaps = piece_index - compress;
        piece_index = 7;
        while (piece_index != 0 && swaps > 0) {
            std::swap(address[static_cast<std::size_t>(piece_index)], address[static_cast<std::size_t>(compress + swaps - 1)]);
            --piece_index;
            --swaps;
        }
    } else if (piece_index != 8) {
        return std::nullopt;
    }
    return address;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address) {
    // Compress the first longest run of two or more zero pieces.
    int compress = -1;
    // Starting at 1 leaves a lone zero piece uncompressed, and the strict comparison below keeps
    // the earlier of two equal runs.
    int best = 1;
    for (int i = 0; i < 8;) {
        if (address[static_cast<std::size_t>(i)] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && address[static_cast<std::size_t>(j)] == 0) {
            ++j;
        }
        if (j - i > best) {
            best = j - i;
            compress = i;
        }
        i = j;
    }
    static constexpr char hex[] = "0123456789abcdef";
    std::string out = "[";
    bool ignore0 = false;
    for (int i = 0; i < 8; ++i) {
        const std::uint16_t piece = address[static_cast<std::size_t>(i)];
        if (ignore0 && piece == 0) {
            continue;
        }
        ignore0 = false;
        if (compress == i) {
            // The piece before the run has already written its own colon, so one more completes
            // the "::". At the start there is none, so both are written.
            out += (i == 0) ? "::" : ":";
            ignore0 = true;
            continue;
        }
        bool started = false;
        for (int shift = 12; shift >= 0; shift -= 4) {
            const int digit = (piece >> shift) & 0xF;
            // Skips leading zeros but writes the last digit regardless: 0x0db8 gives "db8" and 0
            // gives "0".
            if (digit != 0 || started || shift == 0) {
                out.push_back(hex[digit]);
                started = true;
            }
        }
        if (i != 7) {
            out.push_back(':');
        }
    }
    out.push_back(']');
    return out;
}

std::optional<std::string> parse_opaque_host(std::string_view input) {
    for (char c : input) {
        if (is_forbidden_host_code_point(static_cast<unsigned char>(c))) {
            return std::nullopt;
        }
    }
    std::string out;
    out.reserve(input.size());
    append_encoded(out, input, C0ControlSet);
    return out;
}

}  // namespace

// Brackets are tested first, so IPv6 is recognized for opaque hosts too. Other opaque hosts skip
// percent-decoding, IDNA and IPv4 detection.
std::optional<std::string> parse_host(std::string_view input, bool is_opaque) {
    if (!input.empty() && input.front() == '[') {
        if (input.size() < 2 || input.back() != ']') {
            return std::nullopt;
        }
        const auto address = parse_ipv6(input.substr(1, input.size() - 2));
        if (!address) {
            return std::nullopt;
        }
        return serialize_ipv6(*address);
    }
    if (is_opaque) {
        return parse_opaque_host(input);
    }
    std::string domain = percent_decode(input);
    // Percent-decoding can produce ill-formed UTF-8 even from well-formed input, so the repair has
    // to follow it. An empty result means nothing needed replacing, not a failure.
    if (auto repaired = utf8_with_replacement(domain)) {
        domain = std::move(*repaired);
    }
    auto ascii = domain_to_ascii(domain, false);
    if (!ascii) {
        return std::nullopt;
    }
    if (ends_in_a_number(*ascii)) {
        const auto address = parse_ipv4(*ascii);
        if (!address) {
            return std::nullopt;
        }
        return serialize_ipv4(*address);
    }
    return ascii;
}

}  // namespace detail

std::optional<std::string> domain_to_ascii(std::string_view domain, bool be_strict) {
    // An ASCII name needs no IDNA processing unless strict: lower-casing it is the whole
    // mapping, and "xn--" labels in it are kept as they are (browsers do not decode them).
    // Most hosts take this path.
    bool simple = !be_strict;
    for (std::size_t i = 0; simple && i < domain.size(); ++i) {
        simple = static_cast<unsigned char>(domain[i]) < 0x80;
    }
    std::optional<std::string> result;
    if (simple) {
        result.emplace(domain);
        for (char& c : *result) {
            c = detail::ascii_lower(c);
        }
    } else {
        result = detail::idna_to_ascii(domain, be_strict);
    }
    if (!result) {
        return std::nullopt;
    }
    // Runs after mapping on both paths, so it judges the final ASCII name. An empty name takes the
    // simple path when not strict and is rejected here.
    if (!be_strict) {
        if (result->empty()) {
            return std::nullopt;
        }
        for (char c : *result) {
            if (detail::is_forbidden_domain_code_point(static_cast<unsigned char>(c))) {
                return std::nullopt;
            }
        }
    }
    return result;
}

}  // namespace orvella::url

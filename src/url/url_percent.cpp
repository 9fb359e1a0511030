// Percent-encoding, percent-decoding and UTF-8 repair for the URL parser.
#include "url/url_internal.h"

namespace orvella::url::detail {
namespace {

constexpr std::array<std::uint8_t, 256> make_encode_set_table() {
    std::array<std::uint8_t, 256> table{};
    for (int c = 0; c < 256; ++c) {
        std::uint8_t bits = 0;
        auto any_of = [c](std::string_view chars) { return chars.find(static_cast<char>(c)) != std::string_view::npos; };
        if (c < 0x20 || c > 0x7E) {
            bits = 0x7F;  // every set
        } else {
            if (any_of(" \"<>`")) bits |= FragmentSet;
            if (any_of(" \"#<>")) bits |= QuerySet | SpecialQuerySet | PathSet | UserinfoSet | ComponentSet;
            if (c == '\'') bits |= SpecialQuerySet;
            if (any_of("?^`{}")) bits |= PathSet | UserinfoSet | ComponentSet;
            if (any_of("/:;=@[\\]|")) bits |= UserinfoSet | ComponentSet;
            if (any_of("$%&+,")) bits |= ComponentSet;
        }
        table[static_cast<std::size_t>(c)] = bits;
    }
    return table;
}

void append_replacement(std::string& out) { out += "\xEF\xBF\xBD"; }

}  // namespace

const std::array<std::uint8_t, 256> encode_set_table = make_encode_set_table();

void append_encoded(std::string& out, std::string_view in, EncodeSet set) {
    for (char c : in) {
        append_encoded(out, static_cast<unsigned char>(c), set);
    }
}

std::string percent_decode(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (in[i] == '%' && i + 2 < in.size() && is_ascii_hex_digit(in[i + 1]) && is_ascii_hex_digit(in[i + 2])) {
            out.push_back(static_cast<char>(hex_value(in[i + 1]) * 16 + hex_value(in[i + 2])));
            i += 2;
        } else {
            out.push_back(in[i]);
        }
    }
    return out;
}

std::optional<std::string> utf8_with_replacement(std::string_view in) {
    std::optional<std::string> out;
    std::size_t copied = 0;  // bytes of in already accounted for in out
    std::size_t i = 0;
    const std::size_t n = in.size();
    while (i < n) {
        const auto b = static_cast<unsigned char>(in[i]);
        if (b < 0x80) {
            ++i;
            continue;
        }
        std::size_t needed = 0;
        unsigned char lower = 0x80;
        unsigned char upper = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) {
            needed = 1;
        } else if (b >= 0xE0 && b <= 0xEF) {
            needed = 2;
            if (b == 0xE0) lower = 0xA0;
            if (b == 0xED) upper = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            needed = 3;
            if (b == 0xF0) lower = 0x90;
            if (b == 0xF4) upper = 0x8F;
        }
        std::size_t j = i + 1;
        bool valid = needed > 0;
        for (std::size_t k = 0; valid && k < needed; ++k, ++j) {
            if (j >= n) {
                valid = false;
                break;
            }
            const auto cont = static_cast<unsigned char>(in[j]);
            if (cont < lower || cont > upper) {
                valid = false;
                break;
            }
            lower = 0x80;
            upper = 0xBF;
        }
        if (valid) {
            i = j;
            continue;
        }
        // An ill-formed sequence: its maximal valid prefix (i up to j) becomes one U+FFFD.
        if (!out) {
            out.emplace();
            out->reserve(n + 8);
        }
        out->append(in.substr(copied, i - copied));
        append_replacement(*out);
        i = j;
        copied = i;
    }
    if (out) {
        out->append(in.substr(copied));
    }
    return out;
}

bool is_forbidden_host_code_point(unsigned char c) {
    switch (c) {
        case 0x00: case 0x09: case 0x0A: case 0x0D: case ' ': case '#': case '/': case ':': case '<':
        case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
            return true;
        default:
            return false;
    }
}

bool is_forbidden_domain_code_point(unsigned char c) {
    return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

}  // namespace orvella::url::detail

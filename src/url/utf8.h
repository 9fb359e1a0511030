// Decoding one UTF-8 code point at a time, for the pattern tokenizer and the label glob.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace orvella::url::utf8 {

struct CodePoint {
    std::uint32_t value;
    std::size_t length;  // bytes
    bool well_formed;
};

// Decodes the sequence that starts at s[i] (i < s.size()). An ill-formed sequence is reported as
// its first byte alone, not well formed, so callers choose what such a byte stands for.
inline CodePoint decode_at(std::string_view s, std::size_t i)
{
    const auto b0 = static_cast<unsigned char>(s[i]);
    const CodePoint lone_byte{b0, 1, false};
    if (b0 < 0x80)
        return {b0, 1, true};
    std::size_t length = 0;
    std::uint32_t value = 0;
    std::uint32_t min = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2, value = b0 & 0x1F, min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3, value = b0 & 0x0F, min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4, value = b0 & 0x07, min = 0x10000;
    } else {
        return lone_byte;
    }
    if (i + length > s.size())
        return lone_byte;
    for (std::size_t k = 1; k < length; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80)
            return lone_byte;
        value = (value << 6) | (b & 0x3F);
    }
    if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return lone_byte;
    return {value, length, true};
}

}  // namespace orvella::url::utf8

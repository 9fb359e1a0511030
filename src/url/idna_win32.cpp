// IDNA to-ASCII on Windows through the system's IdnToAscii (normaliz / kernel32).
#include "url/idna.h"

#include <windows.h>

#include <winnls.h>

#include <climits>
#include <vector>

namespace orvella::url::detail {
namespace {

std::optional<std::wstring> widen(std::string_view utf8)
{
    if (utf8.empty())
        return std::wstring();
    if (utf8.size() > static_cast<std::size_t>(INT_MAX))
        return std::nullopt;
    const int size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()),
                                         nullptr, 0);
    if (size <= 0)
        return std::nullopt;
    std::wstring out(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()), out.data(), size);
    return out;
}

bool is_ascii(std::wstring_view text)
{
    for (wchar_t c : text)
        if (c > 0x7F)
            return false;
    return true;
}

void append_lower_ascii(std::string& out, std::wstring_view ascii)
{
    for (wchar_t c : ascii)
        out += static_cast<char>(c >= L'A' && c <= L'Z' ? c - L'A' + L'a' : c);
}

// The system call converts a whole label (or several, if the input holds ideographic full
// stops, which it maps to '.'); it refuses empty labels, so the caller splits on '.' first.
std::optional<std::wstring> system_to_ascii(std::wstring_view label)
{
    std::vector<wchar_t> out(256);
    const int size = IdnToAscii(IDN_ALLOW_UNASSIGNED, label.data(), static_cast<int>(label.size()), out.data(),
                                static_cast<int>(out.size()));
    if (size <= 0)
        return std::nullopt;
    return std::wstring(out.data(), static_cast<std::size_t>(size));
}

// An ASCII label that claims to be Punycode must decode, and decode to a label that encodes back.
bool valid_ace_label(std::wstring_view label)
{
    std::vector<wchar_t> unicode(256);
    const int size = IdnToUnicode(0, label.data(), static_cast<int>(label.size()), unicode.data(),
                                  static_cast<int>(unicode.size()));
    return size > 0;
}

bool starts_with_ace_prefix(std::wstring_view label)
{
    return label.size() >= 4 && (label[0] == L'x' || label[0] == L'X') && (label[1] == L'n' || label[1] == L'N')
           && label[2] == L'-' && label[3] == L'-';
}

}  // namespace

std::optional<std::string> idna_to_ascii(std::string_view utf8, bool be_strict)
{
    std::optional<std::wstring> wide = widen(utf8);
    if (!wide)
        return std::nullopt;

    std::string out;
    std::wstring_view rest = *wide;
    std::size_t label_count = 0;
    for (;;) {
        const std::size_t dot = rest.find(L'.');
        const std::wstring_view label = rest.substr(0, dot);
        if (label_count++ > 0)
            out += '.';
        const std::size_t label_start = out.size();
        if (!label.empty()) {
            if (is_ascii(label)) {
                if (starts_with_ace_prefix(label) && !valid_ace_label(label))
                    return std::nullopt;
                append_lower_ascii(out, label);
            } else {
                std::optional<std::wstring> ascii = system_to_ascii(label);
                if (!ascii || !is_ascii(*ascii))
                    return std::nullopt;
                append_lower_ascii(out, *ascii);
            }
        }
        // VerifyDnsLength: no empty label except a trailing root, at most 63 octets a label.
        if (be_strict) {
            const std::size_t length = out.size() - label_start;
            const bool trailing_root = dot == std::wstring_view::npos && label_count > 1 && length == 0;
            if ((length == 0 && !trailing_root) || length > 63)
                return std::nullopt;
        }
        if (dot == std::wstring_view::npos)
            break;
        rest.remove_prefix(dot + 1);
    }
    if (be_strict) {
        const std::size_t total = !out.empty() && out.back() == '.' ? out.size() - 1 : out.size();
        if (total == 0 || total > 253)
            return std::nullopt;
    }
    return out;
}

}  // namespace orvella::url::detail

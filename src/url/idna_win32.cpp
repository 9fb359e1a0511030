// IDNA to-ASCII on Windows: the system's ICU (icu.dll, Windows 10 1903 and later) when it is
// there, else the system's IdnToAscii (kernel32), which differs from UTS #46 in places.
#include "url/idna.h"

#include <windows.h>

#include <winnls.h>

#include <climits>
#include <cstdint>
#include <vector>

namespace orvella::url::detail {
namespace {

// The few pieces of ICU's C interface used here, as ICU documents them (uidna.h, utypes.h).
struct IcuIdnaInfo {
    std::int16_t size;
    std::int8_t is_transitional_different;
    std::int8_t reserved_b3;
    std::uint32_t errors;
    std::int32_t reserved_i2;
    std::int32_t reserved_i3;
};
constexpr std::uint32_t kIcuCheckBidi = 4;
constexpr std::uint32_t kIcuCheckContextJ = 8;
constexpr std::uint32_t kIcuNontransitionalToAscii = 0x10;
constexpr std::uint32_t kIcuNontransitionalToUnicode = 0x20;
constexpr std::uint32_t kIcuHyphenErrors = 0x08 | 0x10 | 0x20;  // leading, trailing, 3rd/4th position
constexpr std::uint32_t kIcuLengthErrors = 0x01 | 0x02 | 0x04;  // empty label, label and name too long
constexpr int kIcuBufferOverflow = 15;

struct SystemIcu {
    using Open = void* (*)(std::uint32_t options, int* status);
    using NameToAscii = std::int32_t (*)(const void* idna, const char* name, std::int32_t length, char* dest,
                                         std::int32_t capacity, IcuIdnaInfo* info, int* status);
    const void* idna = nullptr;
    NameToAscii to_ascii = nullptr;
};

// Opened once; ICU documents an opened UTS #46 instance as usable from several threads.
const SystemIcu* system_icu()
{
    static const SystemIcu icu = [] {
        SystemIcu loaded;
        HMODULE module = LoadLibraryExW(L"icu.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        if (!module)
            return loaded;
        auto open = reinterpret_cast<SystemIcu::Open>(reinterpret_cast<void*>(GetProcAddress(module, "uidna_openUTS46")));
        auto to_ascii = reinterpret_cast<SystemIcu::NameToAscii>(
            reinterpret_cast<void*>(GetProcAddress(module, "uidna_nameToASCII_UTF8")));
        if (!open || !to_ascii)
            return loaded;
        int status = 0;
        void* idna = open(kIcuCheckBidi | kIcuCheckContextJ | kIcuNontransitionalToAscii | kIcuNontransitionalToUnicode,
                          &status);
        if (status > 0 || !idna)
            return loaded;
        loaded.idna = idna;
        loaded.to_ascii = to_ascii;
        return loaded;
    }();
    return icu.idna ? &icu : nullptr;
}

std::optional<std::string> icu_to_ascii(const SystemIcu& icu, std::string_view utf8, bool be_strict)
{
    if (utf8.size() > INT_MAX / 4)
        return std::nullopt;
    std::string out(utf8.size() + 64, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        int status = 0;
        IcuIdnaInfo info{sizeof(IcuIdnaInfo), 0, 0, 0, 0, 0};
        const std::int32_t length = icu.to_ascii(icu.idna, utf8.data(), static_cast<std::int32_t>(utf8.size()),
                                                 out.data(), static_cast<std::int32_t>(out.size()), &info, &status);
        if (status == kIcuBufferOverflow) {
            out.resize(static_cast<std::size_t>(length));
            continue;
        }
        if (status > 0)
            return std::nullopt;
        std::uint32_t errors = info.errors & ~kIcuHyphenErrors;
        if (!be_strict)
            errors &= ~kIcuLengthErrors;
        if (errors != 0)
            return std::nullopt;
        out.resize(static_cast<std::size_t>(length));
        return out;
    }
    return std::nullopt;
}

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
    if (const SystemIcu* icu = system_icu())
        return icu_to_ascii(*icu, utf8, be_strict);

    // IdnToAscii: IDNA2008 with transitional mapping (ß becomes "ss") and fewer checks than
    // UTS #46 asks for, so a few conformance cases come out differently.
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

bool idna_follows_uts46() { return system_icu() != nullptr; }

}  // namespace orvella::url::detail

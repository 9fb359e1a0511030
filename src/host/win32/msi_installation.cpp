// Tells the copy of orvella.exe that our MSI installed from any other copy of it.
#include "host/win32/msi_installation.h"

#include <windows.h>

#include <msi.h>

#include "platform/win32/executable_path.h"

namespace orvella::host::win32 {

namespace {

// Set by the build from the MSI's source, as "{GUID}".
constexpr wchar_t kProgramComponent[] = L"" ORVELLA_MSI_PROGRAM_COMPONENT;

// Calls a path function that answers the length it needs (with the terminator) when the buffer
// is too small, and the length it wrote (without it) otherwise; empty on failure.
template <typename Call>
std::wstring grown(Call call)
{
    std::wstring buffer(MAX_PATH, L'\0');
    for (int attempt = 0; attempt < 4; ++attempt) {
        const DWORD written = call(buffer.data(), static_cast<DWORD>(buffer.size()));
        if (written == 0)
            return {};
        if (written < buffer.size()) {
            buffer.resize(written);
            return buffer;
        }
        buffer.resize(written);
    }
    return {};
}

// Absolute, without a \\?\ prefix, long names for the parts that exist.
std::wstring normalised(std::wstring_view path)
{
    std::wstring text(path);
    if (text.rfind(LR"(\\?\UNC\)", 0) == 0)
        text = L"\\" + text.substr(7);
    else if (text.rfind(LR"(\\?\)", 0) == 0)
        text = text.substr(4);
    std::wstring full = grown([&](wchar_t* out, DWORD size) { return GetFullPathNameW(text.c_str(), size, out, nullptr); });
    if (full.empty())
        return text;
    // GetLongPathNameW fails for a path that does not exist; the full path is then the best name.
    std::wstring long_name = grown([&](wchar_t* out, DWORD size) { return GetLongPathNameW(full.c_str(), out, size); });
    return long_name.empty() ? full : long_name;
}

}  // namespace

std::optional<std::wstring> installed_key_path(std::wstring_view component_id)
{
    const std::wstring id(component_id);
    std::wstring buffer(MAX_PATH, L'\0');
    for (int attempt = 0; attempt < 4; ++attempt) {
        DWORD size = static_cast<DWORD>(buffer.size());
        const INSTALLSTATE state = MsiLocateComponentW(id.c_str(), buffer.data(), &size);
        if (state == INSTALLSTATE_MOREDATA) {
            buffer.resize(static_cast<std::size_t>(size) + 1);
            continue;
        }
        if (state != INSTALLSTATE_LOCAL)
            return std::nullopt;
        buffer.resize(size);
        return buffer;
    }
    return std::nullopt;
}

bool same_file_path(std::wstring_view a, std::wstring_view b)
{
    if (a.empty() || b.empty())
        return false;
    const std::wstring left = normalised(a);
    const std::wstring right = normalised(b);
    return CompareStringOrdinal(left.c_str(), static_cast<int>(left.size()), right.c_str(),
                                static_cast<int>(right.size()), TRUE) == CSTR_EQUAL;
}

std::optional<std::string> msi_package_type()
{
    const auto key_path = installed_key_path(kProgramComponent);
    if (!key_path || !same_file_path(*key_path, platform::win32::executable_path()))
        return std::nullopt;
    return std::string("msi");
}

}  // namespace orvella::host::win32

// IT's settings from the registry: each value of the policy key read as a DWORD or as text.
#include "app/win32/policy_registry.h"

#include <cstring>

#include "platform/win32/utf16.h"

namespace orvella::app::win32 {

namespace {

// Adds one row to `values` for each value it can use and one line to `complaints` for each it
// can't, so a bad value doesn't stop the ones after it. Both vectors are only appended to, which
// lets the caller run this once per root; `source` tells the roots apart.
void read_root(HKEY root, const std::wstring& subkey, const char* source, std::vector<config::PolicyValue>& values,
               std::vector<std::string>& complaints)
{
    HKEY key = nullptr;
    // A key that can't be opened adds neither row nor complaint. The 64-bit view keeps a 32-bit
    // build from being redirected to WOW6432Node.
    if (RegOpenKeyExW(root, subkey.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS)
        return;
    for (DWORD index = 0;; ++index) {
        wchar_t name[256];
        // RegEnumValueW overwrites both lengths with what it stored, so each pass must reset them
        // to the full buffer sizes.
        DWORD name_length = static_cast<DWORD>(std::size(name));
        DWORD type = 0;
        BYTE data[2048];
        DWORD data_size = sizeof data;
        const LSTATUS status = RegEnumValueW(key, index, name, &name_length, nullptr, &type, data, &data_size);
        if (status == ERROR_NO_MORE_ITEMS)
            break;
        const std::string value_name = platform::win32::to_utf8(std::wstring_view(name, name_length)).value_or("?");
        if (status != ERROR_SUCCESS) {
            complaints.push_back(value_name + " (" + source + "): cannot be read, " +
                                 platform::win32::system_error_text(static_cast<DWORD>(status)) + "; ignored");
            continue;
        }
        // The registry doesn't enforce a REG_DWORD's size: one that isn't four bytes falls to the
        // last branch and is reported as type 4.
        if (type == REG_DWORD && data_size == sizeof(DWORD)) {
            DWORD number = 0;
            std::memcpy(&number, data, sizeof number);
            values.push_back({value_name, static_cast<std::uint32_t>(number), source});
        } else if (type == REG_SZ || type == REG_EXPAND_SZ) {
            std::wstring_view text(reinterpret_cast<const wchar_t*>(data), data_size / sizeof(wchar_t));
            // The stored size may count a terminator: "on" with one is 6 bytes, so 3 characters,
            // trimmed to 2.
            while (!text.empty() && text.back() == L'\0')
                text.remove_suffix(1);
            values.push_back({value_name, platform::win32::to_utf8(text).value_or(""), source});
        } else {
            complaints.push_back(value_name + " (" + source + "): a registry value of type " + std::to_string(type) +
                                 ", where the settings are DWORD or string values; ignored");
        }
    }
    RegCloseKey(key);
}

}  // namespace

std::vector<config::PolicyValue> policy_registry_values(HKEY machine, HKEY user, const std::wstring& subkey,
                                                        std::vector<std::string>& complaints)
{
    std::vector<config::PolicyValue> values;
    // A name set in both roots gives two rows, the machine's first; nothing is merged here.
    read_root(machine, subkey, "HKLM", values, complaints);
    read_root(user, subkey, "HKCU", values, complaints);
    return values;
}

config::ItPolicyRead read_policy_registry()
{
    std::vector<std::string> complaints;
    const std::wstring subkey = platform::win32::to_utf16(config::kPolicyRegistryKey).value_or(L"");
    const std::vector<config::PolicyValue> values =
        policy_registry_values(HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER, subkey, complaints);
    config::ItPolicyRead read = config::parse_it_policy(values);
    // Registry complaints come first, then the parser's; the parser's must be copied before the
    // assignment below replaces them.
    complaints.insert(complaints.end(), read.complaints.begin(), read.complaints.end());
    read.complaints = std::move(complaints);
    return read;
}

}  // namespace orvella::app::win32

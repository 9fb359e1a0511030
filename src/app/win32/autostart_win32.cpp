// Start at login on Windows: reading, writing and removing the Run value.
#include "app/win32/autostart_win32.h"

#include <optional>

#include "platform/win32/utf16.h"

namespace orvella::app::win32 {

namespace {

// Reads one string value under kRunKey of the given root. A missing value and one of another type
// both give nullopt. RRF_NOEXPAND leaves text such as %ProgramFiles% as stored, so the comparison
// is with the literal text.
std::optional<std::wstring> run_value(HKEY root, const std::wstring& name)
{
    wchar_t data[1024];
    DWORD size = sizeof data;
    if (RegGetValueW(root, kRunKey, name.c_str(), RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, nullptr, data,
                     &size) != ERROR_SUCCESS)
        return std::nullopt;
    // RegGetValueW ensures that string data ends in a null, so `data` can be read as a C string.
    return std::wstring(data);
}

bool same_text(const std::wstring& a, const std::wstring& b)
{
    // TRUE ignores case, so "C:\Apps\p.exe" equals "c:\apps\P.EXE". The quotes that command() adds
    // are part of the comparison.
    return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL;
}

}  // namespace

RunKeyAutostart::RunKeyAutostart(std::wstring name, std::wstring executable, HKEY machine, HKEY user)
    : m_name(std::move(name)), m_executable(std::move(executable)), m_machine(machine), m_user(user)
{
}

Status RunKeyAutostart::enable()
{
    // Presence alone counts here; the text of the machine's value is not compared.
    if (run_value(m_machine, m_name))
        return {};  // the all-users entry starts the panel for this user too
    if (const auto mine = run_value(m_user, m_name); mine && !same_text(*mine, command()))
        return {};  // the user's own entry of that name: left as it is
    const std::wstring data = command();
    // The size is in bytes and includes the closing null: 10 characters give (10 + 1) * 2 = 22. A
    // value that already matches is simply written again.
    const LSTATUS status = RegSetKeyValueW(m_user, kRunKey, m_name.c_str(), REG_SZ, data.c_str(),
                                           static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
    if (status != ERROR_SUCCESS)
        return fail("cannot write the Run value: " + platform::win32::system_error_text(static_cast<DWORD>(status)));
    return {};
}

Result<bool> RunKeyAutostart::disable()
{
    // False means nothing was removed: there is no such value, or it starts something else. The
    // machine's value is not looked at.
    const auto mine = run_value(m_user, m_name);
    if (!mine || !same_text(*mine, command()))
        return false;
    const LSTATUS status = RegDeleteKeyValueW(m_user, kRunKey, m_name.c_str());
    if (status != ERROR_SUCCESS)
        return fail("cannot remove the Run value: " + platform::win32::system_error_text(static_cast<DWORD>(status)));
    return true;
}

}  // namespace orvella::app::win32

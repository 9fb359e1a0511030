// Start at login on Windows: the value "Orvella" under HKCU\...\CurrentVersion\Run.
#pragma once

#include <windows.h>

#include <string>

#include "app/autostart.h"

namespace orvella::app::win32 {

inline constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// The user's Run value `name` that starts `executable` ("<path>" in quotes). An all-users value of
// that name (the MSI's, under HKLM) counts as present; a user's value that names another program
// is the user's and is never changed or removed.
class RunKeyAutostart final : public Autostart {
public:
    RunKeyAutostart(std::wstring name, std::wstring executable, HKEY machine = HKEY_LOCAL_MACHINE,
                    HKEY user = HKEY_CURRENT_USER);
    Status enable() override;
    Result<bool> disable() override;

private:
    std::wstring command() const { return L"\"" + m_executable + L"\""; }
    std::wstring m_name;
    std::wstring m_executable;
    HKEY m_machine;
    HKEY m_user;
};

}  // namespace orvella::app::win32

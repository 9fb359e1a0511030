// IT's settings read from the registry (values written with RegSetValueExW, HKLM's over HKCU's)
// and start at login through the Run value, each in keys of the test's own standing in for the
// machine and the user roots.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "app/win32/autostart_win32.h"
#include "app/win32/policy_registry.h"

namespace orvella::app::win32 {
namespace {

class RegistryRoots : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_base = L"Software\\OrvellaTests\\" + std::to_wstring(GetCurrentProcessId());
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, (m_base + L"\\machine").c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                  nullptr, &m_machine, nullptr),
                  ERROR_SUCCESS);
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, (m_base + L"\\user").c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                  nullptr, &m_user, nullptr),
                  ERROR_SUCCESS);
    }
    void TearDown() override
    {
        RegCloseKey(m_machine);
        RegCloseKey(m_user);
        RegDeleteTreeW(HKEY_CURRENT_USER, m_base.c_str());
    }
    static void set_dword(HKEY root, const wchar_t* name, DWORD value)
    {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(root, L"SOFTWARE\\Policies\\Orvella", 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        EXPECT_EQ(RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value), ERROR_SUCCESS);
        RegCloseKey(key);
    }
    static void set_text(HKEY root, const wchar_t* name, const std::wstring& value, DWORD type = REG_SZ)
    {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(root, L"SOFTWARE\\Policies\\Orvella", 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        EXPECT_EQ(RegSetValueExW(key, name, 0, type, reinterpret_cast<const BYTE*>(value.c_str()),
                                 static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    }
    config::ItPolicyRead read()
    {
        std::vector<std::string> complaints;
        config::ItPolicyRead policy =
            config::parse_it_policy(policy_registry_values(m_machine, m_user, L"SOFTWARE\\Policies\\Orvella", complaints));
        policy.complaints.insert(policy.complaints.begin(), complaints.begin(), complaints.end());
        return policy;
    }
    std::wstring m_base;
    HKEY m_machine = nullptr;
    HKEY m_user = nullptr;
};

TEST_F(RegistryRoots, ReadsDwordAndStringValuesWithTheMachinesOverTheUsers)
{
    EXPECT_EQ(read().policy, config::ItPolicy{});  // no key: as built

    set_dword(m_machine, L"PasteRestoreDelayMs", 750);
    set_text(m_machine, L"Proxy", L"http://proxy.clinic.local:3128");
    set_text(m_machine, L"LogLevel", L"chatty");  // wrong: the user's value applies
    set_dword(m_user, L"PasteRestoreDelayMs", 150);
    set_text(m_user, L"LogLevel", L"debug");
    set_dword(m_user, L"StartAtLogin", 1);
    set_dword(m_user, L"RemoteRestoreBoundMs", 70000);  // out of range
    DWORD binary = 1;
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(m_user, L"SOFTWARE\\Policies\\Orvella", 0, KEY_SET_VALUE, &key), ERROR_SUCCESS);
    RegSetValueExW(key, L"Theme", 0, REG_BINARY, reinterpret_cast<const BYTE*>(&binary), sizeof binary);
    RegCloseKey(key);

    const config::ItPolicyRead policy = read();
    EXPECT_EQ(policy.policy.paste_restore_delay, std::chrono::milliseconds(750));
    EXPECT_EQ(policy.policy.proxy, (config::ProxySetting{config::ProxyMode::Url, "http://proxy.clinic.local:3128"}));
    EXPECT_EQ(policy.policy.log_level, LogLevel::Debug);
    EXPECT_EQ(policy.policy.start_at_login, true);
    EXPECT_FALSE(policy.policy.remote_restore_bound);
    std::string all;
    for (const std::string& complaint : policy.complaints)
        all += complaint + "\n";
    EXPECT_EQ(policy.complaints.size(), 3u) << all;
    EXPECT_NE(all.find("Theme (HKCU): a registry value of type 3"), std::string::npos) << all;
    EXPECT_NE(all.find("LogLevel=\"chatty\" (text, HKLM)"), std::string::npos) << all;
    EXPECT_NE(all.find("RemoteRestoreBoundMs=70000 (DWORD, HKCU)"), std::string::npos) << all;
}

std::optional<std::wstring> run_value(HKEY root)
{
    wchar_t data[512];
    DWORD size = sizeof data;
    if (RegGetValueW(root, kRunKey, L"Orvella", RRF_RT_REG_SZ, nullptr, data, &size) != ERROR_SUCCESS)
        return std::nullopt;
    return std::wstring(data);
}

TEST_F(RegistryRoots, RunValueIsMadeAndRemovedOnlyWhenItIsThePanels)
{
    const std::wstring exe = L"C:\\Program Files\\Orvella\\orvella.exe";
    RunKeyAutostart autostart(L"Orvella", exe, m_machine, m_user);

    ASSERT_TRUE(autostart.enable());
    EXPECT_EQ(run_value(m_user), L"\"" + exe + L"\"");
    ASSERT_TRUE(autostart.enable());  // again: the same value
    Result<bool> removed = autostart.disable();
    ASSERT_TRUE(removed);
    EXPECT_TRUE(removed.value());
    EXPECT_FALSE(run_value(m_user));

    // A user's own value of that name that starts something else is theirs.
    const std::wstring theirs = L"\"C:\\Tools\\orvella-wrapper.cmd\"";
    ASSERT_EQ(RegSetKeyValueW(m_user, kRunKey, L"Orvella", REG_SZ, theirs.c_str(),
                              static_cast<DWORD>((theirs.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
    ASSERT_TRUE(autostart.enable());
    removed = autostart.disable();
    ASSERT_TRUE(removed);
    EXPECT_FALSE(removed.value());
    EXPECT_EQ(run_value(m_user), theirs);
    RegDeleteKeyValueW(m_user, kRunKey, L"Orvella");

    // The all-users value (the MSI's) starts the panel already: no user value is added.
    ASSERT_EQ(RegSetKeyValueW(m_machine, kRunKey, L"Orvella", REG_SZ, L"\"x\"", 8), ERROR_SUCCESS);
    ASSERT_TRUE(autostart.enable());
    EXPECT_FALSE(run_value(m_user));
}

}  // namespace
}  // namespace orvella::app::win32

// How the Win32 backend tells the executable our MSI installed from a copy: paths of one file
// compare equal however they are spelled, other files' paths do not, and a component the
// installer does not know has no key path.
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "host/win32/msi_installation.h"
#include "platform/win32/executable_path.h"

namespace orvella::host::win32 {
namespace {

class MsiInstallationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        wchar_t temp[MAX_PATH + 1] = {};
        ASSERT_NE(GetTempPathW(MAX_PATH + 1, temp), 0u);
        m_folder = std::wstring(temp) + L"Orvella installed folder " + std::to_wstring(GetCurrentProcessId());
        ASSERT_TRUE(CreateDirectoryW(m_folder.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
        m_file = m_folder + L"\\orvella.exe";
        std::ofstream(m_file.c_str()) << "not a program";
        m_other_folder = m_folder + L" copy";
        ASSERT_TRUE(CreateDirectoryW(m_other_folder.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
        std::ofstream((m_other_folder + L"\\orvella.exe").c_str()) << "not a program";
    }
    void TearDown() override
    {
        DeleteFileW(m_file.c_str());
        DeleteFileW((m_other_folder + L"\\orvella.exe").c_str());
        RemoveDirectoryW(m_folder.c_str());
        RemoveDirectoryW(m_other_folder.c_str());
    }

    std::wstring m_folder;
    std::wstring m_file;
    std::wstring m_other_folder;
};

std::wstring upper(std::wstring text)
{
    CharUpperBuffW(text.data(), static_cast<DWORD>(text.size()));
    return text;
}

TEST_F(MsiInstallationTest, OneFileByAnySpellingAndNoOtherFile)
{
    wchar_t short_name[MAX_PATH + 1] = {};
    ASSERT_NE(GetShortPathNameW(m_file.c_str(), short_name, MAX_PATH + 1), 0u);
    ASSERT_NE(std::wstring(short_name), m_file) << "the folder has no 8.3 name to test with";
    std::wstring slashes = m_file;
    for (wchar_t& c : slashes)
        c = c == L'\\' ? L'/' : c;
    const std::wstring dotted = m_other_folder + L"\\..\\" + m_folder.substr(m_folder.rfind(L'\\') + 1) + L"\\.\\orvella.exe";

    struct Case {
        const char* what;
        std::wstring path;
        bool same;
    };
    const std::vector<Case> cases = {
        {"itself", m_file, true},
        {"other case", upper(m_file), true},
        {"8.3 short name", short_name, true},
        {"\\\\?\\ prefix", L"\\\\?\\" + m_file, true},
        {"forward slashes", slashes, true},
        {". and .. segments", dotted, true},
        {"the copy's folder", m_other_folder + L"\\orvella.exe", false},
        {"a longer name", m_file + L".bak", false},
        {"empty", L"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(same_file_path(c.path, m_file), c.same) << c.what;
        EXPECT_EQ(same_file_path(m_file, c.path), c.same) << c.what << " (the other way round)";
    }
}

TEST(MsiInstallation, RunningExecutableAndAnUnknownComponent)
{
    const std::wstring self = platform::win32::executable_path();
    ASSERT_FALSE(self.empty());
    EXPECT_NE(GetFileAttributesW(self.c_str()), INVALID_FILE_ATTRIBUTES);
    // No installation here: neither a made-up component nor ours has a key path on this prefix.
    EXPECT_EQ(installed_key_path(L"{6A1F7D1E-2B7C-4C1B-9E1D-0F5C2B7A9E11}"), std::nullopt);
    EXPECT_EQ(installed_key_path(L"not a GUID"), std::nullopt);
    EXPECT_EQ(msi_package_type(), std::nullopt);
}

}  // namespace
}  // namespace orvella::host::win32

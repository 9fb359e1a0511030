// The Windows executable under Wine: its resources (version, icons, manifest), the start-up
// worker thread, and the whole program started as the user starts it.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/win32/win32_worker_thread.h"
#include "wine/support/page_script.h"
#include "wine/support/staged_panel.h"
#include "config/app_config.h"
#include "config/build_settings.h"
#include "host/win32/win32_window.h"
#include "platform/win32/utf16.h"
#include "wine/support/wine_support.h"

namespace orvella {
namespace {

using namespace std::chrono_literals;
using wine_test::pump_for;
using wine_test::pump_until;

const std::wstring kExe = L"Z:" ORVELLA_EXE_W;

std::vector<std::uint8_t> file_bytes(const std::string& unix_path)
{
    std::ifstream file(std::filesystem::path(wine_test::windows_path(unix_path)), std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::vector<std::uint8_t> resource_bytes(HMODULE module, const wchar_t* name, const wchar_t* type)
{
    HRSRC found = FindResourceW(module, name, type);
    if (!found)
        return {};
    HGLOBAL loaded = LoadResource(module, found);
    const auto* begin = static_cast<const std::uint8_t*>(LockResource(loaded));
    return begin ? std::vector<std::uint8_t>(begin, begin + SizeofResource(module, found)) : std::vector<std::uint8_t>();
}

class Resources : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_module = LoadLibraryExW(kExe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
        ASSERT_TRUE(m_module) << "cannot load the executable's resources";
    }
    void TearDown() override
    {
        if (m_module)
            FreeLibrary(m_module);
    }
    HMODULE m_module = nullptr;
};

// The string table's keys and values, read from the raw version block (VerQueryValue can only
// look up names one knows; "exactly these entries" needs the whole table).
std::map<std::wstring, std::wstring> string_table(const std::vector<std::uint8_t>& block, const std::wstring& table)
{
    std::map<std::wstring, std::wstring> out;
    struct Node {
        std::size_t begin, end, value, children;
        std::wstring key;
        WORD value_length, type;
    };
    auto read_node = [&](std::size_t at) {
        Node node{};
        WORD length = 0;
        std::memcpy(&length, &block[at], 2);
        std::memcpy(&node.value_length, &block[at + 2], 2);
        std::memcpy(&node.type, &block[at + 4], 2);
        node.begin = at;
        node.end = at + length;
        std::size_t cursor = at + 6;
        for (wchar_t c; std::memcpy(&c, &block[cursor], 2), cursor += 2, c != 0;)
            node.key += c;
        cursor = (cursor + 3) & ~std::size_t(3);
        node.value = cursor;
        cursor += node.type == 1 ? node.value_length * 2u : node.value_length;
        node.children = (cursor + 3) & ~std::size_t(3);
        return node;
    };
    auto children = [&](const Node& parent) {
        std::vector<Node> nodes;
        for (std::size_t at = parent.children; at + 6 <= parent.end; at = (read_node(at).end + 3) & ~std::size_t(3))
            nodes.push_back(read_node(at));
        return nodes;
    };
    const Node root = read_node(0);
    for (const Node& file_info : children(root)) {
        if (file_info.key != L"StringFileInfo")
            continue;
        for (const Node& tables : children(file_info)) {
            if (tables.key != table)
                continue;
            for (const Node& entry : children(tables)) {
                std::wstring value(reinterpret_cast<const wchar_t*>(&block[entry.value]), entry.value_length);
                while (!value.empty() && value.back() == L'\0')
                    value.pop_back();
                out[entry.key] = value;
            }
        }
    }
    return out;
}

TEST_F(Resources, VersionInformation)
{
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(kExe.c_str(), &ignored);
    ASSERT_GT(size, 0u);
    std::vector<std::uint8_t> block(size);
    ASSERT_TRUE(GetFileVersionInfoW(kExe.c_str(), 0, size, block.data()));

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00000002u);  // 0.2
    EXPECT_EQ(fixed->dwFileVersionLS, 0x00000000u);  // .0.0
    EXPECT_EQ(fixed->dwProductVersionMS, 0x00000002u);
    EXPECT_EQ(fixed->dwProductVersionLS, 0x00000000u);
    EXPECT_EQ(fixed->dwFileFlags & fixed->dwFileFlagsMask, 0u);
    EXPECT_EQ(fixed->dwFileOS, static_cast<DWORD>(VOS_NT_WINDOWS32));
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));

    WORD* translation = nullptr;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation), &length));
    ASSERT_EQ(length, 4u);
    EXPECT_EQ(translation[0], 0x0000);
    EXPECT_EQ(translation[1], 0x04b0);

    const std::map<std::wstring, std::wstring> expected{
        {L"CompanyName", platform::win32::to_utf16(config::build::kMaker).value()},
        {L"FileDescription", L"Orvella"},
        {L"FileVersion", L"0.2.0"},
        {L"ProductName", L"Orvella"},
        {L"ProductVersion", L"0.2.0"},
    };
    EXPECT_EQ(string_table(block, L"000004b0"), expected);
}

TEST_F(Resources, IconGroupHoldsTheSixPngImagesInOrder)
{
    const std::vector<std::uint8_t> group = resource_bytes(m_module, MAKEINTRESOURCEW(32512), RT_GROUP_ICON);
    ASSERT_GE(group.size(), 6u);
    WORD count = 0;
    std::memcpy(&count, &group[4], 2);
    ASSERT_EQ(count, 6);
    ASSERT_EQ(group.size(), 6u + 6u * 14u);
    const int sizes[] = {32, 16, 24, 48, 64, 256};
    for (int i = 0; i < 6; ++i) {
        const std::uint8_t* entry = &group[6 + i * 14];
        EXPECT_EQ(entry[0] == 0 ? 256 : entry[0], sizes[i]) << "image " << i + 1;
        WORD bits = 0;
        WORD id = 0;
        std::memcpy(&bits, entry + 6, 2);
        std::memcpy(&id, entry + 12, 2);
        EXPECT_EQ(bits, 32);
        EXPECT_EQ(id, i + 1);
        // The PNG is stored unchanged.
        const auto image = resource_bytes(m_module, MAKEINTRESOURCEW(id), RT_ICON);
        const auto png = file_bytes(std::string(ORVELLA_SOURCE_DIR) + "/resources/icons/icon-" + std::to_string(sizes[i]) + ".png");
        ASSERT_FALSE(png.empty());
        EXPECT_EQ(image, png) << "image " << i + 1;
    }
}

TEST_F(Resources, ManifestDeclaresCommonControls6AndPerMonitorV2Awareness)
{
    const auto bytes = resource_bytes(m_module, MAKEINTRESOURCEW(1), RT_MANIFEST);
    const std::string manifest(bytes.begin(), bytes.end());
    for (const char* part : {"name=\"Microsoft.Windows.Common-Controls\"", "version=\"6.0.0.0\"", "type=\"win32\"",
                             "processorArchitecture=\"*\"", "publicKeyToken=\"6595b64144ccf1df\"", "language=\"*\"",
                             // Per-monitor v2 where Windows knows it, per-monitor before that.
                             "<application xmlns=\"urn:schemas-microsoft-com:asm.v3\">",
                             "<dpiAwareness xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">PerMonitorV2</dpiAwareness>",
                             "<dpiAware xmlns=\"http://schemas.microsoft.com/SMI/2005/WindowsSettings\">true/pm</dpiAware>"})
        EXPECT_NE(manifest.find(part), std::string::npos) << part;
    for (const char* absent : {"requestedExecutionLevel", "trustInfo", "compatibility", "gdiScaling"})
        EXPECT_EQ(manifest.find(absent), std::string::npos) << absent;
    EXPECT_EQ(manifest.find("<dpiAwareness"), manifest.rfind("<dpiAwareness")) << "one awareness list";
    EXPECT_EQ(manifest.find("<dependency>"), manifest.rfind("<dependency>")) << "one dependency";

    int manifests = 0;
    EnumResourceNamesW(
        m_module, RT_MANIFEST,
        [](HMODULE, LPCWSTR, LPWSTR, LONG_PTR count) noexcept -> BOOL {
            ++*reinterpret_cast<int*>(count);
            return TRUE;
        },
        reinterpret_cast<LONG_PTR>(&manifests));
    EXPECT_EQ(manifests, 1);
}

// 32 x 32 BGRA pixels of an icon, rows top to bottom.
std::vector<std::uint8_t> icon_pixels(HICON icon)
{
    ICONINFO info{};
    if (!GetIconInfo(icon, &info))
        return {};
    BITMAPINFO format{};
    format.bmiHeader.biSize = sizeof format.bmiHeader;
    format.bmiHeader.biWidth = 32;
    format.bmiHeader.biHeight = -32;
    format.bmiHeader.biPlanes = 1;
    format.bmiHeader.biBitCount = 32;
    format.bmiHeader.biCompression = BI_RGB;
    std::vector<std::uint8_t> pixels(32 * 32 * 4);
    HDC screen = GetDC(nullptr);
    const int rows = GetDIBits(screen, info.hbmColor, 0, 32, pixels.data(), &format, DIB_RGB_COLORS);
    ReleaseDC(nullptr, screen);
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    return rows == 32 ? pixels : std::vector<std::uint8_t>();
}

TEST_F(Resources, DefaultWindowIconIsThe32PixelImage)
{
    auto image = resource_bytes(m_module, MAKEINTRESOURCEW(1), RT_ICON);
    ASSERT_FALSE(image.empty());
    HICON from_resource = CreateIconFromResourceEx(image.data(), static_cast<DWORD>(image.size()), TRUE, 0x00030000, 32,
                                                   32, LR_DEFAULTCOLOR);
    ASSERT_TRUE(from_resource);
    const config::AppConfig config = config::make_app_config();
    HICON window_icon = host::win32::icon_from_rgba(config.default_window_icon);
    ASSERT_TRUE(window_icon);

    const auto decoded = icon_pixels(from_resource);
    const auto shown = icon_pixels(window_icon);
    ASSERT_EQ(decoded.size(), 4096u);
    ASSERT_EQ(config.default_window_icon.pixels.size(), 4096u);
    std::vector<std::uint8_t> rgba(4096);
    for (std::size_t i = 0; i < 1024; ++i) {
        rgba[i * 4 + 0] = decoded[i * 4 + 2];
        rgba[i * 4 + 1] = decoded[i * 4 + 1];
        rgba[i * 4 + 2] = decoded[i * 4 + 0];
        rgba[i * 4 + 3] = decoded[i * 4 + 3];
    }
    EXPECT_EQ(rgba, config.default_window_icon.pixels) << "the record's icon is the resource's 32-pixel image";
    EXPECT_EQ(shown, decoded) << "the window gets exactly that image";
    DestroyIcon(from_resource);
    DestroyIcon(window_icon);
}

TEST(StartupThread, RunsTheBodyOnAReserved8MiBStackAndJoins)
{
    auto thread = app::make_win32_worker_thread();
    DWORD body_thread = 0;
    ULONG_PTR low = 0;
    ULONG_PTR high = 0;
    Status joined = thread->run_and_join(app::kStartupStackBytes, [&] {
        body_thread = GetCurrentThreadId();
        GetCurrentThreadStackLimits(&low, &high);
    });
    ASSERT_TRUE(joined) << joined.error();
    EXPECT_NE(body_thread, 0u);
    EXPECT_NE(body_thread, GetCurrentThreadId());
    EXPECT_EQ(high - low, 8u * 1024u * 1024u);
}

TEST(StartupThreadDeathTest, AThrowingBodyEndsTheProcessWith101)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            auto thread = app::make_win32_worker_thread();
            (void)thread->run_and_join(app::kStartupStackBytes, [] { throw std::bad_alloc(); });
        },
        ::testing::ExitedWithCode(101), "the generated start-up context failed during its creation");
}

// The program as the user starts it: the panel appears, keeps itself on the screen through a
// minimize (so the setup step ran), and the process ends with the loop's exit code.
TEST(Executable, ShowsThePanelInterceptsMinimizeAndExitsWithTheLoopsCode)
{
    const wine_test::PanelOptions nothing_to_play;
    wine_test::StagedPanel process(nothing_to_play);
    ASSERT_TRUE(process.started());
    HWND panel = nullptr;
    ASSERT_TRUE(pump_until(
        [&] {
            panel = FindWindowW(L"OrvellaWindow", L"Orvella");
            DWORD owner = 0;
            GetWindowThreadProcessId(panel, &owner);
            return panel && owner == process.id() && IsWindowVisible(panel);
        },
        20s));
    // The setup step runs once the web view has navigated; the panel's thread handles our
    // messages only after that.
    ASSERT_TRUE(pump_until([&] { return process.find("Navigate ") >= 0; }, 20s));
    const LONG_PTR extended = GetWindowLongPtrW(panel, GWL_EXSTYLE);
    EXPECT_TRUE(extended & WS_EX_TOPMOST);
    EXPECT_TRUE(extended & WS_EX_APPWINDOW);
    RECT client{};
    GetClientRect(panel, &client);
    const SIZE expected = host::win32::physical_size(340, 560, GetDpiForWindow(panel));
    EXPECT_EQ(client.right, expected.cx);
    EXPECT_EQ(client.bottom, expected.cy);

    EXPECT_EQ(SendMessageW(panel, WM_SYSCOMMAND, SC_MINIMIZE, 0), 0);
    pump_for(300ms);
    EXPECT_FALSE(IsIconic(panel)) << "the panel subclass must be installed by the setup step";
    EXPECT_TRUE(IsWindowVisible(panel));

    PostMessageW(panel, WM_CLOSE, 0, 0);
    const auto code = process.wait_exit(10s);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0u);
    // Closed the way a user closes it, nothing reached the web view's objects after their end.
    EXPECT_EQ(wine_test::fault_lines(process.log()), std::vector<std::string>{});
}

}  // namespace
}  // namespace orvella

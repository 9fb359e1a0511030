// The panel's remembered place through the real orvella.exe under Wine: a move is saved and the
// next start opens there, a saved place that is off every screen is pulled into the work area, and
// an unreadable file leaves the place to the system, as at the very first start.
#include <gtest/gtest.h>

#include <shlobj.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <vector>

#include "host/window_placement.h"
#include "wine/support/page_script.h"
#include "wine/support/staged_panel.h"
#include "wine/support/wine_support.h"

namespace orvella {
namespace {

using namespace std::chrono_literals;
using wine_test::call;
using wine_test::message;
using wine_test::PanelOptions;
using wine_test::StagedPanel;

constexpr const char* kPanel = "https://app.orvella.pl/desktop/panel";

std::filesystem::path place_file()
{
    PWSTR base = nullptr;
    std::filesystem::path file;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_DEFAULT, nullptr, &base)) && base != nullptr)
        file = std::filesystem::path(base) / L"pl.orvella.desktop" / std::string(host::placement::kFileName);
    CoTaskMemFree(base);
    return file;
}

// The shown panel window of the process.
HWND panel_window(DWORD process)
{
    struct Search {
        DWORD process;
        HWND found;
    } search{process, nullptr};
    EnumWindows(
        [](HWND window, LPARAM data) -> BOOL {
            auto* s = reinterpret_cast<Search*>(data);
            wchar_t name[64] = {};
            DWORD owner = 0;
            GetWindowThreadProcessId(window, &owner);
            if (owner == s->process && GetClassNameW(window, name, 64) > 0 && std::wstring(name) == L"OrvellaWindow"
                && IsWindowVisible(window))
                s->found = window;
            return s->found == nullptr;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// Runs a panel until its window shows; returns the window's rectangle, then lets it close.
RECT opened_at()
{
    PanelOptions options;
    options.script = {"await done", "close"};
    StagedPanel panel(options);
    EXPECT_TRUE(panel.started());
    HWND window = nullptr;
    EXPECT_TRUE(wine_test::pump_until([&] { return (window = panel_window(panel.id())) != nullptr; }, 30s));
    wine_test::pump_for(300ms);
    RECT rect{};
    GetWindowRect(window, &rect);
    std::ofstream((panel.folder() + L"\\done").c_str()) << "go";
    EXPECT_EQ(panel.wait_exit(30s), std::optional<DWORD>(0u));
    return rect;
}

TEST(Placement, AMoveIsRememberedAndAPlaceOffEveryScreenIsPulledIntoTheWorkArea)
{
    const std::filesystem::path file = place_file();
    ASSERT_FALSE(file.empty());
    std::filesystem::remove(file);
    const RECT first = opened_at();  // where the system puts it
    std::filesystem::remove(file);

    // The page moves it; the next start opens there.
    {
        PanelOptions options;
        options.script = {message(kPanel, 1, call("window.set_position", {{"x", 300}, {"y", 200}})), "wait 1200", "close"};
        StagedPanel panel(options);
        ASSERT_TRUE(panel.started());
        EXPECT_EQ(panel.wait_exit(60s), std::optional<DWORD>(0u)) << panel.standard_error();
    }
    ASSERT_TRUE(host::placement::load(file)) << "nothing saved at " << file.string();
    const RECT again = opened_at();
    EXPECT_EQ(again.left, 300);
    EXPECT_EQ(again.top, 200);

    // Saved on a monitor that is gone, far right of every screen.
    {
        std::ofstream out(file, std::ios::trunc);
        out << "monitor=gone\nmonitor_x=9000\nmonitor_y=0\nmonitor_width=800\nmonitor_height=600\n"
               "offset_x=100\noffset_y=5000\n";
    }
    MONITORINFO primary{};
    primary.cbSize = sizeof primary;
    ASSERT_TRUE(GetMonitorInfoW(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &primary));
    const RECT pulled = opened_at();
    const RECT& work = primary.rcWork;
    EXPECT_EQ(pulled.right, work.right) << "pulled to the nearest edge";
    EXPECT_EQ(pulled.bottom, work.bottom);
    EXPECT_GE(pulled.left, work.left);
    EXPECT_GE(pulled.top, work.top);

    // Unreadable: the system's place again, and the program starts.
    {
        std::ofstream out(file, std::ios::trunc);
        out << "monitor_x=\x01\x02";
    }
    const RECT system = opened_at();
    EXPECT_EQ(system.left, first.left);
    EXPECT_EQ(system.top, first.top);
    std::filesystem::remove(file);
}

}  // namespace
}  // namespace orvella

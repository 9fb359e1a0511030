// One panel per session through the real orvella.exe under Wine: a second start brings the first
// forward (its page gets panel://rozwin-z-pigulki) and ends with 0 before it loads any web view,
// two starts at once leave one panel, and a panel that was killed leaves no claim behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <vector>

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

PanelOptions playing(std::vector<std::string> script)
{
    PanelOptions options;
    options.script = std::move(script);
    return options;
}

// The shown panel windows (the host's window class) of these processes.
std::vector<HWND> panel_windows(std::set<DWORD> processes)
{
    struct Search {
        std::set<DWORD> processes;
        std::vector<HWND> found;
    } search{std::move(processes), {}};
    EnumWindows(
        [](HWND window, LPARAM data) -> BOOL {
            auto* s = reinterpret_cast<Search*>(data);
            wchar_t name[64] = {};
            DWORD process = 0;
            GetWindowThreadProcessId(window, &process);
            if (GetClassNameW(window, name, 64) > 0 && std::wstring(name) == L"OrvellaWindow"
                && s->processes.count(process) != 0 && IsWindowVisible(window))
                s->found.push_back(window);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

void release(const StagedPanel& panel, const char* file)
{
    std::ofstream((panel.folder() + L"\\" + std::wstring(file, file + std::strlen(file))).c_str()) << "go";
}

bool has_panel(const StagedPanel& panel)
{
    return wine_test::pump_until([&] { return !panel_windows({panel.id()}).empty(); }, 20s);
}

TEST(SingleInstance, ASecondStartBringsTheFirstForwardWithTheExpandEventAndEndsWithZero)
{
    StagedPanel first(playing({
        message(kPanel, 1, call("event.listen", {{"event", "panel://rozwin-z-pigulki"}, {"handler", 7}})),
        "await forwarded",
        "close",
    }));
    ASSERT_TRUE(first.started());
    ASSERT_TRUE(wine_test::pump_until([&] { return first.find("PostWebMessageAsJson ") >= 0; }, 30s))
        << ::testing::PrintToString(first.log());
    ASSERT_TRUE(has_panel(first));

    // Another program has the foreground when the user starts the panel again.
    HWND other = wine_test::create_plain_window(L"other program");
    ASSERT_TRUE(wine_test::make_foreground(other));

    StagedPanel second(playing({"close"}));
    ASSERT_TRUE(second.started());
    const auto code = second.wait_exit(30s);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0u) << second.standard_error();
    EXPECT_TRUE(second.log().empty()) << "the second start loaded the web view: " << ::testing::PrintToString(second.log());

    const auto forward_is_first = [&] {
        DWORD owner = 0;
        GetWindowThreadProcessId(GetForegroundWindow(), &owner);
        return owner == first.id();
    };
    EXPECT_TRUE(wine_test::pump_until(forward_is_first, 10s)) << "the first panel did not come to the foreground";
    release(first, "forwarded");
    const auto ended = first.wait_exit(30s);
    ASSERT_TRUE(ended.has_value());
    EXPECT_EQ(*ended, 0u) << first.standard_error();
    const auto log = first.log();
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [](const std::string& line) {
                                return line.rfind("ExecuteScript ", 0) == 0
                                       && line.find("\"panel://rozwin-z-pigulki\",[7],()=>(null)") != std::string::npos;
                            }),
              1)
        << ::testing::PrintToString(log);
    DestroyWindow(other);
}

TEST(SingleInstance, TwoStartsWithin50MillisecondsLeaveOnePanel)
{
    StagedPanel a(playing({"await done", "close"}));
    Sleep(30);
    StagedPanel b(playing({"await done", "close"}));
    ASSERT_TRUE(a.started() && b.started());

    StagedPanel* ended = nullptr;
    std::optional<DWORD> code;
    ASSERT_TRUE(wine_test::pump_until(
        [&] {
            for (StagedPanel* p : {&a, &b}) {
                if ((code = p->wait_exit(10ms))) {
                    ended = p;
                    return true;
                }
            }
            return false;
        },
        30s));
    StagedPanel& survivor = ended == &a ? b : a;
    EXPECT_EQ(*code, 0u) << ended->standard_error();
    EXPECT_TRUE(ended->log().empty()) << ::testing::PrintToString(ended->log());
    ASSERT_TRUE(has_panel(survivor));
    wine_test::pump_for(1000ms);
    EXPECT_EQ(panel_windows({a.id(), b.id()}).size(), 1u);
    EXPECT_FALSE(survivor.wait_exit(10ms).has_value());

    release(survivor, "done");
    const auto survivor_code = survivor.wait_exit(30s);
    ASSERT_TRUE(survivor_code.has_value());
    EXPECT_EQ(*survivor_code, 0u);
}

TEST(SingleInstance, AStartAfterThePanelWasKilledRunsAsThePanel)
{
    StagedPanel killed(playing({"await never", "close"}));
    ASSERT_TRUE(killed.started());
    ASSERT_TRUE(has_panel(killed));
    HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, killed.id());
    ASSERT_NE(process, nullptr);
    ASSERT_TRUE(TerminateProcess(process, 9));
    ASSERT_EQ(WaitForSingleObject(process, 10000), WAIT_OBJECT_0);
    CloseHandle(process);

    StagedPanel next(playing({"await done", "close"}));
    ASSERT_TRUE(next.started());
    ASSERT_TRUE(has_panel(next)) << next.standard_error();
    EXPECT_FALSE(next.wait_exit(10ms).has_value());
    release(next, "done");
    const auto code = next.wait_exit(30s);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0u);
}

}  // namespace
}  // namespace orvella

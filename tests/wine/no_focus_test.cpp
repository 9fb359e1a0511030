// No-focus mode through the real orvella.exe: a real click into the web view's window, then the
// page's paste, with another program's text field as the target.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/win32/foreground_guard.h"
#include "platform/win32/utf16.h"
#include "wine/support/staged_panel.h"
#include "wine/support/wine_support.h"

namespace orvella {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using wine_test::pump_for;
using wine_test::pump_until;

constexpr const char* kPanel = "https://app.orvella.pl/desktop/panel";

std::string page_call(int id, const std::string& command, const json& args)
{
    return "message " + std::string(kPanel) + " " + std::to_string(id) + "\\n"
           + json{{"cmd", command}, {"args", args}}.dump();
}

// The reply the backend posted for a call id, once it is in the stand-in's log.
std::optional<json> reply(const wine_test::StagedPanel& panel, const std::string& id)
{
    const std::string prefix = "PostWebMessageAsJson ";
    for (const std::string& line : panel.log()) {
        if (line.rfind(prefix, 0) != 0)
            continue;
        const std::string text = json::parse(line.substr(prefix.size())).get<std::string>();
        const std::size_t nl = text.find('\n');
        if (text.substr(0, nl) == id)
            return json::parse(text.substr(nl + 1));
    }
    return std::nullopt;
}

// Whether a line starting with `line` follows the first line starting with `mark`.
bool logged_after(const wine_test::StagedPanel& panel, const std::string& line, const std::string& mark)
{
    const auto lines = panel.log();
    const long from = panel.find(mark);
    for (std::size_t i = from < 0 ? lines.size() : static_cast<std::size_t>(from); i < lines.size(); ++i)
        if (lines[i].rfind(line, 0) == 0)
            return true;
    return false;
}

// What the web view's window did with the focus, for failure messages.
std::string focus_lines(const wine_test::StagedPanel& panel)
{
    std::string out;
    for (const std::string& line : panel.log())
        if (line.rfind("webview-window", 0) == 0 || line.rfind("Controller.MoveFocus", 0) == 0)
            out += line + "\n";
    return out;
}

std::wstring window_text(HWND window)
{
    std::wstring text(4096, L'\0');
    const LRESULT length = SendMessageW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()));
    text.resize(static_cast<std::size_t>(length));
    return text;
}

// The panel's own top-level window, once it is on the screen.
HWND find_panel(DWORD process)
{
    HWND found = nullptr;
    pump_until(
        [&] {
            for (HWND window = FindWindowW(L"OrvellaWindow", nullptr); window;
                 window = FindWindowExW(nullptr, window, L"OrvellaWindow", nullptr)) {
                DWORD owner = 0;
                GetWindowThreadProcessId(window, &owner);
                if (owner == process && IsWindowVisible(window)) {
                    found = window;
                    return true;
                }
            }
            return false;
        },
        20s);
    return found;
}

// A left click as the X server delivers it, into the middle of the window's client area (the
// web view fills it).
bool click_into(HWND window)
{
    RECT client{};
    GetClientRect(window, &client);
    POINT middle{client.right / 2, client.bottom / 2};
    ClientToScreen(window, &middle);
    return wine_test::run_unix("xdotool mousemove " + std::to_string(middle.x) + " " + std::to_string(middle.y)
                               + " click 1")
        .has_value();
}

void touch(const std::wstring& path) { std::ofstream(path.c_str()).put('\n'); }

struct Case {
    const char* name;
    bool no_focus;
    bool close_target;  // the target program ends before the click
    json expected;      // the paste's reply
};

TEST(NoFocus, ClickIntoTheWebViewThenPaste)
{
    const json pasted = {{"ok", true}, {"value", nullptr}};
    const json no_target = {{"ok", false}, {"error", "BRAK_CELU"}};
    const Case cases[] = {
        {"no-focus on: the target stays (or is again) in front and gets the text", true, false, pasted},
        {"no-focus on, the target closed meanwhile: nothing to paste into", true, true, no_target},
        {"no-focus off: the panel in front is no target", false, false, no_target},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::wstring title = L"Orvella no-focus target " + std::to_wstring(++round);
        wine_test::FixtureProcess target(L"edit \"" + title + L"\"");
        ASSERT_TRUE(target.wait_ready(10s));
        HWND target_window = FindWindowW(L"OrvellaFixture", title.c_str());
        ASSERT_TRUE(target_window);
        HWND edit = FindWindowExW(target_window, nullptr, L"EDIT", nullptr);

        const std::string text = "Zalecenia: odpoczynek, nawodnienie " + std::to_string(round);
        wine_test::PanelOptions options;
        options.script = {
            "await ready",
            page_call(1, "ustaw_bez_fokusa", {{"enabled", c.no_focus}}),
            "mark mode set",
            "await clicked",
            page_call(2, "wklej_tekst", {{"text", text}}),
            "await checked",
            "close",
        };
        wine_test::StagedPanel panel(options);
        ASSERT_TRUE(panel.started());
        HWND panel_window = find_panel(panel.id());
        ASSERT_TRUE(panel_window) << panel.standard_error() << ::testing::PrintToString(panel.log());
        ASSERT_TRUE(pump_until([&] { return panel.find("Navigate ") >= 0; }, 20s));

        // The doctor works in the target (the panel took the foreground at start); the page then
        // switches the mode.
        ASSERT_TRUE(wine_test::make_foreground(target_window));
        pump_for(3 * platform::win32::kPollInterval);
        touch(panel.folder() + L"\\ready");
        ASSERT_TRUE(pump_until([&] { return reply(panel, "1").has_value(); }, 10s));
        if (c.no_focus) {
            EXPECT_EQ(GetForegroundWindow(), target_window);
        } else {
            // Switching no-focus off brings the panel forward, and the keyboard into the page.
            EXPECT_TRUE(pump_until([&] { return GetForegroundWindow() == panel_window; }, 3s));
            EXPECT_TRUE(logged_after(panel, "Controller.MoveFocus 0", "await ready done"));
            ASSERT_TRUE(wine_test::make_foreground(target_window));  // and the doctor goes back
        }
        pump_for(3 * platform::win32::kPollInterval);  // a person's pause before the next click
        if (c.close_target) {
            PostMessageW(target_window, WM_CLOSE, 0, 0);
            ASSERT_EQ(target.wait_exit(10s), 0u);
        }
        ASSERT_TRUE(click_into(panel_window));
        ASSERT_TRUE(pump_until([&] { return panel.find("webview-window click") >= 0; }, 5s))
            << "the click never reached the web view's window";
        touch(panel.folder() + L"\\clicked");

        ASSERT_TRUE(pump_until([&] { return reply(panel, "2").has_value(); }, 10s));
        EXPECT_EQ(*reply(panel, "2"), c.expected) << focus_lines(panel);
        if (c.expected == pasted) {
            const std::wstring expected = platform::win32::to_utf16(text).value();
            EXPECT_TRUE(pump_until([&] { return window_text(edit) == expected; }, 3s))
                << "the target's field holds \"" << platform::win32::to_utf8(window_text(edit)).value_or("?") << "\"";
            EXPECT_EQ(GetForegroundWindow(), target_window);
        } else if (!c.close_target) {
            pump_for(300ms);
            EXPECT_EQ(window_text(edit), L"") << "no keys may reach the program behind the panel";
        }

        touch(panel.folder() + L"\\checked");
        const auto code = panel.wait_exit(20s);
        ASSERT_TRUE(code.has_value());
        EXPECT_EQ(*code, 0u) << panel.standard_error();
    }
}

}  // namespace
}  // namespace orvella

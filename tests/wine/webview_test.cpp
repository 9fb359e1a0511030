// The WebView2 backend through the real orvella.exe and its start-up, against the stand-in
// runtime: creation and settings, the page bridge, events, the microphone rule, local content,
// new windows, crashed renderers, bounds, and the start-up failures.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>

#include "host/win32/win32_window.h"
#include "wine/support/page_script.h"
#include "wine/support/staged_panel.h"
#include "wine/support/wine_support.h"

namespace orvella {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using wine_test::PanelOptions;
using wine_test::StagedPanel;

constexpr const char* kPanel = "https://app.orvella.pl/desktop/panel";
constexpr const char* kAcl = "Command app.name not allowed by ACL";

using wine_test::call;
using wine_test::err;
using wine_test::message;
using wine_test::ok;

// The replies the backend posted, by id: {"ok":...,"value"|"error":...}.
std::map<std::string, json> replies(const StagedPanel& panel, const std::string& prefix = "PostWebMessageAsJson ")
{
    return wine_test::replies(panel.log(), prefix);
}

PanelOptions playing(std::vector<std::string> script, std::string mode = "", bool with_loader = true)
{
    PanelOptions options;
    options.script = std::move(script);
    options.mode = std::move(mode);
    options.with_loader = with_loader;
    return options;
}

// Runs the panel to the end of the script (which closes it) and expects the loop's exit code 0.
void run_to_end(StagedPanel& panel)
{
    ASSERT_TRUE(panel.started());
    const auto code = panel.wait_exit(60s);
    ASSERT_TRUE(code.has_value()) << "the panel did not end; log so far:\n" << ::testing::PrintToString(panel.log());
    EXPECT_EQ(*code, 0u) << panel.standard_error();
    EXPECT_EQ(wine_test::fault_lines(panel.log()), std::vector<std::string>{});
}

TEST(WebView, CreationSequenceAndReleaseSettings)
{
    StagedPanel panel(playing({"client-size", "close"}));
    run_to_end(panel);
    const auto log = panel.log();

    const long environment = panel.find("CreateCoreWebView2EnvironmentWithOptions ");
    ASSERT_GE(environment, 0);
    const std::string& created = log[static_cast<std::size_t>(environment)];
    EXPECT_NE(created.find("browser=(null)"), std::string::npos) << created;
    EXPECT_NE(created.find("\\AppData\\Local\\pl.orvella.desktop "), std::string::npos) << created;
    // The SDK's target version, and the local scheme with an authority: a tuple origin
    // (orvella://localhost), a secure context, allowed origins that count.
    EXPECT_NE(created.find(std::string("args=\"\" target=") + ORVELLA_WEBVIEW2_TARGET_VERSION
                           + " schemes=orvella(secure=1,authority=1,origins=orvella://localhost)"),
              std::string::npos)
        << created;
    EXPECT_NE(created.find("apartment=sta"), std::string::npos) << created;

    const long controller = panel.find("CreateCoreWebView2Controller parent=1");
    const long script = panel.find("AddScriptToExecuteOnDocumentCreated navigated=0 interface=1 transport=1");
    const long navigate = panel.find(std::string("Navigate ") + kPanel);
    EXPECT_LT(environment, controller);
    EXPECT_LT(controller, script);
    ASSERT_GE(script, 0) << "the page interface is added before the first navigation";
    EXPECT_LT(script, navigate);
    EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const std::string& l) { return l.rfind("Navigate ", 0) == 0; }), 1);

    for (const char* line : {"Settings.AreDevToolsEnabled 0", "Settings.AreDefaultContextMenusEnabled 0",
                             "Settings.IsStatusBarEnabled 0", "Settings.IsZoomControlEnabled 0",
                             "Settings.AreBrowserAcceleratorKeysEnabled 0", "Settings.AreHostObjectsAllowed 0",
                             "Settings.IsWebMessageEnabled 1", "Settings.IsScriptEnabled 1",
                             "Controller.put_IsVisible 1", "add_WebMessageReceived", "add_PermissionRequested",
                             "add_FrameCreated", "add_NavigationStarting", "add_ContentLoading",
                             "add_NavigationCompleted",
                             // Local content for every request source: page, frames, workers.
                             "AddWebResourceRequestedFilterWithRequestSourceKinds orvella:* 0 4294967295"})
        EXPECT_GE(panel.find(line), 0) << line;
    // The transparent background is given with the creation, not after it (a white first frame).
    EXPECT_EQ(controller, panel.find("CreateCoreWebView2Controller parent=1 options=1 background=0 0 0 0"));
    EXPECT_LT(panel.find("Controller.put_DefaultBackgroundColor"), 0);
    EXPECT_LT(panel.find("AddWebResourceRequestedFilter "), 0);

    // The web view fills the client area: the last bounds equal the size the window reported.
    const long size_line = panel.find("client-size ");
    ASSERT_GE(size_line, 0);
    long width = 0, height = 0;
    std::sscanf(log[static_cast<std::size_t>(size_line)].c_str(), "client-size %ld %ld", &width, &height);
    const SIZE expected = host::win32::physical_size(340, 560, 96);
    EXPECT_GE(width, expected.cx);  // at the system's DPI, never smaller than 100 %
    std::string last_bounds;
    for (long i = 0; i < size_line; ++i)
        if (log[static_cast<std::size_t>(i)].rfind("Controller.put_Bounds ", 0) == 0)
            last_bounds = log[static_cast<std::size_t>(i)];
    EXPECT_EQ(last_bounds, "Controller.put_Bounds 0 0 " + std::to_string(width) + " " + std::to_string(height));
}

// The development flavour loads the development address, counts its origin as local content and
// keeps the developer tools, their context menu and keys.
TEST(WebView, DevelopmentFlavourSettingsAndAddress)
{
    const char* development = "http://localhost:3000/app/desktop/panel";
    PanelOptions options = playing({message(development, 1, call("app.name")),
                                    message(development, 2, call("webview.internal_toggle_devtools")), "close"});
    options.executable = std::wstring(L"Z:") + ORVELLA_DEVELOPMENT_EXE_W;
    StagedPanel panel(options);
    run_to_end(panel);
    EXPECT_GE(panel.find(std::string("Navigate ") + development), 0);
    for (const char* line : {"Settings.AreDevToolsEnabled 1", "Settings.AreDefaultContextMenusEnabled 1",
                             "Settings.AreBrowserAcceleratorKeysEnabled 1", "Settings.IsStatusBarEnabled 0",
                             "Settings.AreHostObjectsAllowed 0"})
        EXPECT_GE(panel.find(line), 0) << line;
    EXPECT_EQ(replies(panel)["1"], ok("Orvella"));
    EXPECT_EQ(replies(panel)["2"], ok(nullptr));
    EXPECT_GE(panel.find("OpenDevToolsWindow"), 0);
}

TEST(WebView, PageCallsAreAnsweredAfterTheAccessCheckAndRunNothingWhenRefused)
{
    // Wine hands addresses to the fake xdg-open on the Unix PATH, which records into this file.
    const char* xdg_log = std::getenv("ORVELLA_FAKE_XDG_OPEN_LOG");
    ASSERT_NE(xdg_log, nullptr);
    DeleteFileW(wine_test::windows_path(xdg_log).c_str());
    PanelOptions options;
    options.script = {
        message(kPanel, 1, call("app.name")),
        message(kPanel, 2, call("ustaw_bez_fokusa", {{"enabled", false}})),
        message(kPanel, 3, call("otworz_w_przegladarce", {{"url", "ftp://example.com/"}})),
        message(kPanel, 10, call("otworz_w_przegladarce", {{"url", "https://example.com/admitted"}})),
        "wait 1500",
        // Another origin, a frame of the panel's own origin, an unknown name: the ACL text, nothing run.
        message("https://evil.example/", 4, call("otworz_w_przegladarce", {{"url", "https://example.com/"}})),
        message(kPanel, 5, call("app.name"), "frame-message"),
        message(kPanel, 6, call("no_such_command")),
        message(kPanel, 11, call("webview.internal_toggle_devtools")),
        message("http://app.orvella.pl/desktop/panel", 7, call("app.name")),
        // Malformed: not JSON, no command, not a string at all.
        "message " + std::string(kPanel) + " 8\\n{not json",
        message(kPanel, 9, json{{"args", json::object()}}),
        "json-message " + std::string(kPanel) + " {\"cmd\":\"app.name\"}",
        "wait 1500",
        "close",
    };
    StagedPanel panel(options);
    run_to_end(panel);

    auto got = replies(panel);
    EXPECT_EQ(got["1"], ok("Orvella"));
    EXPECT_EQ(got["2"], ok(nullptr));
    EXPECT_EQ(got["3"], err("Dozwolone tylko adresy http(s)."));
    EXPECT_EQ(got["4"], err("Command otworz_w_przegladarce not allowed by ACL"));
    EXPECT_EQ(got["6"], err("Command no_such_command not allowed by ACL"));
    EXPECT_EQ(got["7"], err(kAcl));
    EXPECT_EQ(got["11"], err("the developer tools are off in the release flavour of the panel"));
    EXPECT_EQ(got["8"], err("bridge message is not valid JSON"));
    EXPECT_EQ(got["9"], err("bridge message has no command name"));
    EXPECT_EQ(got[""], err("bridge message is malformed"));
    EXPECT_EQ(got.count("5"), 0u) << "a frame's call is answered to the frame alone";
    EXPECT_EQ(replies(panel, "Frame1.PostWebMessageAsJson ")["5"], err(kAcl));
    // The admitted call reached the default browser; the refused one after it started nothing.
    EXPECT_EQ(got["10"], ok(nullptr));
    std::ifstream opened(wine_test::windows_path(xdg_log).c_str());
    const std::string opened_text((std::istreambuf_iterator<char>(opened)), std::istreambuf_iterator<char>());
    EXPECT_EQ(opened_text, "argc=1\nhttps://example.com/admitted\n");
}

TEST(WebView, EventsReachThePageAndEveryMinimizeBecomesTheCollapseEvent)
{
    StagedPanel panel(playing({
        message(kPanel, 1, call("event.listen", {{"event", "panel://zwin-do-pigulki"}, {"handler", 7}})),
        message(kPanel, 2, call("event.listen", {{"event", "demo"}, {"handler", 8}})),
        message(kPanel, 3, call("event.emit", {{"event", "demo"}, {"payload", {{"a", 1}}}})),
        "mark by the system menu",
        "sys-minimize",
        "wait 1000",
        "mark by the window manager",
        "minimize",
        "wait 1000",
        "mark by the page",
        message(kPanel, 4, call("window.minimize")),
        "wait 1000",
        message(kPanel, 5, call("window.is_minimized")),
        // A new document: its listeners are gone, so the next minimize reaches nobody.
        "navigate-to https://app.orvella.pl/desktop/panel?next",
        "mark after navigation",
        "sys-minimize",
        "wait 1000",
        "close",
    }));
    run_to_end(panel);
    const auto log = panel.log();
    const auto count = [&](const std::string& needle) {
        return std::count_if(log.begin(), log.end(), [&](const std::string& l) {
            return l.rfind("ExecuteScript ", 0) == 0 && l.find(needle) != std::string::npos;
        });
    };
    // The delivery script carries "<event>,<listener ids>,()=>(<payload>)" after the document's token.
    EXPECT_EQ(count("\"demo\",[8],()=>({\"a\":1})"), 1);
    // Each minimize reaches the page's listener (exactly one event per attempt is the subclass's
    // own test, panel_window_test); after the page changed, nobody listens.
    const char* marks[] = {"mark by the system menu", "mark by the window manager", "mark by the page",
                           "mark after navigation"};
    const auto is_collapse = [](const std::string& line) {
        return line.rfind("ExecuteScript ", 0) == 0 && line.find("\"panel://zwin-do-pigulki\",[7],()=>(null)") != std::string::npos;
    };
    for (std::size_t m = 0; m < std::size(marks); ++m) {
        const long from = panel.find(marks[m]);
        ASSERT_GE(from, 0) << marks[m];
        const long to = m + 1 < std::size(marks) ? panel.find(marks[m + 1]) : static_cast<long>(log.size());
        const auto delivered = std::count_if(log.begin() + from, log.begin() + to, is_collapse);
        if (m + 1 < std::size(marks))
            EXPECT_GE(delivered, 1) << marks[m];
        else
            EXPECT_EQ(delivered, 0) << marks[m];
    }
    EXPECT_EQ(replies(panel)["5"], ok(false));
}

TEST(WebView, MicrophoneOnlyForAdmittedPagesOtherPermissionsUntouched)
{
    StagedPanel panel(playing({
        "permission 1 https://app.orvella.pl/desktop/panel?x=1",
        "permission 1 https://orvella.pl/",
        "permission 1 https://evil.example/",
        "permission 1 https://app.orvella.pl:8443/",
        "permission 2 https://app.orvella.pl/desktop/panel",
        "permission 3 https://app.orvella.pl/desktop/panel",
        "close",
    }));
    run_to_end(panel);
    EXPECT_GE(panel.find("permission kind=1 uri=https://app.orvella.pl/desktop/panel?x=1 state=1"), 0);
    EXPECT_GE(panel.find("permission kind=1 uri=https://orvella.pl/ state=1"), 0);
    EXPECT_GE(panel.find("permission kind=1 uri=https://evil.example/ state=0"), 0);
    EXPECT_GE(panel.find("permission kind=1 uri=https://app.orvella.pl:8443/ state=0"), 0);
    EXPECT_GE(panel.find("permission kind=2 uri=https://app.orvella.pl/desktop/panel state=0"), 0);
    EXPECT_GE(panel.find("permission kind=3 uri=https://app.orvella.pl/desktop/panel state=0"), 0);
}

TEST(WebView, LocalContentNewWindowsCrashesAndBounds)
{
    StagedPanel panel(playing({
        "resource orvella://localhost/index.html",
        "resource https://app.orvella.pl/other",
        "new-window https://example.com/",
        "process-failed 1",
        "process-failed 3",
        "mark resize",
        message(kPanel, 1, call("window.set_size", {{"width", 140}, {"height", 40}})),
        "client-size",
        "mark dpi",
        "dpi-changed 144 510 840",
        "client-size",
        "close",
    }));
    run_to_end(panel);
    // The host's scheme is answered from memory (this configuration embeds no files: 404);
    // other addresses are the network's business, never filtered.
    EXPECT_GE(panel.find("resource orvella://localhost/index.html status=404 length=0"), 0);
    EXPECT_GE(panel.find("resource https://app.orvella.pl/other unfiltered"), 0);
    EXPECT_GE(panel.find("new-window handled=1 window=0"), 0);
    const auto log = panel.log();
    EXPECT_EQ(std::count(log.begin(), log.end(), "Reload"), 1) << "a renderer crash reloads; a frame's does not";

    // After each change of size the bounds follow the client area.
    const auto bounds_before = [&](const std::string& mark) {
        const long end = panel.find(mark);
        const long size = [&] {
            for (long i = end; i < static_cast<long>(log.size()); ++i)
                if (log[static_cast<std::size_t>(i)].rfind("client-size ", 0) == 0)
                    return i;
            return -1L;
        }();
        std::string last;
        for (long i = end; i >= 0 && i < size; ++i)
            if (log[static_cast<std::size_t>(i)].rfind("Controller.put_Bounds ", 0) == 0)
                last = log[static_cast<std::size_t>(i)];
        const std::string& reported = log[static_cast<std::size_t>(size)];
        return std::pair{last, "Controller.put_Bounds 0 0 " + reported.substr(std::string("client-size ").size())};
    };
    const auto [resized, resized_expected] = bounds_before("mark resize");
    EXPECT_EQ(resized, resized_expected);
    EXPECT_EQ(replies(panel)["1"], ok(nullptr));
    const auto [dpi, dpi_expected] = bounds_before("mark dpi");
    EXPECT_EQ(dpi, dpi_expected);
    EXPECT_EQ(dpi_expected, "Controller.put_Bounds 0 0 510 840");
}

// The browser process is gone: a new environment and web view on the same page, with the
// microphone rule and the bridge working on the replacement.
TEST(WebView, ALostBrowserProcessMakesANewWebView)
{
    StagedPanel panel(playing({
        message(kPanel, 1, call("event.listen", {{"event", "demo"}, {"handler", 3}})),
        "process-failed 0",
        "wait 500",
        "permission 1 https://app.orvella.pl/desktop/panel",
        message(kPanel, 2, call("app.name")),
        message(kPanel, 4, call("event.emit", {{"event", "demo"}, {"payload", nullptr}})),
        "close",
    }));
    run_to_end(panel);
    const auto log = panel.log();
    const auto starting = [&](const std::string& prefix) {
        return std::count_if(log.begin(), log.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
    };
    EXPECT_EQ(starting("CreateCoreWebView2EnvironmentWithOptions "), 2);
    EXPECT_EQ(starting("CreateCoreWebView2Controller "), 2);
    EXPECT_EQ(starting(std::string("Navigate ") + kPanel), 2);
    EXPECT_EQ(starting("add_PermissionRequested"), 2);
    EXPECT_GE(panel.find("permission kind=1 uri=https://app.orvella.pl/desktop/panel state=1"), 0);
    EXPECT_EQ(replies(panel)["2"], ok("Orvella"));
    // The old document's listeners went with it.
    EXPECT_EQ(starting("ExecuteScript "), 0);
}

// The page's images reach the platform's decoder through the backend.
TEST(WebView, ImagesFromBytesAreDecodedByThePlatform)
{
    std::ifstream file(wine_test::windows_path(std::string(ORVELLA_SOURCE_DIR) + "/resources/icons/icon-16.png").c_str(),
                       std::ios::binary);
    const std::vector<std::uint8_t> png{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    ASSERT_FALSE(png.empty());
    StagedPanel panel(playing({
        message(kPanel, 1, json{{"cmd", "image.from_bytes"}, {"args", {{"bytes", png}}}}),
        message(kPanel, 2, json{{"cmd", "image.from_bytes"}, {"args", {{"bytes", {1, 2, 3}}}}}),
        "close",
    }));
    run_to_end(panel);
    auto got = replies(panel);
    ASSERT_TRUE(got["1"]["ok"].get<bool>()) << got["1"];
    EXPECT_TRUE(got["1"]["value"].is_number_unsigned());
    EXPECT_FALSE(got["2"]["ok"].get<bool>());
    EXPECT_NE(got["2"]["error"].get<std::string>().find("only PNG and ICO"), std::string::npos) << got["2"];
}

TEST(WebView, StartUpFailuresEndWith101AndSayWhatToInstall)
{
    struct Case {
        const char* name;
        PanelOptions options;
        std::vector<std::string> texts;
    };
    const std::vector<Case> cases = {
        {"no loader", playing({}, "", false), {"WebView2Loader.dll", "reinstall Orvella", "blad uruchomienia aplikacji"}},
        {"no runtime", playing({}, "no-runtime"), {"WebView2 Runtime", "0x80070002", "install the Microsoft Edge WebView2 Runtime"}},
        {"no controller", playing({}, "no-controller"), {"could not be created", "install the Microsoft Edge WebView2 Runtime"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StagedPanel panel(c.options);
        ASSERT_TRUE(panel.started());
        const auto code = panel.wait_exit(30s);
        ASSERT_TRUE(code.has_value());
        EXPECT_EQ(*code, 101u);
        const std::string text = panel.standard_error();
        for (const std::string& expected : c.texts)
            EXPECT_NE(text.find(expected), std::string::npos) << text;
        // Standard error went to a file here, so no message box waited for a click.
    }
}

// Started from the Start menu, standard error reaches nobody: the text is shown in a message box,
// and the process ends with 101 once it is dismissed.
TEST(WebView, AFatalStartWithoutStandardErrorShowsAMessageBox)
{
    PanelOptions options = playing({}, "no-runtime");
    options.capture_errors = false;
    StagedPanel panel(options);
    ASSERT_TRUE(panel.started());
    HWND box = nullptr;
    ASSERT_TRUE(wine_test::pump_until(
        [&] {
            box = FindWindowW(L"#32770", L"Orvella");
            DWORD owner = 0;
            GetWindowThreadProcessId(box, &owner);
            return box != nullptr && owner == panel.id();
        },
        20s));
    wchar_t text[1024] = {};
    EnumChildWindows(
        box,
        [](HWND child, LPARAM out) -> BOOL {
            wchar_t buffer[1024] = {};
            GetWindowTextW(child, buffer, 1024);
            if (std::wstring(buffer).find(L"WebView2 Runtime") != std::wstring::npos)
                wcscpy(reinterpret_cast<wchar_t*>(out), buffer);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(text));
    EXPECT_NE(std::wstring(text).find(L"install the Microsoft Edge WebView2 Runtime"), std::wstring::npos);
    PostMessageW(box, WM_COMMAND, IDOK, 0);
    const auto code = panel.wait_exit(20s);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 101u);
}

}  // namespace
}  // namespace orvella

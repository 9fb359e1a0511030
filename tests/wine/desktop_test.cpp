// The Win32 desktop layer under Wine, alone and driven through the command dispatcher:
// clipboard, paste into another process, no-focus mode and its foreground guard, and shell open.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "commands/command_call.h"
#include "commands/dispatcher.h"
#include "commands/paste.h"
#include "platform/win32/foreground_guard.h"
#include "platform/win32/utf16.h"
#include "platform/win32/win32_desktop.h"
#include "wine/support/wine_support.h"

namespace orvella {
namespace {

using namespace std::chrono_literals;
using platform::ClipboardPrivacy;
using platform::win32::Win32Desktop;
using wine_test::pump_for;
using wine_test::pump_until;

std::unique_ptr<Win32Desktop> make_desktop()
{
    auto desktop = Win32Desktop::create();
    EXPECT_TRUE(desktop) << (desktop ? "" : desktop.error());
    return desktop ? std::move(desktop.value()) : nullptr;
}

// What a format holds on the clipboard right now, read without the layer under test.
std::optional<std::vector<std::uint8_t>> clipboard_bytes(UINT format)
{
    if (!OpenClipboard(nullptr))
        return std::nullopt;
    std::optional<std::vector<std::uint8_t>> bytes;
    if (HANDLE data = GetClipboardData(format)) {
        const auto* begin = static_cast<const std::uint8_t*>(GlobalLock(data));
        if (begin)
            bytes.emplace(begin, begin + GlobalSize(data));
        GlobalUnlock(data);
    }
    CloseClipboard();
    return bytes;
}

std::string clipboard_text(platform::Desktop& desktop)
{
    auto text = desktop.read_clipboard_text();
    return text ? text.value() : "<" + text.error() + ">";
}

UINT exclusion_format(const wchar_t* name) { return RegisterClipboardFormatW(name); }

TEST(Clipboard, TextRoundTripsExactly)
{
    auto desktop = make_desktop();
    ASSERT_TRUE(desktop);
    std::string long_text;
    for (int i = 0; i < 2000; ++i)  // about 60 KB
        long_text += "wiersz " + std::to_string(i) + " zażółć\r\n";
    const std::string cases[] = {
        "",
        "plain ASCII",
        "Zażółć gęślą jaźń ŻÓŁW",
        "emoji 😀 👍🏽 and a flag 🇵🇱",
        "日本語のテキスト",
        "line one\r\nline two\n",
        long_text,
    };
    for (const std::string& text : cases) {
        auto stamp = desktop->write_clipboard_text(text, ClipboardPrivacy::Ordinary);
        ASSERT_TRUE(stamp);
        auto read = desktop->read_clipboard_text();
        ASSERT_TRUE(read) << read.error();
        EXPECT_EQ(read.value(), text) << text.substr(0, 40);
        // UTF-16 with its terminating NUL, exactly as other programs read it.
        const std::wstring wide = platform::win32::to_utf16(text).value();
        auto bytes = clipboard_bytes(CF_UNICODETEXT);
        ASSERT_TRUE(bytes);
        ASSERT_GE(bytes->size(), (wide.size() + 1) * 2);
        EXPECT_EQ(std::memcmp(bytes->data(), wide.c_str(), (wide.size() + 1) * 2), 0);
    }
}

TEST(Clipboard, InvalidUtf8IsNotPlacedAndNoTextIsAFailure)
{
    auto desktop = make_desktop();
    ASSERT_TRUE(desktop);
    auto bad = desktop->write_clipboard_text("\xC3\x28 broken", ClipboardPrivacy::Ordinary);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), platform::ClipboardFailure::CouldNotPlaceText);

    ASSERT_TRUE(OpenClipboard(nullptr));
    EmptyClipboard();
    CloseClipboard();
    EXPECT_FALSE(desktop->read_clipboard_text());
}

TEST(Clipboard, PrivateTextCarriesTheExclusionFormatsAsZero)
{
    auto desktop = make_desktop();
    ASSERT_TRUE(desktop);
    const UINT history = exclusion_format(L"CanIncludeInClipboardHistory");
    const UINT cloud = exclusion_format(L"CanUploadToCloudClipboard");
    ASSERT_GE(history, 0xC000u);

    ASSERT_TRUE(desktop->write_clipboard_text("pacjent: Jan Kowalski", ClipboardPrivacy::Private));
    for (UINT format : {history, cloud}) {
        auto bytes = clipboard_bytes(format);
        ASSERT_TRUE(bytes) << format;
        ASSERT_GE(bytes->size(), sizeof(DWORD));
        DWORD value = 1;
        std::memcpy(&value, bytes->data(), sizeof value);
        EXPECT_EQ(value, 0u);
    }
    EXPECT_EQ(desktop->read_clipboard_text().value(), "pacjent: Jan Kowalski");

    ASSERT_TRUE(desktop->write_clipboard_text("ordinary", ClipboardPrivacy::Ordinary));
    EXPECT_FALSE(clipboard_bytes(history));
    EXPECT_FALSE(clipboard_bytes(cloud));
}

TEST(Clipboard, StampTellsWhetherAnybodyWroteSince)
{
    auto desktop = make_desktop();
    ASSERT_TRUE(desktop);
    auto stamp = desktop->write_clipboard_text("ours", ClipboardPrivacy::Ordinary);
    ASSERT_TRUE(stamp);
    EXPECT_TRUE(desktop->clipboard_unchanged_since(stamp.value()));
    EXPECT_EQ(desktop->read_clipboard_text().value(), "ours");
    EXPECT_TRUE(desktop->clipboard_unchanged_since(stamp.value())) << "reading is not writing";

    auto other = make_desktop();  // another writer, as another program would be
    ASSERT_TRUE(other->write_clipboard_text("theirs", ClipboardPrivacy::Ordinary));
    EXPECT_FALSE(desktop->clipboard_unchanged_since(stamp.value()));
}

TEST(Clipboard, HeldByAnotherProcessFailsWithTheNotAccessibleText)
{
    auto desktop = make_desktop();
    ASSERT_TRUE(desktop);
    ASSERT_TRUE(desktop->write_clipboard_text("before", ClipboardPrivacy::Ordinary));
    wine_test::FixtureProcess holder(L"hold-clipboard 1500");
    ASSERT_TRUE(holder.wait_ready(10s));

    const auto started = std::chrono::steady_clock::now();
    auto write = desktop->write_clipboard_text("new", ClipboardPrivacy::Ordinary);
    const auto waited = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(write);
    EXPECT_EQ(write.error(), platform::ClipboardFailure::HeldByAnotherParty);
    EXPECT_LT(waited, 500ms) << "the retry is bounded";

    ASSERT_EQ(holder.wait_exit(10s), 0u);
    EXPECT_EQ(desktop->read_clipboard_text().value(), "before");
}

TEST(RunAfter, RunsOnceOnTheMessageLoopAfterTheDelay)
{
    auto desktop = make_desktop();
    ASSERT_TRUE(desktop);
    int runs = 0;
    DWORD thread = 0;
    const auto started = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration elapsed{};
    desktop->run_after(100ms, [&] {
        ++runs;
        thread = GetCurrentThreadId();
        elapsed = std::chrono::steady_clock::now() - started;
    });
    EXPECT_EQ(runs, 0);
    pump_for(400ms);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(thread, GetCurrentThreadId());
    EXPECT_GE(elapsed, 90ms);

    // A task still pending when the desktop goes is dropped, never run on a dead object.
    desktop->run_after(50ms, [&] { ++runs; });
    desktop.reset();
    pump_for(200ms);
    EXPECT_EQ(runs, 1);
}

// One page call through the real dispatcher; collects the one reply.
struct Page {
    Page(platform::Desktop& desktop, HWND panel_window) : dispatcher(desktop), panel(panel_window) {}
    commands::CommandDispatcher dispatcher;
    HWND panel = nullptr;

    std::optional<commands::CommandReply> call(std::string name, nlohmann::json payload)
    {
        auto reply = std::make_shared<std::optional<commands::CommandReply>>();
        HWND window = panel;
        commands::CallingWindow calling{"main", [window]() -> Result<platform::NativeWindow> {
                                            return platform::NativeWindow{reinterpret_cast<std::uintptr_t>(window)};
                                        }};
        commands::CommandCall call{std::move(name), std::move(payload), calling,
                                   commands::ReplyChannel([reply](const commands::CommandReply& r) { *reply = r; })};
        EXPECT_TRUE(dispatcher.dispatch(std::move(call)));
        return *reply;
    }
};

std::wstring window_text(HWND window)
{
    std::wstring text(65536, L'\0');
    const LRESULT length = SendMessageW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()));
    text.resize(static_cast<std::size_t>(length));
    return text;
}

class PasteTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_desktop = make_desktop();
        ASSERT_TRUE(m_desktop);
        m_panel = wine_test::create_plain_window(L"Orvella panel", WS_EX_TOPMOST);
        m_page.emplace(*m_desktop, m_panel);
    }
    void TearDown() override
    {
        m_page.reset();
        DestroyWindow(m_panel);
        pump_for(20ms);
    }
    // The fixture's EDIT control, in the foreground; nullptr when it did not come up.
    HWND open_target(wine_test::FixtureProcess& target, const wchar_t* title)
    {
        if (!target.wait_ready(10s))
            return nullptr;
        HWND top = FindWindowW(L"OrvellaFixture", title);
        if (!top || !wine_test::make_foreground(top))
            return nullptr;
        return FindWindowExW(top, nullptr, L"EDIT", nullptr);
    }

    std::unique_ptr<Win32Desktop> m_desktop;
    HWND m_panel = nullptr;
    std::optional<Page> m_page;
};

TEST_F(PasteTest, TextArrivesInAnotherProcessAndTheEarlierTextComesBack)
{
    ASSERT_TRUE(m_desktop->write_clipboard_text("earlier text", ClipboardPrivacy::Ordinary));
    wine_test::FixtureProcess target(L"edit \"Orvella target 1\"");
    HWND edit = open_target(target, L"Orvella target 1");
    ASSERT_TRUE(edit);

    const std::string text = "Rozpoznanie: zapalenie oskrzeli 😀";
    auto reply = m_page->call("wklej_tekst", {{"text", text}});
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->ok()) << reply->failure.value_or("");
    const std::wstring expected = platform::win32::to_utf16(text).value();
    EXPECT_TRUE(pump_until([&] { return window_text(edit) == expected; }, 3s));
    EXPECT_TRUE(pump_until([&] { return clipboard_text(*m_desktop) == "earlier text"; }, 2s));
}

TEST_F(PasteTest, RestoreIsSkippedWhenSomebodyCopiedInBetween)
{
    ASSERT_TRUE(m_desktop->write_clipboard_text("earlier text", ClipboardPrivacy::Ordinary));
    wine_test::FixtureProcess target(L"edit \"Orvella target 2\"");
    ASSERT_TRUE(open_target(target, L"Orvella target 2"));

    auto reply = m_page->call("wklej_tekst", {{"text", "pasted"}});
    ASSERT_TRUE(reply && reply->ok());
    auto other = make_desktop();
    ASSERT_TRUE(other->write_clipboard_text("copied by the user", ClipboardPrivacy::Ordinary));
    pump_for(700ms);
    EXPECT_EQ(clipboard_text(*m_desktop), "copied by the user");
}

TEST_F(PasteTest, ClipboardHeldByAnotherProcessSendsNoKeys)
{
    wine_test::FixtureProcess target(L"edit \"Orvella target 3\"");
    HWND edit = open_target(target, L"Orvella target 3");
    ASSERT_TRUE(edit);
    wine_test::FixtureProcess holder(L"hold-clipboard 2000");
    ASSERT_TRUE(holder.wait_ready(10s));
    ASSERT_TRUE(wine_test::make_foreground(GetAncestor(edit, GA_ROOT)));

    auto reply = m_page->call("wklej_tekst", {{"text", "never pasted"}});
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->failure, std::string(commands::kClipboardFailurePrefix) + std::string(commands::kClipboardHeldByAnotherParty));
    pump_for(300ms);
    EXPECT_EQ(window_text(edit), L"") << "no Ctrl+V may reach the target";
}

TEST_F(PasteTest, PanelInTheForegroundIsNoTarget)
{
    ASSERT_TRUE(m_desktop->write_clipboard_text("kept", ClipboardPrivacy::Ordinary));
    ASSERT_TRUE(wine_test::make_foreground(m_panel));
    auto reply = m_page->call("wklej_tekst", {{"text", "x"}});
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->failure, std::string(commands::kNoTarget));
    EXPECT_EQ(clipboard_text(*m_desktop), "kept");
}

// The paste's own guard, without the hand-back winning the race first: the panel is put in front
// and the paste runs before any foreground event is delivered.
TEST_F(PasteTest, PanelInFrontWhileNoFocusIsOnBringsTheProgramBehindBack)
{
    struct Case {
        const char* name;
        bool target_closed;
        std::optional<std::string> failure;
    };
    const Case cases[] = {
        {"the program behind is still there: it comes back and gets the text", false, std::nullopt},
        {"the program behind has ended: nothing to paste into", true, std::string(commands::kNoTarget)},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::wstring title = L"Orvella reclaimed target " + std::to_wstring(++round);
        wine_test::FixtureProcess target(L"edit \"" + title + L"\"");
        HWND edit = open_target(target, title.c_str());
        ASSERT_TRUE(edit);
        HWND target_window = GetAncestor(edit, GA_ROOT);
        pump_for(3 * platform::win32::kPollInterval);  // under Wine the guard reads the foreground
        auto on = m_page->call("ustaw_bez_fokusa", {{"enabled", true}});
        ASSERT_TRUE(on && on->ok());
        if (c.target_closed) {
            PostMessageW(target_window, WM_CLOSE, 0, 0);
            ASSERT_EQ(target.wait_exit(10s), 0u);
        }
        SetForegroundWindow(m_panel);  // as the web view's window does when it takes the focus
        ASSERT_EQ(GetForegroundWindow(), m_panel);

        auto reply = m_page->call("wklej_tekst", {{"text", "reclaimed"}});
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->failure, c.failure);
        if (!c.target_closed) {
            EXPECT_EQ(GetForegroundWindow(), target_window);
            EXPECT_TRUE(pump_until([&] { return window_text(edit) == L"reclaimed"; }, 3s));
        }
        auto off = m_page->call("ustaw_bez_fokusa", {{"enabled", false}});
        ASSERT_TRUE(off && off->ok());
    }
}

TEST_F(PasteTest, NoFocusTogglesOnlyItsBitAndOffBringsThePanelForward)
{
    const LONG_PTR before = GetWindowLongPtrW(m_panel, GWL_EXSTYLE);
    ASSERT_TRUE(before & WS_EX_TOPMOST);
    ASSERT_FALSE(before & WS_EX_NOACTIVATE);
    HWND other = wine_test::create_plain_window(L"Orvella other program");
    ASSERT_TRUE(wine_test::make_foreground(other));

    for (int round = 0; round < 2; ++round) {  // twice in a row is the same as once
        auto on = m_page->call("ustaw_bez_fokusa", {{"enabled", true}});
        ASSERT_TRUE(on && on->ok());
        EXPECT_EQ(GetWindowLongPtrW(m_panel, GWL_EXSTYLE), before | WS_EX_NOACTIVATE);
        EXPECT_EQ(GetForegroundWindow(), other) << "switching on gives nothing away";
    }
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(wine_test::make_foreground(other));
        auto off = m_page->call("ustaw_bez_fokusa", {{"enabled", false}});
        ASSERT_TRUE(off && off->ok());
        EXPECT_EQ(GetWindowLongPtrW(m_panel, GWL_EXSTYLE), before);
        EXPECT_TRUE(pump_until([&] { return GetForegroundWindow() == m_panel; }, 2s));
    }
    DestroyWindow(other);
}

// The guard learns of other programs' windows coming to the front from the system's foreground
// events, and answers an activation of a no-activate window of ours by giving the foreground back.
TEST(ForegroundGuard, FollowsOtherProgramsAndHandsTheForegroundBack)
{
    HWND panel = wine_test::create_plain_window(L"Orvella guarded panel", WS_EX_TOPMOST);
    auto guard = platform::win32::ForegroundGuard::start();
    ASSERT_TRUE(guard->watching()) << "SetWinEventHook failed: " << GetLastError();

    // Two programs, each put in front after the guard started: only the events can tell it.
    wine_test::FixtureProcess first(L"edit \"Orvella guard first\"");
    wine_test::FixtureProcess second(L"edit \"Orvella guard second\"");
    ASSERT_TRUE(first.wait_ready(10s) && second.wait_ready(10s));
    HWND first_window = FindWindowW(L"OrvellaFixture", L"Orvella guard first");
    HWND second_window = FindWindowW(L"OrvellaFixture", L"Orvella guard second");
    for (HWND window : {first_window, second_window, first_window}) {
        EXPECT_TRUE(pump_until(
            [&] {
                if (GetForegroundWindow() != window)
                    SetForegroundWindow(window);  // the window manager may focus a late-mapped fixture
                return guard->previous_other() == window;
            },
            3s));
    }

    struct Case {
        const char* name;
        bool no_activate;
        HWND expected_in_front;
    };
    const Case cases[] = {
        {"no-focus on: the activation is undone", true, first_window},
        {"no-focus off: an activation on purpose stays", false, panel},
    };
    const LONG_PTR style = GetWindowLongPtrW(panel, GWL_EXSTYLE);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(wine_test::make_foreground(first_window));
        SetWindowLongPtrW(panel, GWL_EXSTYLE, c.no_activate ? style | WS_EX_NOACTIVATE : style);
        SetForegroundWindow(panel);  // what the web view's window does when it takes the focus
        pump_for(400ms);
        EXPECT_EQ(GetForegroundWindow(), c.expected_in_front);
    }

    // A program that has ended is nobody to give the foreground to.
    PostMessageW(first_window, WM_CLOSE, 0, 0);
    ASSERT_EQ(first.wait_exit(10s), 0u);
    EXPECT_EQ(guard->previous_other(), nullptr);
    guard.reset();
    DestroyWindow(panel);
}

// Runs with PATH starting at tests/wine/fake-bin, whose xdg-open records its arguments.
class ShellOpenTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* log = std::getenv("ORVELLA_FAKE_XDG_OPEN_LOG");
        ASSERT_TRUE(log) << "run through ctest: the fake xdg-open is set up there";
        m_log = wine_test::windows_path(log);
        DeleteFileW(m_log.c_str());
        m_desktop = make_desktop();
        ASSERT_TRUE(m_desktop);
    }
    std::optional<std::string> recorded(std::chrono::milliseconds limit)
    {
        if (!pump_until([&] { return GetFileAttributesW(m_log.c_str()) != INVALID_FILE_ATTRIBUTES; }, limit))
            return std::nullopt;
        pump_for(100ms);  // the fake writes and closes at once; give it a moment anyway
        std::ifstream file(std::filesystem::path(m_log), std::ios::binary);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

    std::wstring m_log;
    std::unique_ptr<Win32Desktop> m_desktop;
};

TEST_F(ShellOpenTest, HttpsAddressReachesTheBrowserUnchanged)
{
    Page page(*m_desktop, nullptr);
    // Shell metacharacters stay one argument. (Wine's browser launcher itself percent-encodes
    // blanks, '|' and other unsafe characters and drops double quotes: none of those here.)
    const std::string url = "https://app.example.test/desktop/panel?q=a%20b&x=$(id);y='z'#frag";
    auto reply = page.call("otworz_w_przegladarce", {{"url", url}});
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->ok()) << reply->failure.value_or("");
    auto seen = recorded(10s);
    ASSERT_TRUE(seen) << "xdg-open was never started";
    EXPECT_EQ(*seen, "argc=1\n" + url + "\n");
}

TEST_F(ShellOpenTest, RefusedSchemesNeverReachTheShell)
{
    Page page(*m_desktop, nullptr);
    for (const char* url : {"HTTPS://example.test/", " https://example.test/", "file:///etc/passwd", "mailto:a@b.c"}) {
        auto reply = page.call("otworz_w_przegladarce", {{"url", url}});
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->failure, std::string("Dozwolone tylko adresy http(s).")) << url;
    }
    EXPECT_FALSE(recorded(1500ms));
}

}  // namespace
}  // namespace orvella

// The Win32 desktop layer under Wine, alone and driven through the command dispatcher:
// clipboard (every format, delayed rendering), paste into another process (scan codes, a short
// send, integrity levels), no-focus mode and its foreground guard, and shell open.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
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
#include "platform/win32/clipboard_content.h"
#include "platform/win32/foreground_guard.h"
#include "platform/win32/integrity.h"
#include "platform/win32/utf16.h"
#include "platform/win32/win32_desktop.h"
#include "wine/support/fixture_messages.h"
#include "wine/support/wine_support.h"

namespace orvella {
namespace {

using namespace std::chrono_literals;
using platform::ClipboardPrivacy;
using platform::win32::Win32Desktop;
using wine_test::pump_for;
using wine_test::pump_until;

// Returns null when creation fails, and records the error text as a non-fatal failure, because an
// ASSERT cannot return from a function that yields a value. Callers therefore assert the pointer
// before they use it. The parameter lets a test put its own function in place of SendInput.
std::unique_ptr<Win32Desktop> make_desktop(platform::win32::SendInputFunction send_input = &SendInput)
{
    auto desktop = Win32Desktop::create(send_input);
    EXPECT_TRUE(desktop) << (desktop ? "" : desktop.error());
    return desktop ? std::move(desktop.value()) : nullptr;
}

// What a format holds on the clipboard right now, read without the layer under test.
std::optional<std::vector<std::uint8_t>> clipboard_bytes(UINT format)
{
    // An empty result means either that the clipboard could not be opened or that the format is
    // not on it; a caller cannot tell the two apart.
    if (!OpenClipboard(nullptr))
        return std::nullopt;
    std::optional<std::vector<std::uint8_t>> bytes;
    // For a format promised but not yet rendered, this call makes the system ask the owner window
    // for the data, so reading can itself trigger rendering. The handle stays the clipboard's
    // property: the bytes are copied out while it is open, and the handle is not freed.
    if (HANDLE data = GetClipboardData(format)) {
        const auto* begin = static_cast<const std::uint8_t*>(GlobalLock(data));
        // GlobalSize can be larger than the size asked for at allocation, so the vector may run
        // past the end of the content. The round-trip test allows for that by checking a minimum
        // size and then only the bytes it expects.
        if (begin)
            bytes.emplace(begin, begin + GlobalSize(data));
        GlobalUnlock(data);
    }
    CloseClipboard();
    return bytes;
}

// An error comes back as text in angle brackets, so a comparison in a test fails with the reason
// printed instead of calling value() on a failed result.
std::string clipboard_text(platform::Desktop& desktop)
{
    auto text = desktop.read_clipboard_text();
    return text ? text.value() : "<" + text.error() + ">";
}

// Registering a name that already exists returns the same id, so the test and any other code that
// registers this name agree on the format.
UINT exclusion_format(const wchar_t* name) { return RegisterClipboardFormatW(name); }

// Each text is checked twice: through the layer's own read and as raw UTF-16 bytes. A conversion
// error that the write and the read both make would cancel out in the first check and show in the
// second.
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
        // wchar_t is two bytes on Windows and the added one is the NUL. "plain ASCII" has 11 units
        // and needs 24 bytes; the empty string still needs 2, so it is present as text and differs
        // from a clipboard without text.
        ASSERT_GE(bytes->size(), (wide.size() + 1) * 2);
        EXPECT_EQ(std::memcmp(bytes->data(), wide.c_str(), (wide.size() + 1) * 2), 0);
    }
}

TEST(Clipboard, InvalidUtf8IsNotPlacedAndNoTextIsAFailure)
{
    auto desktop = make_desktop();
    ASSERT_TRUE(desktop);
    // 0xC3 opens a two-byte sequence and must be followed by a byte from 0x80 to 0xBF; 0x28 is an
    // ordinary '(', so the string has no UTF-16 form and the write must report a failure.
    auto bad = desktop->write_clipboard_text("\xC3\x28 broken", ClipboardPrivacy::Ordinary);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), platform::ClipboardFailure::CouldNotPlaceText);

    // Emptied directly, so no text format is left. Reading must then give an error and not an
    // empty string, which is the valid result after writing "".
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
    // Registered formats have ids from 0xC000 up and a failed registration gives 0, so this check
    // stops the test before it looks for a format that does not exist.
    ASSERT_GE(history, 0xC000u);

    ASSERT_TRUE(desktop->write_clipboard_text("pacjent: Jan Kowalski", ClipboardPrivacy::Private));
    for (UINT format : {history, cloud}) {
        auto bytes = clipboard_bytes(format);
        ASSERT_TRUE(bytes) << format;
        ASSERT_GE(bytes->size(), sizeof(DWORD));
        // Starts at 1 so that the zero checked below can only have come from the clipboard. A
        // DWORD of zero in these formats tells Windows to keep the content out of the clipboard
        // history and the cloud clipboard.
        DWORD value = 1;
        std::memcpy(&value, bytes->data(), sizeof value);
        EXPECT_EQ(value, 0u);
    }
    EXPECT_EQ(desktop->read_clipboard_text().value(), "pacjent: Jan Kowalski");

    // An ordinary write must replace the whole content. If the marks of the private write survived
    // it, the user's ordinary text would be missing from the history too.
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

    // Windows counts rendering our text on request as a change (Wine does not): a change by our
    // own window that empties nothing leaves the write in place.
    ASSERT_TRUE(OpenClipboard(desktop->clipboard_owner()));
    // Adds a format without calling EmptyClipboard, so the text written earlier and its owner stay
    // as they are while the sequence number goes up.
    ASSERT_TRUE(platform::win32::place(RegisterClipboardFormatW(L"Orvella rendered"), platform::win32::global_copy("x", 1)));
    CloseClipboard();
    // Makes sure the number really moved. The expectation after it can then hold only if the
    // desktop looks at more than equality of sequence numbers.
    ASSERT_NE(GetClipboardSequenceNumber(), stamp.value().value);
    EXPECT_TRUE(desktop->clipboard_unchanged_since(stamp.value()));

    auto other = make_desktop();  // another writer, as another program would be
    ASSERT_TRUE(other->write_clipboard_text("theirs", ClipboardPrivacy::Ordinary));
    EXPECT_FALSE(desktop->clipboard_unchanged_since(stamp.value()));
}

TEST(Clipboard, HeldByAnotherProcessFailsWithTheNotAccessibleText)
{
    auto desktop = make_desktop();
    ASSERT_TRUE(desktop);
    ASSERT_TRUE(desktop->write_clipboard_text("before", ClipboardPrivacy::Ordinary));
    // The holder has to keep the clipboard through all the calls that follow; if it let go sooner,
    // a retry could succeed and the expected failures would not appear.
    wine_test::FixtureProcess holder(L"hold-clipboard 1500");
    ASSERT_TRUE(holder.wait_ready(10s));

    const auto started = std::chrono::steady_clock::now();
    auto write = desktop->write_clipboard_text("new", ClipboardPrivacy::Ordinary);
    // Taken before any assertion, so that only the write with its retries is measured.
    const auto waited = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(write);
    EXPECT_EQ(write.error(), platform::ClipboardFailure::HeldByAnotherParty);
    EXPECT_LT(waited, 500ms) << "the retry is bounded";

    // Writing a snapshot and reading one must fail in the same situation as writing text. Even an
    // empty snapshot has to open the clipboard, since writing it means clearing what is there.
    auto snapshot_write = desktop->write_clipboard({});
    ASSERT_FALSE(snapshot_write);
    EXPECT_EQ(snapshot_write.error(), platform::ClipboardFailure::HeldByAnotherParty);
    EXPECT_FALSE(desktop->read_clipboard(1024));

    // Exit code 0 shows the holder ended normally. The old text must still be there afterwards: a
    // write that could not open the clipboard may not have emptied it.
    ASSERT_EQ(holder.wait_exit(10s), 0u);
    EXPECT_EQ(desktop->read_clipboard_text().value(), "before");
}

// A reader holds the clipboard open while it waits for us to render our text; our next write
// must answer it while retrying, or neither side gets anywhere.
TEST(Clipboard, AReaderWaitingForOurTextDoesNotBlockOurNextWrite)
{
    auto desktop = make_desktop();
    ASSERT_TRUE(desktop);
    ASSERT_TRUE(desktop->write_clipboard_text("pierwszy", ClipboardPrivacy::Ordinary));
    wine_test::FixtureProcess reader(L"read-clipboard");
    ASSERT_TRUE(reader.wait_ready(10s));
    // The reader asks for our text in the meantime; nothing answers it while this thread sleeps.
    Sleep(600);

    // The reader's request is addressed to a window of this thread, so it can be answered only if
    // the write handles incoming sent messages between its attempts. The first text has to be
    // rendered for the reader before the second one replaces it.
    auto write = desktop->write_clipboard_text("drugi", ClipboardPrivacy::Ordinary);
    EXPECT_TRUE(write);
    EXPECT_EQ(reader.wait_exit(10s), 0u) << "the reader got our first text";
    EXPECT_EQ(clipboard_text(*desktop), "drugi");
}

TEST(RunAfter, RunsOnceOnTheMessageLoopAfterTheDelay)
{
    auto desktop = make_desktop();
    ASSERT_TRUE(desktop);
    int runs = 0;
    // Zero is not a valid thread id, so the later comparison passes only if the task ran and
    // stored the id of this very thread.
    DWORD thread = 0;
    const auto started = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration elapsed{};
    desktop->run_after(100ms, [&] {
        ++runs;
        thread = GetCurrentThreadId();
        elapsed = std::chrono::steady_clock::now() - started;
    });
    // Still zero right after scheduling: the task must wait for the message loop and may not run
    // inside run_after.
    EXPECT_EQ(runs, 0);
    // Pumps well past the 100 ms delay, so that a timer which was not stopped after its first run
    // would show up as a second run.
    pump_for(400ms);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(thread, GetCurrentThreadId());
    // The 10 ms of slack allow for a timer tick that comes slightly early when measured by the
    // steady clock.
    EXPECT_GE(elapsed, 90ms);

    // A task still pending when the desktop goes is dropped, never run on a dead object.
    desktop->run_after(50ms, [&] { ++runs; });
    // Destroys the desktop with the 50 ms task still waiting, then pumps past that time. The task
    // touches only a local counter that is still alive, so a late run would be seen as 2 and not
    // as a crash.
    desktop.reset();
    pump_for(200ms);
    EXPECT_EQ(runs, 1);
}

// One page call through the real dispatcher; collects the one reply.
struct Page {
    // The desktop is taken by reference and must outlive the Page. Tests that need a shorter or
    // longer write-back pass their own timings; the others get the defaults.
    Page(platform::Desktop& desktop, HWND panel_window, commands::PasteTimings timings = {})
        : dispatcher(desktop, null_log(), timings), panel(panel_window)
    {
    }
    commands::CommandDispatcher dispatcher;
    HWND panel = nullptr;

    // Gives back whatever reply had arrived by the time dispatch returned, and nothing if none
    // had, so callers assert the optional before they look inside. A command that refuses its work
    // still counts as dispatched: the refusal is in the reply's failure field.
    std::optional<commands::CommandReply> call(std::string name, nlohmann::json payload)
    {
        // Shared with the reply channel, so that a channel living longer than this call still
        // writes into a valid slot and not into a dead stack frame.
        auto reply = std::make_shared<std::optional<commands::CommandReply>>();
        // Copied into a local so that the lambda holds the handle itself and does not depend on
        // this Page. The shell tests pass a null panel, which becomes the id 0.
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

// WM_GETTEXT is sent because the system carries its buffer across processes, whereas
// GetWindowTextW does not read a control that belongs to another process. The call waits until the
// target's thread answers. Text beyond 65535 units would be cut off.
std::wstring window_text(HWND window)
{
    std::wstring text(65536, L'\0');
    const LRESULT length = SendMessageW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()));
    // The returned length leaves out the terminating NUL, so this drops both the NUL and the
    // unused rest of the buffer.
    text.resize(static_cast<std::size_t>(length));
    return text;
}

class PasteTest : public ::testing::Test {
protected:
    // The panel is topmost, as the style checks of the no-focus test require. If the desktop
    // cannot be created, the assertion ends SetUp early and the test body is skipped, but TearDown
    // still runs, with no page and a null panel.
    void SetUp() override
    {
        m_desktop = make_desktop();
        ASSERT_TRUE(m_desktop);
        m_panel = wine_test::create_plain_window(L"Orvella panel", WS_EX_TOPMOST);
        m_page.emplace(*m_desktop, m_panel);
    }
    void TearDown() override
    {
        // The page goes first because its dispatcher was given the desktop and its calls use the
        // panel's handle. The short pump at the end lets the messages of the destroyed window
        // drain before the next test starts.
        m_page.reset();
        DestroyWindow(m_panel);
        pump_for(20ms);
    }
    // The fixture's EDIT control, in the foreground; nullptr when it did not come up.
    HWND open_target(wine_test::FixtureProcess& target, const wchar_t* title)
    {
        if (!target.wait_ready(10s))
            return nullptr;
        // The window is found by class and title alone, so each test gives its fixture a title of
        // its own; otherwise a window left from an earlier test could be picked.
        HWND top = FindWindowW(L"OrvellaFixture", title);
        // The paste goes to whatever window is in the foreground, so a target that did not get
        // there is of no use and counts as not opened.
        if (!top || !wine_test::make_foreground(top))
            return nullptr;
        return FindWindowExW(top, nullptr, L"EDIT", nullptr);
    }

    std::unique_ptr<Win32Desktop> m_desktop;
    HWND m_panel = nullptr;
    // Declared after the desktop, so it is also destroyed before it when TearDown has not already
    // done so. It is optional because it can be built only once SetUp has the desktop and the
    // panel.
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
    // A successful reply does not mean the target has already pasted. It handles the keys in its
    // own time and then asks this thread to render the text, so the wait has to pump messages; a
    // plain sleep would leave that request unanswered.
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
    // A second desktop has its own owner window, so its write looks like a copy made elsewhere. It
    // comes after the reply and before the loop is pumped, which puts it between the paste and the
    // write-back.
    auto other = make_desktop();
    ASSERT_TRUE(other->write_clipboard_text("copied by the user", ClipboardPrivacy::Ordinary));
    // Gives a pending write-back time to run. If it ignored the newer copy, "earlier text" would
    // be read below.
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
    // Starting the holder may have moved the foreground, so the target is put in front again. The
    // paste then has a valid target, and the held clipboard is the only reason left for it to
    // fail.
    ASSERT_TRUE(wine_test::make_foreground(GetAncestor(edit, GA_ROOT)));

    auto reply = m_page->call("wklej_tekst", {{"text", "never pasted"}});
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->failure, std::string(commands::kClipboardFailurePrefix) + std::string(commands::kClipboardHeldByAnotherParty));
    // Keys sent by mistake would reach the other process with a delay, so an empty control means
    // something only after a pause.
    pump_for(300ms);
    EXPECT_EQ(window_text(edit), L"") << "no Ctrl+V may reach the target";
}

TEST_F(PasteTest, PanelInTheForegroundIsNoTarget)
{
    ASSERT_TRUE(m_desktop->write_clipboard_text("kept", ClipboardPrivacy::Ordinary));
    // No-focus mode is off here, so the panel is in front on purpose and there is no program to
    // bring back. The paste must give up before it touches the clipboard, which is why the earlier
    // text is checked afterwards.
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
        // The counter makes the titles differ between rounds, so that the second round cannot find
        // the first round's window.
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
            // The process must be gone before the panel comes forward; while its window still
            // existed, the paste could rightly bring it back.
            ASSERT_EQ(target.wait_exit(10s), 0u);
        }
        SetForegroundWindow(m_panel);  // as the web view's window does when it takes the focus
        // Confirms the starting state without pumping. Pumping here would deliver the foreground
        // event, the hand-back would run first, and the paste's own check would not be exercised.
        ASSERT_EQ(GetForegroundWindow(), m_panel);

        auto reply = m_page->call("wklej_tekst", {{"text", "reclaimed"}});
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->failure, c.failure);
        if (!c.target_closed) {
            EXPECT_EQ(GetForegroundWindow(), target_window);
            EXPECT_TRUE(pump_until([&] { return window_text(edit) == L"reclaimed"; }, 3s));
        }
        // Leaves the mode off for the next round, which has to open its own target and let the
        // guard see it before switching the mode on again.
        auto off = m_page->call("ustaw_bez_fokusa", {{"enabled", false}});
        ASSERT_TRUE(off && off->ok());
    }
}

// The key messages the fixture's EDIT control has received, in order.
std::vector<wine_test::SeenKey> keys_seen(HWND target)
{
    std::vector<wine_test::SeenKey> keys;
    // The record is kept in the other process, so it is fetched by messages: first the count, then
    // one entry per index. Callers pass the fixture's top-level window here, not the EDIT control.
    const LRESULT count = SendMessageW(target, wine_test::kFixtureKeyCount, 0, 0);
    for (LRESULT i = 0; i < count; ++i)
        keys.push_back(wine_test::unpack_key(SendMessageW(target, wine_test::kFixtureKeyAt, static_cast<WPARAM>(i), 0)));
    return keys;
}

platform::NativeWindow native(HWND window) { return platform::NativeWindow{reinterpret_cast<std::uintptr_t>(window)}; }

TEST_F(PasteTest, KeysCarryTheScanCodesOfTheTargetsLayout)
{
    wine_test::FixtureProcess target(L"edit \"Orvella scan codes\"");
    HWND edit = open_target(target, L"Orvella scan codes");
    ASSERT_TRUE(edit);
    HWND top = GetAncestor(edit, GA_ROOT);

    auto reply = m_page->call("wklej_tekst", {{"text", "skan"}});
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->ok()) << reply->failure.value_or("");
    EXPECT_TRUE(pump_until([&] { return window_text(edit) == L"skan"; }, 3s));

    const std::vector<wine_test::SeenKey> keys = keys_seen(top);
    struct Expected {
        bool up;
        UINT key;
    };
    // V is released before Ctrl, the reverse of the order in which they went down, so the target
    // sees V within a complete Ctrl+V.
    const Expected expected[] = {{false, VK_CONTROL}, {false, 'V'}, {true, 'V'}, {true, VK_CONTROL}};
    ASSERT_EQ(keys.size(), std::size(expected));
    // Scan codes depend on the keyboard layout, and each thread has its own, so the layout is
    // taken from the thread of the target window and not from this one.
    HKL layout = GetKeyboardLayout(GetWindowThreadProcessId(top, nullptr));
    for (std::size_t i = 0; i < keys.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(keys[i].up, expected[i].up);
        EXPECT_EQ(keys[i].key, expected[i].key);
        const UINT scan = MapVirtualKeyExW(expected[i].key, MAPVK_VK_TO_VSC, layout);
        // Zero means the layout has no scan code for the key. Without this check, messages sent
        // with no scan code at all would match a failed lookup.
        EXPECT_NE(scan, 0u);
        EXPECT_EQ(keys[i].scan(), scan) << "lParam " << std::hex << keys[i].lparam;
    }
}

// Inserts only the first g_first_batch_limit records of the first batch, as a system that stops
// part way does; later batches (the releases) go whole.
std::atomic<int> g_send_calls{0};
std::atomic<UINT> g_first_batch_limit{0};
UINT WINAPI send_input_cut_short(UINT count, LPINPUT inputs, int size)
{
    // The counter is zero only for the first call after a test resets it. With a limit of 2, a
    // batch of four records becomes Ctrl down and V down; the next batch passes uncut.
    if (g_send_calls++ == 0)
        count = std::min(count, g_first_batch_limit.load());
    // Returns the number really inserted, which is how the caller learns that the send fell short.
    // With nothing to insert, SendInput is not called at all.
    return count == 0 ? 0 : SendInput(count, inputs, size);
}

TEST(ShortKeySend, ReleasesWhatWentDownAndLeavesTheTextOnTheClipboard)
{
    HWND panel = wine_test::create_plain_window(L"Orvella panel, short send", WS_EX_TOPMOST);
    auto desktop = make_desktop(&send_input_cut_short);
    ASSERT_TRUE(desktop);
    Page page(*desktop, panel, commands::PasteTimings{50ms, 200ms});
    struct Case {
        UINT inserted;
        bool pasted;  // Ctrl and V both went down: the target pasted before the release
    };
    // With 0 records nothing goes down, with 1 only Ctrl, with 2 Ctrl and V, and with 3 V is up
    // again but Ctrl is still held. The paste counts as failed in all four, though in the last two
    // the target already has the text.
    for (const Case& c : {Case{0, false}, Case{1, false}, Case{2, true}, Case{3, true}}) {
        SCOPED_TRACE(c.inserted);
        const std::wstring title = L"Orvella short send " + std::to_wstring(c.inserted);
        wine_test::FixtureProcess target(L"edit \"" + title + L"\"");
        ASSERT_TRUE(target.wait_ready(10s));
        HWND top = FindWindowW(L"OrvellaFixture", title.c_str());
        ASSERT_TRUE(top && wine_test::make_foreground(top));
        HWND edit = FindWindowExW(top, nullptr, L"EDIT", nullptr);
        ASSERT_TRUE(desktop->write_clipboard_text("earlier text", ClipboardPrivacy::Ordinary));

        // Reset just before the call, so that the paste's own key batch is the first one counted
        // in each round.
        g_send_calls = 0;
        g_first_batch_limit = c.inserted;
        const std::string text = "tekst po " + std::to_string(c.inserted);
        auto reply = page.call("wklej_tekst", {{"text", text}});
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->failure, std::string(commands::kKeysNotSent));
        pump_for(400ms);  // well past the write-back's delay: there must be none

        EXPECT_EQ(clipboard_text(*desktop), text) << "the text stays for the user's own Ctrl+V";
        EXPECT_EQ(window_text(edit), c.pasted ? platform::win32::to_utf16(text).value() : L"");
        // The last Ctrl message seen decides. When nothing was inserted and the target saw no Ctrl
        // at all, the flag stays false, which is also right.
        bool control_down = false;
        for (const wine_test::SeenKey& key : keys_seen(top))
            if (key.key == VK_CONTROL)
                control_down = !key.up;
        EXPECT_FALSE(control_down) << "the target's last Ctrl message is a release";
        // The high bit 0x8000 means that the key is down. It is checked in the target's own view
        // and then in the system's, because a Ctrl left down would turn the user's next letters
        // into shortcuts.
        EXPECT_EQ(SendMessageW(top, wine_test::kFixtureControlState, 0, 0) & 0x8000, 0);
        EXPECT_EQ(GetAsyncKeyState(VK_CONTROL) & 0x8000, 0);
    }
    DestroyWindow(panel);
}

TEST(IntegrityLevel, InputIsRefusedByAHigherTargetOrOneThatWillNotBeQueried)
{
    using platform::win32::ProcessIntegrity;
    using Query = ProcessIntegrity::Query;
    // The level constants grow with privilege, from low through medium and high to system, so two
    // levels can be compared as plain numbers.
    const ProcessIntegrity low{Query::Read, SECURITY_MANDATORY_LOW_RID};
    const ProcessIntegrity medium{Query::Read, SECURITY_MANDATORY_MEDIUM_RID};
    const ProcessIntegrity high{Query::Read, SECURITY_MANDATORY_HIGH_RID};
    const ProcessIntegrity system{Query::Read, SECURITY_MANDATORY_SYSTEM_RID};
    const ProcessIntegrity denied{Query::AccessDenied, 0};
    const ProcessIntegrity failed{Query::Failed, 0};
    struct Case {
        const char* name;
        ProcessIntegrity ours;
        ProcessIntegrity target;
        bool refused;
    };
    // A medium panel is refused by a high target because the target's level is greater; equal or
    // lower targets accept input. Denied access to the target counts as a refusal when our own
    // level is known. A query that failed otherwise, on either side, refuses nothing, so the paste
    // is still tried.
    const Case cases[] = {
        {"an administrator's program from an ordinary panel", medium, high, true},
        {"a system program", medium, system, true},
        {"an ordinary program from a sandboxed panel", low, medium, true},
        {"the same level", medium, medium, false},
        {"both run as administrator", high, high, false},
        {"a lower level", high, medium, false},
        {"the target would not be queried", medium, denied, true},
        {"the target could not be queried otherwise (it ended)", medium, failed, false},
        {"our own level unknown", failed, high, false},
        {"our own level denied", denied, denied, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::win32::input_refused(c.ours, c.target), c.refused) << c.name;
}

TEST_F(PasteTest, ProgramNameAndIntegrityOfARealTarget)
{
    // Wine runs every process of the prefix at the same level, so only that case can be real here.
    wine_test::FixtureProcess target(L"edit \"Orvella same level\"");
    HWND edit = open_target(target, L"Orvella same level");
    ASSERT_TRUE(edit);
    const platform::NativeWindow window = native(GetAncestor(edit, GA_ROOT));
    EXPECT_EQ(m_desktop->window_program_name(window), "wine_fixture.exe");
    const platform::win32::ProcessIntegrity ours = platform::win32::current_process_integrity();
    ASSERT_EQ(ours.query, platform::win32::ProcessIntegrity::Query::Read);
    EXPECT_GE(ours.level, static_cast<std::uint32_t>(SECURITY_MANDATORY_MEDIUM_RID));
    const platform::win32::ProcessIntegrity theirs = platform::win32::process_integrity(target.id());
    ASSERT_EQ(theirs.query, platform::win32::ProcessIntegrity::Query::Read);
    EXPECT_EQ(theirs.level, ours.level);
    EXPECT_FALSE(m_desktop->window_refuses_input(window));
    EXPECT_FALSE(m_desktop->window_refuses_input(native(m_panel))) << "our own window";

    PostMessageW(reinterpret_cast<HWND>(window.id), WM_CLOSE, 0, 0);
    // Waits for the process to end, so the handle used below no longer names a window. Both
    // queries must cope with that: an empty name and no refusal.
    ASSERT_EQ(target.wait_exit(10s), 0u);
    EXPECT_EQ(m_desktop->window_program_name(window), "") << "a window that is gone";
    EXPECT_FALSE(m_desktop->window_refuses_input(window));
}

TEST_F(PasteTest, TextIsRenderedWhenAReaderAsksAndTheRequestIsRecorded)
{
    const std::string text = "Zażółć gęślą jaźń ŻÓŁW 😀 🇵🇱";
    auto stamp = m_desktop->write_clipboard_text(text, ClipboardPrivacy::Private);
    ASSERT_TRUE(stamp);
    // Any request waiting for the owner window would be delivered during this pump, so the result
    // below shows that writing alone does not count as being read.
    pump_for(200ms);
    EXPECT_FALSE(m_desktop->clipboard_requested_since(stamp.value())) << "nobody has read it";

    wine_test::FixtureProcess target(L"edit \"Orvella reader\"");
    HWND edit = open_target(target, L"Orvella reader");
    ASSERT_TRUE(edit);
    // Sends the keys directly, without the paste command, so no write-back takes part. The return
    // value is the number of records inserted and must cover the whole sequence.
    ASSERT_EQ(m_desktop->send_keys(commands::kPasteKeys), commands::kPasteKeys.size());
    EXPECT_TRUE(pump_until([&] { return window_text(edit) == platform::win32::to_utf16(text).value(); }, 3s))
        << "the text another process gets is exact";
    EXPECT_TRUE(m_desktop->clipboard_requested_since(stamp.value()));
    EXPECT_TRUE(m_desktop->clipboard_unchanged_since(stamp.value())) << "rendering is not a new write";

    // Our own read renders it too, and counts: the owner window cannot tell who asked.
    auto next = m_desktop->write_clipboard_text("drugi", ClipboardPrivacy::Private);
    ASSERT_TRUE(next);
    // A new write starts with a clean record; the request for the previous text must not count for
    // this stamp.
    EXPECT_FALSE(m_desktop->clipboard_requested_since(next.value()));
    EXPECT_EQ(clipboard_text(*m_desktop), "drugi");
    EXPECT_TRUE(m_desktop->clipboard_requested_since(next.value()));
}

TEST(Clipboard, TextNotRenderedYetOutlivesItsDesktop)
{
    const UINT history = exclusion_format(L"CanIncludeInClipboardHistory");
    auto writer = make_desktop();
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->write_clipboard_text("zostaje po panelu: ąę 😀", ClipboardPrivacy::Private));
    // The text has only been promised so far. When the owner window is destroyed, the system asks
    // it to render everything still outstanding, and this must happen before the desktop's data is
    // gone, or the clipboard would lose the text.
    writer.reset();
    auto reader = make_desktop();
    EXPECT_EQ(clipboard_text(*reader), "zostaje po panelu: ąę 😀");
    EXPECT_TRUE(clipboard_bytes(history)) << "with its privacy marks";
}

TEST_F(PasteTest, RemoteSessionClientReadsTheTextBeforeTheEarlierClipboardComesBack)
{
    // The fixture under a remote-desktop client's name: the write-back waits for its request.
    const std::wstring client = wine_test::windows_path(wine_test::unix_temp_dir()) + L"\\mstsc.exe";
    // FALSE lets the copy replace a file left by an earlier run.
    ASSERT_TRUE(CopyFileW(wine_test::fixture_executable().c_str(), client.c_str(), FALSE));
    // A page of its own, with a 20 s bound far beyond the 3 s allowed below. If the write-back
    // waited for the bound and not for the client's request, the last check would fail.
    Page page(*m_desktop, m_panel, commands::PasteTimings{50ms, 20s});
    ASSERT_TRUE(m_desktop->write_clipboard_text("earlier text", ClipboardPrivacy::Ordinary));
    wine_test::FixtureProcess target(L"edit \"Orvella remote client\"", client);
    HWND edit = open_target(target, L"Orvella remote client");
    ASSERT_TRUE(edit);
    EXPECT_EQ(m_desktop->window_program_name(native(GetAncestor(edit, GA_ROOT))), "mstsc.exe");

    auto reply = page.call("wklej_tekst", {{"text", "do sesji zdalnej"}});
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->ok()) << reply->failure.value_or("");
    EXPECT_TRUE(pump_until([&] { return window_text(edit) == L"do sesji zdalnej"; }, 3s));
    // Far sooner than the 20 s bound: the client's request let the write-back go ahead.
    EXPECT_TRUE(pump_until([&] { return clipboard_text(*m_desktop) == "earlier text"; }, 3s));
}

// What the user copied in another program: an image, HTML, a drawing, text and a private format.
struct UserCopy {
    std::vector<std::uint8_t> dib;
    std::string html;
    std::wstring text;
    UINT html_format = RegisterClipboardFormatW(L"HTML Format");
};

// The first call, without a buffer, only reports the size; the second fills a vector of that size.
// Comparing the bits is needed because two equal metafiles still have different handles.
std::vector<std::uint8_t> metafile_bits(HENHMETAFILE metafile)
{
    std::vector<std::uint8_t> bits(GetEnhMetaFileBits(metafile, 0, nullptr));
    GetEnhMetaFileBits(metafile, static_cast<UINT>(bits.size()), bits.data());
    return bits;
}

// A metafile handle is not global memory, so GlobalLock and GlobalSize in clipboard_bytes cannot
// read it. The bits are copied before the clipboard is closed, while the handle is still valid.
std::optional<std::vector<std::uint8_t>> clipboard_metafile()
{
    if (!OpenClipboard(nullptr))
        return std::nullopt;
    std::optional<std::vector<std::uint8_t>> bits;
    if (HANDLE data = GetClipboardData(CF_ENHMETAFILE))
        bits = metafile_bits(static_cast<HENHMETAFILE>(data));
    CloseClipboard();
    return bits;
}

UserCopy copy_in_another_program(HWND owner)
{
    UserCopy copy;
    BITMAPINFOHEADER header{};
    header.biSize = sizeof header;
    header.biWidth = 3;
    header.biHeight = 2;
    header.biPlanes = 1;
    header.biBitCount = 32;
    header.biCompression = BI_RGB;
    header.biSizeImage = 3 * 2 * 4;
    // A 40-byte header and 24 bytes of pixels make 64 bytes. The snapshot test depends on this
    // size being no smaller than that of the text.
    copy.dib.resize(sizeof header + header.biSizeImage);
    std::memcpy(copy.dib.data(), &header, sizeof header);
    // Gives neighbouring bytes different values: the first pixel byte, at index 40, is 40 * 37 =
    // 1480, which is 200 modulo 256, and the next is 237. A shifted or shortened copy then does
    // not compare equal.
    for (std::size_t i = sizeof header; i < copy.dib.size(); ++i)
        copy.dib[i] = static_cast<std::uint8_t>(i * 37);
    copy.html = "Version:0.9\r\n<b>x</b>";
    copy.text = L"Skopiowane wcześniej: zażółć 😀";
    HDC drawing = CreateEnhMetaFileW(nullptr, nullptr, nullptr, nullptr);
    Rectangle(drawing, 1, 2, 30, 40);
    HENHMETAFILE metafile = CloseEnhMetaFile(drawing);

    using platform::win32::global_copy;
    // A real window is needed here: after opening with a null window, EmptyClipboard leaves the
    // clipboard without an owner and SetClipboardData fails.
    EXPECT_TRUE(OpenClipboard(owner));
    EmptyClipboard();
    // Once placed, each handle belongs to the system, so none is freed here. The order of these
    // calls is the order in which the formats are listed later, and the snapshot test expects it.
    SetClipboardData(CF_DIB, global_copy(copy.dib.data(), copy.dib.size()));
    SetClipboardData(copy.html_format, global_copy(copy.html.data(), copy.html.size()));
    SetClipboardData(CF_ENHMETAFILE, metafile);
    SetClipboardData(CF_UNICODETEXT, global_copy(copy.text.c_str(), (copy.text.size() + 1) * sizeof(wchar_t)));
    // The system does not know what a private format's handle refers to, so no other program can
    // copy it. CF_PRIVATEFIRST is 512, hence the name CF_512 in the snapshot test.
    SetClipboardData(CF_PRIVATEFIRST, global_copy("private", 7));
    CloseClipboard();
    return copy;
}

std::vector<std::string> names(const std::vector<platform::ClipboardItem>& items)
{
    std::vector<std::string> out;
    for (const platform::ClipboardItem& item : items)
        out.push_back(item.format);
    return out;
}

bool contains(const std::vector<std::string>& list, const std::string& name)
{
    return std::find(list.begin(), list.end(), name) != list.end();
}

TEST(Clipboard, SnapshotKeepsEveryCopyableFormatTextFirstWithinTheBound)
{
    HWND owner = wine_test::create_plain_window(L"Orvella user's program");
    auto desktop = make_desktop();
    ASSERT_TRUE(desktop);
    const UserCopy copy = copy_in_another_program(owner);
    const std::size_t text_bytes = (copy.text.size() + 1) * sizeof(wchar_t);
    ASSERT_LT(copy.html.size(), text_bytes) << "so that only priority keeps the text when room is short";

    struct Case {
        const char* name;
        std::size_t bound;
        std::vector<std::string> kept;  // in the owner's order
    };
    // The text takes 32 units, or 64 bytes, with its NUL, and the image is 64 bytes too. In the
    // owner's order the image would use up the middle bound; taking the text first leaves no room
    // for the image or the 21 bytes of HTML.
    const Case cases[] = {
        {"room for all", 1 << 20, {"CF_8", "HTML Format", "CF_14", "CF_13"}},
        {"room for the text only: it goes first", text_bytes, {"CF_13"}},
        {"no room", 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto snapshot = desktop->read_clipboard(c.bound);
        ASSERT_TRUE(snapshot) << snapshot.error();
        EXPECT_EQ(names(snapshot.value().items), c.kept);
        const std::vector<std::string>& left_out = snapshot.value().left_out;
        EXPECT_TRUE(contains(left_out, "CF_512")) << "a private format's handle cannot be copied";
        // Comparing the two answers for inequality means that each format must be in exactly one
        // list: kept or reported as left out, not both and not neither.
        for (const char* format : {"CF_8", "HTML Format", "CF_14", "CF_13"})
            EXPECT_NE(contains(c.kept, format), contains(left_out, format)) << format;
        // Windows derives these from the text, the image and the metafile by itself. They need no
        // copy and are no loss, so they belong in neither list.
        for (const char* synthesized : {"CF_1", "CF_7", "CF_16", "CF_2", "CF_17", "CF_3"}) {
            EXPECT_FALSE(contains(names(snapshot.value().items), synthesized)) << synthesized;
            EXPECT_FALSE(contains(left_out, synthesized)) << synthesized;
        }
        // Only the first case keeps four items, so the fixed indexes are valid there. The metafile
        // at index 2 is compared by its bits in the paste test that follows.
        if (c.kept.size() == 4) {
            const auto& items = snapshot.value().items;
            EXPECT_EQ(items[0].bytes, std::string(copy.dib.begin(), copy.dib.end()));
            EXPECT_EQ(items[1].bytes, copy.html);
            EXPECT_EQ(items[3].bytes,
                      std::string(reinterpret_cast<const char*>(copy.text.c_str()), text_bytes));
        }
    }

    // An empty snapshot leaves the clipboard empty.
    auto stamp = desktop->write_clipboard({});
    ASSERT_TRUE(stamp);
    EXPECT_TRUE(desktop->clipboard_unchanged_since(stamp.value()));
    ASSERT_TRUE(OpenClipboard(nullptr));
    EXPECT_EQ(CountClipboardFormats(), 0);
    CloseClipboard();
    DestroyWindow(owner);
}

TEST_F(PasteTest, EveryFormatTheUserCopiedComesBackAfterThePaste)
{
    HWND owner = wine_test::create_plain_window(L"Orvella user's program");
    const UserCopy copy = copy_in_another_program(owner);
    // Read before the paste replaces the content, so the later comparison is with what the
    // clipboard really returned, including any extra bytes at the end of the block.
    const auto text_before = clipboard_bytes(CF_UNICODETEXT);
    const auto metafile_before = clipboard_metafile();
    ASSERT_TRUE(text_before && metafile_before);

    Page page(*m_desktop, m_panel, commands::PasteTimings{50ms, 200ms});
    wine_test::FixtureProcess target(L"edit \"Orvella every format\"");
    HWND edit = open_target(target, L"Orvella every format");
    ASSERT_TRUE(edit);
    auto reply = page.call("wklej_tekst", {{"text", "wklejony"}});
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->ok()) << reply->failure.value_or("");
    EXPECT_TRUE(pump_until([&] { return window_text(edit) == L"wklejony"; }, 3s));

    // The return of the text is the sign that the write-back has happened; the other formats come
    // with it and are then read once, without waiting.
    EXPECT_TRUE(pump_until([&] { return clipboard_bytes(CF_UNICODETEXT) == text_before; }, 3s));
    EXPECT_EQ(clipboard_bytes(CF_DIB), copy.dib);
    EXPECT_EQ(clipboard_bytes(copy.html_format), std::vector<std::uint8_t>(copy.html.begin(), copy.html.end()));
    EXPECT_EQ(clipboard_metafile(), metafile_before);
    EXPECT_FALSE(clipboard_bytes(CF_PRIVATEFIRST)) << "left out: it cannot be copied";
    DestroyWindow(owner);
}

TEST_F(PasteTest, NoFocusTogglesOnlyItsBitAndOffBringsThePanelForward)
{
    const LONG_PTR before = GetWindowLongPtrW(m_panel, GWL_EXSTYLE);
    // These two preconditions give the later comparisons their meaning: the topmost bit must be
    // there to be lost, and the no-activate bit must be absent to be added.
    ASSERT_TRUE(before & WS_EX_TOPMOST);
    ASSERT_FALSE(before & WS_EX_NOACTIVATE);
    HWND other = wine_test::create_plain_window(L"Orvella other program");
    ASSERT_TRUE(wine_test::make_foreground(other));

    for (int round = 0; round < 2; ++round) {  // twice in a row is the same as once
        auto on = m_page->call("ustaw_bez_fokusa", {{"enabled", true}});
        ASSERT_TRUE(on && on->ok());
        // Compares the whole style and not just the one bit, so losing the topmost bit or changing
        // any other would be noticed.
        EXPECT_EQ(GetWindowLongPtrW(m_panel, GWL_EXSTYLE), before | WS_EX_NOACTIVATE);
        EXPECT_EQ(GetForegroundWindow(), other) << "switching on gives nothing away";
    }
    for (int round = 0; round < 2; ++round) {
        // Each round starts with the other program in front, because the round before brought the
        // panel forward. In the second round the mode is already off, and switching it off must
        // still raise the panel.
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
    // Both fixtures must be up before either window is looked up, and a window that appears late
    // could also take the foreground in the middle of the sequence.
    ASSERT_TRUE(first.wait_ready(10s) && second.wait_ready(10s));
    HWND first_window = FindWindowW(L"OrvellaFixture", L"Orvella guard first");
    HWND second_window = FindWindowW(L"OrvellaFixture", L"Orvella guard second");
    // Coming back to the first window shows that the guard follows each change and does not stop
    // at the first or the newest program. It also leaves the first window as the one to return to
    // in the cases below.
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
        // Puts the other program in front again before each case, so that the panel's activation
        // is a real change and the guard has a window to hand back to.
        ASSERT_TRUE(wine_test::make_foreground(first_window));
        SetWindowLongPtrW(panel, GWL_EXSTYLE, c.no_activate ? style | WS_EX_NOACTIVATE : style);
        SetForegroundWindow(panel);  // what the web view's window does when it takes the focus
        // The events reach the guard through this thread's messages, so nothing is handed back
        // until they are pumped. In the second case the pump gives an unwanted hand-back time to
        // show.
        pump_for(400ms);
        EXPECT_EQ(GetForegroundWindow(), c.expected_in_front);
    }

    // A program that has ended is nobody to give the foreground to.
    PostMessageW(first_window, WM_CLOSE, 0, 0);
    ASSERT_EQ(first.wait_exit(10s), 0u);
    EXPECT_EQ(guard->previous_other(), nullptr);
    // The guard goes before the panel, so it does not react to the foreground change that
    // destroying the panel can cause.
    guard.reset();
    DestroyWindow(panel);
}

// Runs with PATH starting at tests/wine/fake-bin, whose xdg-open records its arguments.
class ShellOpenTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The variable is null when the program is started by hand. The assertion then ends SetUp,
        // so the real browser launcher is not started by accident.
        const char* log = std::getenv("ORVELLA_FAKE_XDG_OPEN_LOG");
        ASSERT_TRUE(log) << "run through ctest: the fake xdg-open is set up there";
        // The fake is a Unix program and its log has a Unix path; this process needs the same file
        // under its Windows path.
        m_log = wine_test::windows_path(log);
        // Removes the log of an earlier test, because the mere existence of the file is taken as
        // the sign that the launcher ran.
        DeleteFileW(m_log.c_str());
        m_desktop = make_desktop();
        ASSERT_TRUE(m_desktop);
    }
    // Returns nothing if the log does not appear within the limit. The tests use this both ways:
    // as a failure when a launch is expected, and as the proof that none took place.
    std::optional<std::string> recorded(std::chrono::milliseconds limit)
    {
        if (!pump_until([&] { return GetFileAttributesW(m_log.c_str()) != INVALID_FILE_ATTRIBUTES; }, limit))
            return std::nullopt;
        pump_for(100ms);  // the fake writes and closes at once; give it a moment anyway
        // Opened in binary mode so that line ends are not translated and the content can be
        // compared byte for byte.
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
    // One argument shows that the address was not split, and the exact text shows that '&', ';',
    // the quotes and $(id) were passed on literally and not interpreted by a shell.
    EXPECT_EQ(*seen, "argc=1\n" + url + "\n");
}

TEST_F(ShellOpenTest, RefusedSchemesNeverReachTheShell)
{
    Page page(*m_desktop, nullptr);
    // The check is stricter than a URL parser: an upper-case scheme or a leading blank is refused,
    // although a parser would accept both as https.
    for (const char* url : {"HTTPS://example.test/", " https://example.test/", "file:///etc/passwd", "mailto:a@b.c"}) {
        auto reply = page.call("otworz_w_przegladarce", {{"url", url}});
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->failure, std::string("Dozwolone tylko adresy http(s).")) << url;
    }
    // One check after the loop covers all four addresses, since a launch for any of them would
    // have created the log. The wait allows for a launcher that starts slowly.
    EXPECT_FALSE(recorded(1500ms));
}

}  // namespace
}  // namespace orvella

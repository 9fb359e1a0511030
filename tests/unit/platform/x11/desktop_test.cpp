// The X11 layer's own facts on a real X server: foreground and its process, clipboard reads
// from every kind of owner, write stamps, privacy marks, and the keystroke batch.
#include <algorithm>
#include <chrono>
#include <unistd.h>

#include "commands/paste.h"
#include "support/x11_test.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace orvella::x11test {
namespace {

ORVELLA_X11_SESSION(SessionOptions{});

using Clock = std::chrono::steady_clock;
using platform::ClipboardPrivacy;

class DesktopOnX11 : public X11Test {};

TEST_F(DesktopOnX11, ForegroundWindowAndItsProcess)
{
    auto active = desktop->foreground_window();
    ASSERT_TRUE(active);
    EXPECT_EQ(active->id, fixture->window());
    EXPECT_EQ(desktop->window_process_id(*active), static_cast<platform::ProcessId>(fixture->pid()));
    EXPECT_EQ(desktop->window_program_name(*active), "orvella_text_fixture");
    // An id of no connected client (the last client slot of the server) has no process to name.
    EXPECT_EQ(desktop->window_program_name({0x1FE00001}), "");

    unsigned long panel_window = make_panel();
    desktop->bring_to_foreground({panel_window});
    ASSERT_TRUE(pump_until([&] { return active_is(panel_window); }, 5s));
    EXPECT_EQ(desktop->window_process_id({panel_window}), desktop->current_process_id());
    EXPECT_EQ(desktop->current_process_id(), static_cast<platform::ProcessId>(getpid()));
}

TEST_F(DesktopOnX11, ReadsTextFromAnotherProgramAndFromItself)
{
    // A megabyte goes over the incremental transfer; the reader must stitch it together.
    std::string big(1024 * 1024, 'x');
    for (std::size_t i = 0; i < big.size(); i += 1000)
        big.replace(i, 2, "ż");
    for (const std::string& text : {std::string("Zażółć gęślą jaźń 🙂"), big}) {
        ASSERT_TRUE(fixture->copy(text));
        auto read = desktop->read_clipboard_text();
        ASSERT_TRUE(read.ok()) << read.error();
        EXPECT_EQ(read->size(), text.size());
        EXPECT_TRUE(*read == text);
    }

    ASSERT_TRUE(desktop->write_clipboard_text("nasz własny", ClipboardPrivacy::Private).ok());
    auto own = desktop->read_clipboard_text();
    ASSERT_TRUE(own.ok()) << own.error();
    EXPECT_EQ(*own, "nasz własny");

    // A copy made elsewhere in this process (the page's own copy): asking it over the X server
    // would wait for our own main loop, so it must be answered in-process.
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), "skopiowane na stronie", -1);
    auto start = Clock::now();
    auto in_process = desktop->read_clipboard_text();
    EXPECT_LT(Clock::now() - start, 100ms);
    ASSERT_TRUE(in_process.ok()) << in_process.error();
    EXPECT_EQ(*in_process, "skopiowane na stronie");
}

TEST_F(DesktopOnX11, AReadFromAnOwnerThatNeverAnswersGivesUpAtTheDeadline)
{
    ASSERT_TRUE(fixture->hang_clipboard());
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto start = Clock::now();
        auto read = desktop->read_clipboard_text();
        auto took = Clock::now() - start;
        EXPECT_FALSE(read.ok());
        EXPECT_GE(took, 200ms);
        EXPECT_LT(took, 600ms);
    }
    // Once the owner changes, reads work again and no stale answer gets in the way.
    ASSERT_TRUE(fixture->copy("po awarii"));
    auto read = desktop->read_clipboard_text();
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(*read, "po awarii");
}

TEST_F(DesktopOnX11, AStampHoldsOnlyWhileOurWriteIsStillOnTheClipboard)
{
    auto first = desktop->write_clipboard_text("pierwszy", ClipboardPrivacy::Private);
    ASSERT_TRUE(first.ok());
    EXPECT_TRUE(desktop->clipboard_unchanged_since(*first));

    // Another program's copy counts at once, before our event queue has seen it.
    ASSERT_TRUE(fixture->copy("skopiowane"));
    EXPECT_FALSE(desktop->clipboard_unchanged_since(*first));

    auto second = desktop->write_clipboard_text("drugi", ClipboardPrivacy::Private);
    auto third = desktop->write_clipboard_text("trzeci", ClipboardPrivacy::Private);
    ASSERT_TRUE(second.ok() && third.ok());
    EXPECT_FALSE(desktop->clipboard_unchanged_since(*second));
    EXPECT_TRUE(desktop->clipboard_unchanged_since(*third));
    EXPECT_EQ(fixture->clipboard(), "trzeci");
}

TEST_F(DesktopOnX11, PrivateTextCarriesThePasswordManagerHintAndOrdinaryTextDoesNot)
{
    struct Case {
        ClipboardPrivacy privacy;
        const char* hint;
    };
    for (const Case& c : {Case{ClipboardPrivacy::Private, "secret"}, Case{ClipboardPrivacy::Ordinary, ""}}) {
        SCOPED_TRACE(c.hint);
        ASSERT_TRUE(desktop->write_clipboard_text("dane pacjenta", c.privacy).ok());
        auto targets = fixture->clipboard_targets();
        ASSERT_TRUE(targets);
        bool has_hint = std::find(targets->begin(), targets->end(), "x-kde-passwordManagerHint") != targets->end();
        EXPECT_EQ(has_hint, *c.hint != '\0');
        EXPECT_EQ(fixture->clipboard_hint(), c.hint);
        EXPECT_EQ(fixture->clipboard(), "dane pacjenta");
    }
}

TEST_F(DesktopOnX11, TheKeyBatchPastesAndReleasesEveryKey)
{
    ASSERT_TRUE(desktop->write_clipboard_text("Ctrl+V z XTest", ClipboardPrivacy::Ordinary).ok());
    desktop->send_keys(commands::kPasteKeys);
    EXPECT_TRUE(fixture->wait_for_text("Ctrl+V z XTest", 3s));

    Display* display = gdk_x11_get_default_xdisplay();
    char keys[32];
    XQueryKeymap(display, keys);
    for (KeySym sym : {XK_Control_L, XK_v}) {
        KeyCode code = XKeysymToKeycode(display, sym);
        EXPECT_FALSE(keys[code / 8] & (1 << (code % 8))) << XKeysymToString(sym) << " is still down";
    }
}

TEST_F(DesktopOnX11, RunAfterRunsOnTheMainLoopAfterTheDelay)
{
    auto start = Clock::now();
    std::optional<Clock::duration> ran_after;
    desktop->run_after(100ms, [&] { ran_after = Clock::now() - start; });
    desktop->sleep(150ms);
    EXPECT_FALSE(ran_after) << "ran while the main thread was blocked";
    ASSERT_TRUE(pump_until([&] { return ran_after.has_value(); }, 2s));
    EXPECT_GE(*ran_after, 100ms);

    // A task still pending when the desktop goes away is dropped, not run on a dead object.
    bool late = false;
    desktop->run_after(50ms, [&] { late = true; });
    desktop.reset();
    pump(150ms);
    EXPECT_FALSE(late);
}

}  // namespace
}  // namespace orvella::x11test

// The X11 layer's own facts on a real X server: foreground and its process, clipboard reads
// from every kind of owner, write stamps, privacy marks, and the keystroke batch.
#include <algorithm>
#include <chrono>
#include <map>
#include <unistd.h>

#include <functional>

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

// Bytes that look like an image and compress badly: the transfer must carry every one.
std::string image_bytes(std::size_t size, std::uint32_t seed)
{
    std::string bytes = "\x89PNG\r\n\x1a\n";
    while (bytes.size() < size) {
        seed = seed * 1664525u + 1013904223u;
        bytes.push_back(static_cast<char>(seed >> 24));
    }
    return bytes;
}

bool is_meta(const std::string& target)
{
    for (const char* meta : {"TARGETS", "MULTIPLE", "TIMESTAMP", "SAVE_TARGETS"})
        if (target == meta)
            return true;
    return false;
}

// Every content target the fixture sees on the clipboard, with its type and bytes.
std::map<std::string, TextFixture::TargetData> everything_on_the_clipboard(TextFixture& fixture)
{
    std::map<std::string, TextFixture::TargetData> all;
    for (const std::string& target : fixture.clipboard_targets().value_or(std::vector<std::string>{}))
        if (!is_meta(target))
            if (auto data = fixture.clipboard_data(target))
                all[target] = *data;
    return all;
}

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
    auto stamp = desktop->write_clipboard_text("Ctrl+V z XTest", ClipboardPrivacy::Ordinary);
    ASSERT_TRUE(stamp.ok());
    EXPECT_EQ(desktop->send_keys(commands::kPasteKeys), commands::kPasteKeys.size());
    EXPECT_TRUE(fixture->wait_for_text("Ctrl+V z XTest", 3s));
    // The paste itself is a request for the content.
    EXPECT_TRUE(desktop->clipboard_requested_since(*stamp));

    Display* display = gdk_x11_get_default_xdisplay();
    char keys[32];
    XQueryKeymap(display, keys);
    for (KeySym sym : {XK_Control_L, XK_v}) {
        KeyCode code = XKeysymToKeycode(display, sym);
        EXPECT_FALSE(keys[code / 8] & (1 << (code % 8))) << XKeysymToString(sym) << " is still down";
    }
}

TEST_F(DesktopOnX11, EveryFormatGoesBackAsItWasRead)
{
    const std::string text = "Zażółć gęślą jaźń 🙂";
    const std::string image = image_bytes(300 * 1024, 7);
    struct Case {
        const char* name;
        std::function<void()> fill;
        const char* first;  // the text form the snapshot starts with
    };
    const Case cases[] = {
        // GTK's own text offer: several text targets, TEXT and COMPOUND_TEXT typed otherwise.
        {"text copied in another program", [&] { ASSERT_TRUE(fixture->copy(text)); }, "UTF8_STRING"},
        {"an image and text in another program",
         [&] {
             ASSERT_TRUE(fixture->offer({{"image/png", image}, {"text/plain;charset=utf-8", text}, {"STRING", "abc"}}));
         },
         "text/plain;charset=utf-8"},
        {"text copied in this process",
         [&] { gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text.c_str(), -1); },
         "UTF8_STRING"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.fill();
        auto before = everything_on_the_clipboard(*fixture);
        ASSERT_GE(before.size(), 2u);

        auto start = Clock::now();
        auto snapshot = desktop->read_clipboard(commands::kClipboardSnapshotBound);
        auto took = Clock::now() - start;
        ASSERT_TRUE(snapshot.ok()) << snapshot.error();
        EXPECT_LT(took, 1s);
        ASSERT_FALSE(snapshot->items.empty());
        EXPECT_EQ(snapshot->items.front().format, c.first);
        EXPECT_EQ(snapshot->items.size(), before.size());
        EXPECT_TRUE(snapshot->left_out.empty());

        // Another owner in between, as the paste's own text would be.
        ASSERT_TRUE(desktop->write_clipboard_text("wklejany", ClipboardPrivacy::Private).ok());
        auto back = desktop->write_clipboard(*snapshot);
        ASSERT_TRUE(back.ok());
        EXPECT_TRUE(desktop->clipboard_unchanged_since(*back));
        auto after = everything_on_the_clipboard(*fixture);
        EXPECT_EQ(after.size(), before.size());
        for (const auto& [target, data] : before) {
            SCOPED_TRACE(target);
            ASSERT_TRUE(after.contains(target));
            EXPECT_EQ(after[target].type, data.type);
            EXPECT_TRUE(after[target].bytes == data.bytes) << after[target].bytes.size() << " bytes";
        }
        // What we put back reads back the same, without asking the X server.
        auto again = desktop->read_clipboard(commands::kClipboardSnapshotBound);
        ASSERT_TRUE(again.ok());
        EXPECT_TRUE(again->items == snapshot->items);
    }
}

TEST_F(DesktopOnX11, TheBoundKeepsTheTextAndNamesWhatDoesNotFit)
{
    const std::string text = "Rozpoznanie: J06.9";
    // 4 MiB goes over an incremental transfer, which the reader gives up after its first answer.
    for (std::size_t image_size : {std::size_t{200 * 1024}, std::size_t{4 * 1024 * 1024}}) {
        SCOPED_TRACE(image_size);
        ASSERT_TRUE(fixture->offer({{"image/png", image_bytes(image_size, 3)}, {"UTF8_STRING", text}}));
        auto snapshot = desktop->read_clipboard(text.size() + 100 * 1024);
        ASSERT_TRUE(snapshot.ok()) << snapshot.error();
        ASSERT_EQ(snapshot->items.size(), 1u);
        EXPECT_EQ(snapshot->items[0], (platform::ClipboardItem{"UTF8_STRING", text}));
        EXPECT_EQ(snapshot->left_out, std::vector<std::string>{"image/png"});
        // An abandoned transfer leaves nothing behind that a later read could mistake.
        auto all = desktop->read_clipboard(commands::kClipboardSnapshotBound);
        ASSERT_TRUE(all.ok()) << all.error();
        ASSERT_EQ(all->items.size(), 2u);
        EXPECT_EQ(all->items[1].bytes.size(), image_size);
    }
}

TEST_F(DesktopOnX11, AnEmptySnapshotLeavesTheClipboardEmpty)
{
    ASSERT_TRUE(fixture->copy("cokolwiek"));
    auto emptied = desktop->write_clipboard({});
    ASSERT_TRUE(emptied.ok());
    EXPECT_EQ(fixture->clipboard(), "");
    EXPECT_EQ(fixture->clipboard_targets(), std::vector<std::string>{});
    EXPECT_TRUE(desktop->clipboard_unchanged_since(*emptied));
    auto read = desktop->read_clipboard(1024);
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_TRUE(read->items.empty());

    // Also when the content being dropped is our own.
    ASSERT_TRUE(fixture->copy("nowy"));
    EXPECT_FALSE(desktop->clipboard_unchanged_since(*emptied));
    ASSERT_TRUE(desktop->write_clipboard_text("nasz", ClipboardPrivacy::Private).ok());
    ASSERT_TRUE(desktop->write_clipboard({}).ok());
    EXPECT_EQ(fixture->clipboard(), "");
}

TEST_F(DesktopOnX11, ARequestForTheContentIsSeenAndAListOfTargetsIsNot)
{
    auto read_by_nobody = desktop->write_clipboard_text("nikt nie czytał", ClipboardPrivacy::Private);
    ASSERT_TRUE(read_by_nobody.ok());
    pump(100ms);
    EXPECT_FALSE(desktop->clipboard_requested_since(*read_by_nobody));

    auto stamp = desktop->write_clipboard_text("do wklejenia", ClipboardPrivacy::Private);
    ASSERT_TRUE(stamp.ok());
    ASSERT_TRUE(fixture->clipboard_targets());
    EXPECT_FALSE(desktop->clipboard_requested_since(*stamp));
    ASSERT_EQ(fixture->clipboard(), "do wklejenia");
    EXPECT_TRUE(desktop->clipboard_requested_since(*stamp));
    EXPECT_FALSE(desktop->clipboard_requested_since(*read_by_nobody));

    // Our own reads are nobody's request.
    auto snapshot = desktop->write_clipboard({{{"image/png", image_bytes(1000, 1)}, {"UTF8_STRING", "x"}}, {}});
    ASSERT_TRUE(snapshot.ok());
    ASSERT_TRUE(desktop->read_clipboard_text().ok());
    ASSERT_TRUE(desktop->read_clipboard(1024 * 1024).ok());
    EXPECT_FALSE(desktop->clipboard_requested_since(*snapshot));
    ASSERT_TRUE(fixture->clipboard_data("image/png"));
    EXPECT_TRUE(desktop->clipboard_requested_since(*snapshot));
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

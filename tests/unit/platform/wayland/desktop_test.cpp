// The Wayland layer's members one by one on a real headless sway: the clipboard's stamps and
// requests, its failure kinds and bound, the foreground window and its process from sway's IPC and
// from foreign-toplevel, our own windows' focus settings.
#include <cstdlib>
#include <string>

#include "platform/wayland/desktop_on_socket.h"
#include "support/sway_test.h"

namespace orvella::waylandtest {
namespace {

// Checks the desktop object's answers from a second side on a live compositor. The fixture program
// holds the focus and owns the clipboard as a stranger would, paste_as asks for the clipboard as
// an outside program, and make_panel opens a GTK window of this process. Windows travel as ids
// that go back into the desktop to ask for their process or to activate them. Clipboard writes
// return a stamp, and later questions are asked against it. Focus changes arrive asynchronously,
// so the cases wait with pump_until before they compare.
ORVELLA_SWAY_SESSION(Layout{});

using platform::ClipboardFailure;
using platform::ClipboardItem;
using platform::ClipboardPrivacy;
using platform::ClipboardSnapshot;

// A failed read becomes the fallback, so a polling condition can compare plain strings and simply
// try again.
template <typename T>
std::string value_or(const Result<T>& r, std::string fallback) { return r.ok() ? *r : fallback; }

class DesktopOnSway : public SwayTest {};

TEST_F(DesktopOnSway, TheFocusedProgramAndItsProcessComeFromSwaysTree)
{
    // Relies on the fixture's window holding the focus when the case starts.
    auto window = desktop->foreground_window();
    ASSERT_TRUE(window);
    EXPECT_EQ(desktop->window_process_id(*window), static_cast<platform::ProcessId>(fixture->pid()));
    EXPECT_EQ(desktop->window_program_name(*window), "orvella_wayland_text_fixture");
    EXPECT_FALSE(desktop->window_refuses_input(*window));

    // Our own toplevel takes the focus: it is named as the GTK window the host would hand over.
    GtkWindow* ours = make_panel();
    ASSERT_TRUE(pump_until([&] { return gtk_window_is_active(ours); }, 5s));
    auto now = desktop->foreground_window();
    ASSERT_TRUE(now);
    // A window of this process is identified by the address of its GtkWindow, so the id can be
    // compared with a pointer the caller already holds.
    EXPECT_EQ(now->id, reinterpret_cast<std::uintptr_t>(ours));
    EXPECT_EQ(desktop->window_process_id(*now), desktop->current_process_id());

    // Brought back by the id sway gave it.
    desktop->bring_to_foreground(*window);
    // The compositor moves the focus in its own time, so the result is polled rather than read
    // once.
    EXPECT_TRUE(pump_until([&] { return foreground_pid() == static_cast<platform::ProcessId>(fixture->pid()); }, 5s));
}

TEST_F(DesktopOnSway, WithoutSwaysIpcTheActivatedToplevelIsNamedWithoutAProcess)
{
    // Another wlroots compositor: no SWAYSOCK, so foreign-toplevel management it is.
    auto generic = platform::wayland::make_desktop_on_socket(std::getenv("WAYLAND_DISPLAY"), gdk_display_get_default(),
                                                             "", platform::wayland::Needs::ClipboardAndKeys);
    ASSERT_TRUE(generic);
    auto fixture_window = generic->foreground_window();
    ASSERT_TRUE(fixture_window);
    // Foreign-toplevel management carries no process id, so 0 stands for "not known".
    EXPECT_EQ(generic->window_process_id(*fixture_window), 0u);

    GtkWindow* ours = make_panel();
    ASSERT_TRUE(pump_until([&] { return gtk_window_is_active(ours); }, 5s));
    EXPECT_EQ(generic->foreground_window()->id, reinterpret_cast<std::uintptr_t>(ours));
    // Activated again through the toplevel's handle.
    generic->bring_to_foreground(*fixture_window);
    // With no process id to compare, the panel losing the focus is the sign that the activation
    // worked.
    EXPECT_TRUE(pump_until([&] { return !gtk_window_is_active(ours); }, 5s));
    auto back = generic->foreground_window();
    ASSERT_TRUE(back);
    // The same toplevel must keep its id while the focus goes away and comes back, or an id
    // remembered earlier could not be used to return to it.
    EXPECT_EQ(back->id, fixture_window->id);
}

TEST_F(DesktopOnSway, AStampHoldsUntilSomebodyElseCopiesAndARequestIsSeenOnlyFromOthers)
{
    auto stamp = desktop->write_clipboard_text("Zażółć gęślą jaźń", ClipboardPrivacy::Private);
    ASSERT_TRUE(stamp.ok());
    EXPECT_TRUE(desktop->clipboard_unchanged_since(*stamp));
    EXPECT_EQ(desktop->read_clipboard_text().value(), "Zażółć gęślą jaźń");
    // Asked before any outside paste: only then does a false answer show that our own read was
    // left out.
    EXPECT_FALSE(desktop->clipboard_requested_since(*stamp)) << "our own read counted as a request";

    EXPECT_EQ(paste_as("text/plain;charset=utf-8"), "Zażółć gęślą jaźń");
    // The hint type with the value "secret" is how clipboard managers are asked not to keep the
    // text.
    EXPECT_EQ(paste_as("x-kde-passwordManagerHint"), "secret");
    EXPECT_TRUE(desktop->clipboard_requested_since(*stamp));

    auto ordinary = desktop->write_clipboard_text("zwykły", ClipboardPrivacy::Ordinary);
    ASSERT_TRUE(ordinary.ok());
    EXPECT_FALSE(desktop->clipboard_unchanged_since(*stamp)) << "a later write of ours replaced it";
    // Requests are counted per stamp: the two pastes above belong to the private text and must not
    // show up against this one.
    EXPECT_FALSE(desktop->clipboard_requested_since(*ordinary));
    EXPECT_FALSE(paste_as("x-kde-passwordManagerHint")) << "ordinary text marked private";

    ASSERT_TRUE(fixture->copy("skopiowane gdzie indziej"));
    EXPECT_FALSE(desktop->clipboard_unchanged_since(*ordinary));
    EXPECT_EQ(desktop->read_clipboard_text().value(), "skopiowane gdzie indziej");
}

TEST_F(DesktopOnSway, WhatOurOwnPageCopiedIsReadAtOnce)
{
    // An ordinary Wayland client sets the selection while it has the keyboard focus, so the panel
    // must be active before GTK is given the text.
    GtkWindow* ours = make_panel();
    ASSERT_TRUE(pump_until([&] { return gtk_window_is_active(ours); }, 5s));
    const std::string copied = "skopiowane w panelu: ŻÓŁĆ";
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), copied.c_str(), -1);
    ASSERT_TRUE(pump_until([&] { return paste_as("text/plain;charset=utf-8") == copied; }, 5s));

    // GTK of this very process owns it: through the compositor the answer would need the main
    // loop the read holds up, and would never come in time.
    auto start = std::chrono::steady_clock::now();
    auto text = desktop->read_clipboard_text();
    ASSERT_TRUE(text.ok()) << text.error();
    EXPECT_EQ(*text, copied);
    auto snapshot = desktop->read_clipboard(1 << 20);
    ASSERT_TRUE(snapshot.ok()) << snapshot.error();
    ASSERT_FALSE(snapshot->items.empty());
    EXPECT_EQ(snapshot->items.front().bytes, copied);
    // One limit for both reads together, the plain text and the snapshot.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 200ms);

    // Once another program copies, the compositor's answer counts again.
    ASSERT_TRUE(fixture->copy("z innego programu"));
    EXPECT_TRUE(pump_until([&] { return value_or(desktop->read_clipboard_text(), "") == "z innego programu"; }, 3s));
}

TEST_F(DesktopOnSway, TextThatIsNotUtf8IsRefusedAndANulEndsTheText)
{
    // The bytes 0xff and 0xfe occur nowhere in valid UTF-8, so the write must fail before anything
    // is offered.
    auto bad = desktop->write_clipboard_text("\xff\xfe", ClipboardPrivacy::Private);
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error(), ClipboardFailure::CouldNotPlaceText);

    // The length is given because a plain literal would stop at the NUL: 5 bytes of "przed", the
    // NUL and 2 of "po" make 8.
    ASSERT_TRUE(desktop->write_clipboard_text(std::string("przed\0po", 8), ClipboardPrivacy::Ordinary).ok());
    EXPECT_EQ(paste_as("text/plain;charset=utf-8"), "przed");
}

TEST_F(DesktopOnSway, ASnapshotKeepsTextFirstWithinItsBoundAndAnEmptyOneEmptiesTheClipboard)
{
    const std::string image(4096, '\x42');
    // The image is offered first on purpose: text at the front of the snapshot then comes from the
    // desktop's ordering, not from the owner's.
    ASSERT_TRUE(fixture->offer({{"image/png", image}, {"text/plain;charset=utf-8", "opis"}}));
    auto all = desktop->read_clipboard(1 << 20);
    ASSERT_TRUE(all.ok()) << all.error();
    EXPECT_EQ(all->items, (std::vector<ClipboardItem>{{"text/plain;charset=utf-8", "opis"}, {"image/png", image}}));
    EXPECT_TRUE(all->left_out.empty());

    // With a bound of 100 bytes the 4 of "opis" fit and the 4096 of the image do not. The type
    // dropped is reported in left_out, and the read still succeeds.
    auto bounded = desktop->read_clipboard(100);
    ASSERT_TRUE(bounded.ok());
    EXPECT_EQ(bounded->items, (std::vector<ClipboardItem>{{"text/plain;charset=utf-8", "opis"}}));
    EXPECT_EQ(bounded->left_out, (std::vector<std::string>{"image/png"}));

    auto emptied = desktop->write_clipboard(ClipboardSnapshot{});
    ASSERT_TRUE(emptied.ok());
    EXPECT_FALSE(run_program({"wl-paste", "--list-types"})) << "the clipboard still offers something";
    EXPECT_TRUE(desktop->clipboard_unchanged_since(*emptied));
    // An empty clipboard is a successful read with no items, not a failure.
    EXPECT_TRUE(desktop->read_clipboard(100)->items.empty());
    ASSERT_TRUE(fixture->copy("nowe"));
    EXPECT_FALSE(desktop->clipboard_unchanged_since(*emptied));
}

TEST_F(DesktopOnSway, AnOwnerThatNeverAnswersCostsOneDeadline)
{
    ASSERT_TRUE(fixture->hang_clipboard());
    auto start = std::chrono::steady_clock::now();
    auto text = desktop->read_clipboard_text();
    EXPECT_FALSE(text.ok());
    auto snapshot = desktop->read_clipboard(1 << 20);
    EXPECT_FALSE(snapshot.ok());
    // The limit covers both reads, so a silent owner may not hold each of them up for long.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

TEST_F(DesktopOnSway, NoFocusModeOnAnOrdinaryToplevelIsKeptAsGtksHint)
{
    GtkWindow* ours = make_panel();
    const platform::NativeWindow window{reinterpret_cast<std::uintptr_t>(ours)};
    EXPECT_EQ(desktop->extended_style(window), 0u);
    desktop->set_extended_style(window, platform::kStyleNoActivate);
    // The style is read back after each change, so setting and clearing are both checked, along
    // with the GTK property beneath.
    EXPECT_EQ(desktop->extended_style(window), platform::kStyleNoActivate);
    EXPECT_FALSE(gtk_window_get_accept_focus(ours));
    desktop->set_extended_style(window, 0);
    EXPECT_EQ(desktop->extended_style(window), 0u);
    // Another program's window is not ours to change.
    auto other = desktop->foreground_window();
    ASSERT_TRUE(other);
    EXPECT_EQ(desktop->extended_style(*other), 0u);
}

}  // namespace
}  // namespace orvella::waylandtest

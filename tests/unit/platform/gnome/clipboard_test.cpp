// The GNOME layer's clipboard on a real Wayland compositor (headless sway), read and checked with
// wl-clipboard as another program: the Private mark, the text forms first within the bound, the
// write-back of every format, and the stamp and request checks.
#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <future>
#include <memory>
#include <string>

#include "platform/gnome/gnome_desktop.h"
#include "support/sway_session.h"

namespace orvella::gnometest {
namespace {

using platform::ClipboardPrivacy;

ORVELLA_GNOME_SWAY_SESSION();

class GnomeClipboardTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why;
        ASSERT_TRUE(Session::ensure(why)) << why;
        desktop = platform::make_gnome_desktop();
        ASSERT_TRUE(desktop);
        panel = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_title(GTK_WINDOW(panel), kPanelTitle);
        gtk_widget_show_all(panel);
        ASSERT_TRUE(pump_until([&] { return gtk_window_is_active(GTK_WINDOW(panel)); }, 5s))
            << "the panel has the keyboard focus";
    }

    void TearDown() override
    {
        desktop.reset();
        if (panel)
            gtk_widget_destroy(panel);
        pump(100ms);
    }

    // Another program's command (no double quotes in it), run while our main loop serves what it
    // asks of us, and stopped after a few seconds whatever it does.
    std::string other_program(const std::string& command)
    {
        auto done = std::async(std::launch::async,
                               [command] { return run_output("timeout 4 sh -c \"" + command + "\" 2>&1"); });
        pump_until([&] { return done.wait_for(0ms) == std::future_status::ready; }, 5s);
        return done.get();
    }

    std::unique_ptr<platform::Desktop> desktop;
    GtkWidget* panel = nullptr;
};

TEST_F(GnomeClipboardTest, PrivateTextIsMarkedAndServedAndItsRequestIsSeen)
{
    auto written = desktop->write_clipboard_text("Pacjent: Kowalski", ClipboardPrivacy::Private);
    ASSERT_TRUE(written.ok());
    const std::string types = other_program("wl-paste --list-types");
    EXPECT_NE(types.find("x-kde-passwordManagerHint"), std::string::npos) << types;
    EXPECT_NE(types.find("text/plain;charset=utf-8"), std::string::npos) << types;

    // Our own read is nobody else's request; another program's is.
    EXPECT_EQ(desktop->read_clipboard_text().value(), "Pacjent: Kowalski");
    EXPECT_FALSE(desktop->clipboard_requested_since(written.value()));
    EXPECT_EQ(other_program("wl-paste --no-newline --type 'text/plain;charset=utf-8'"), "Pacjent: Kowalski");
    EXPECT_TRUE(desktop->clipboard_requested_since(written.value()));
    EXPECT_TRUE(desktop->clipboard_unchanged_since(written.value()));

    // Another program copies (wl-copy stays behind to serve it, away from our pipe): our offer is gone, and the stamp says so.
    other_program("wl-copy 'from elsewhere' >/dev/null 2>&1");
    ASSERT_TRUE(pump_until([&] { return !desktop->clipboard_unchanged_since(written.value()); }, 2s));
    EXPECT_EQ(desktop->read_clipboard_text().value(), "from elsewhere");
}

TEST_F(GnomeClipboardTest, ForeignContentIsReadTextFirstWithinTheBoundAndWrittenBack)
{
    other_program("printf PNGDATA | wl-copy --type image/png >/dev/null 2>&1");
    ASSERT_TRUE(pump_until(
        [&] {
            auto read = desktop->read_clipboard(1 << 20);
            return read.ok() && read->items.size() == 1 && read->items[0].format == "image/png";
        },
        2s));
    auto whole = desktop->read_clipboard(1 << 20);
    ASSERT_TRUE(whole.ok()) << whole.error();
    ASSERT_EQ(whole->items.size(), 1u);
    EXPECT_EQ(whole->items[0].bytes, "PNGDATA");

    other_program("wl-copy text >/dev/null 2>&1");
    ASSERT_TRUE(pump_until(
        [&] {
            auto text = desktop->read_clipboard_text();
            return text.ok() && text.value() == "text";
        },
        2s));
    auto bounded = desktop->read_clipboard(4);
    ASSERT_TRUE(bounded.ok()) << bounded.error();
    ASSERT_EQ(bounded->items.size(), 1u) << "one text form fits in four bytes";
    EXPECT_EQ(bounded->items[0].bytes, "text");
    EXPECT_FALSE(bounded->left_out.empty()) << "the other forms are named";

    // The compositor takes a selection only with an input serial newer than the current
    // selection's; on a desktop the user's click on the panel gives one, here a focus change does.
    other_program("swaymsg '[title=" + std::string(kTargetTitle) + "] focus' >/dev/null");
    ASSERT_TRUE(pump_until([&] { return !gtk_window_is_active(GTK_WINDOW(panel)); }, 2s));
    other_program("swaymsg '[title=" + std::string(kPanelTitle) + "] focus' >/dev/null");
    ASSERT_TRUE(pump_until([&] { return gtk_window_is_active(GTK_WINDOW(panel)); }, 2s));

    // The write-back offers exactly the formats that were read.
    auto image = desktop->write_clipboard(whole.value());
    ASSERT_TRUE(image.ok());
    EXPECT_EQ(other_program("wl-paste --list-types"), "image/png\n");
    EXPECT_EQ(other_program("wl-paste --type image/png"), "PNGDATA");
}

}  // namespace
}  // namespace orvella::gnometest

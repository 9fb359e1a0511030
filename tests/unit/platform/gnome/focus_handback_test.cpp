// The GNOME layer's focus hand-back under a headless sway (which, like GNOME, is a Wayland
// compositor that focuses whatever is beneath a window that goes away): the panel is gone and
// another program's window has the focus when the portal receives the keys, and the panel is
// back, focused, a moment later.
#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/gnome/gnome_desktop.h"
#include "support/sway_session.h"

namespace orvella::gnometest {
namespace {

using platform::KeyAction;
using platform::KeyRecord;
using platform::VirtualKey;

constexpr std::array<KeyRecord, 4> kCtrlV{{{VirtualKey::Control, KeyAction::Down},
                                           {VirtualKey::V, KeyAction::Down},
                                           {VirtualKey::V, KeyAction::Up},
                                           {VirtualKey::Control, KeyAction::Up}}};

ORVELLA_GNOME_SWAY_SESSION();

class FocusHandBackTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why;
        ASSERT_TRUE(Session::ensure(why)) << why;
        desktop = platform::make_gnome_desktop();
        ASSERT_TRUE(desktop) << "the default display is a Wayland display";
        panel = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_title(GTK_WINDOW(panel), kPanelTitle);
        gtk_window_set_default_size(GTK_WINDOW(panel), 340, 560);
        gtk_widget_show_all(panel);
        ASSERT_TRUE(pump_until([&] { return desktop->foreground_window().has_value(); }, 5s))
            << "the panel has the focus, as after a click on its button";
    }

    void TearDown() override
    {
        Session::portal().set_key_hook(nullptr);
        Session::portal().set_script({});
        desktop.reset();
        if (panel)
            gtk_widget_destroy(panel);
        pump(100ms);
    }

    std::unique_ptr<platform::Desktop> desktop;
    GtkWidget* panel = nullptr;
};

TEST_F(FocusHandBackTest, PanelIsGoneWhileTheKeysGoToTheWindowBeneathAndComesBackFocused)
{
    // While the panel holds the focus, the target is the window behind it: not ours, no program.
    auto target = desktop->foreground_window();
    ASSERT_TRUE(target);
    EXPECT_EQ(desktop->window_process_id(*target), 0u);
    EXPECT_NE(desktop->window_process_id(*target), desktop->current_process_id());
    EXPECT_EQ(desktop->window_program_name(*target), "");
    const platform::NativeWindow ours{reinterpret_cast<std::uintptr_t>(panel)};
    EXPECT_EQ(desktop->window_process_id(ours), desktop->current_process_id());

    std::mutex lock;
    std::vector<Screen> at_keys;
    Session::portal().set_key_hook([&](const PortalCall&) {
        Screen now = screen();
        std::lock_guard<std::mutex> guard(lock);
        at_keys.push_back(std::move(now));
    });
    const auto before = Session::portal().calls_of("NotifyKeyboardKeysym").size();
    // When this process learnt that the focus had left the panel: before the keys, or the keys
    // may reach the panel itself on a compositor slower than this one.
    std::optional<std::chrono::steady_clock::time_point> focus_left;
    g_signal_connect(panel, "notify::is-active",
                     G_CALLBACK(+[](GtkWindow* window, GParamSpec*, gpointer when) {
                         auto* left = static_cast<std::optional<std::chrono::steady_clock::time_point>*>(when);
                         if (!gtk_window_is_active(window) && !*left)
                             *left = std::chrono::steady_clock::now();
                     }),
                     &focus_left);
    const auto asked = std::chrono::steady_clock::now();
    ASSERT_EQ(desktop->send_keys(kCtrlV), 4u);
    const auto sent = std::chrono::steady_clock::now();
    const auto first_key = Session::portal().calls_of("NotifyKeyboardKeysym").at(before).at;

    {
        std::lock_guard<std::mutex> guard(lock);
        ASSERT_EQ(at_keys.size(), 4u);
        for (std::size_t i = 0; i < at_keys.size(); ++i) {
            EXPECT_FALSE(at_keys[i].shows(kPanelTitle)) << "key " << i << ": the panel is hidden";
            EXPECT_EQ(at_keys[i].focused, kTargetTitle) << "key " << i << ": the window beneath has the focus";
        }
    }
    EXPECT_EQ(Session::portal().calls_of("NotifyKeyboardKeysym").size(), before + 4);
    ASSERT_TRUE(focus_left) << "the panel was told it lost the focus";
    EXPECT_LE(*focus_left, first_key) << "the focus had left the panel before the first key";

    // The paste writes the earlier clipboard back 300 ms after the keys; the write needs the focus.
    ASSERT_TRUE(pump_until([&] { return desktop->foreground_window().has_value(); }, 2s))
        << "the panel comes back focused";
    const auto back = std::chrono::steady_clock::now() - sent;
    EXPECT_EQ(screen().focused, kPanelTitle);
    EXPECT_GE(back, 140ms) << "not before the target has had its moment";
    EXPECT_LT(back, 300ms) << "focused again before the paste's write-back";
    using std::chrono::duration_cast;
    using std::chrono::milliseconds;
    std::printf("focus handed back %lld ms after the panel was hidden; panel focused again %lld ms after the keys\n",
                static_cast<long long>(duration_cast<milliseconds>(first_key - asked).count()),
                static_cast<long long>(duration_cast<milliseconds>(back).count()));
}

// The user refuses GNOME's prompt: no keys, and the panel comes back all the same (the paste then
// answers "keys not sent" and leaves the text on the clipboard).
TEST_F(FocusHandBackTest, RefusedPromptStillBringsThePanelBack)
{
    Session::portal().set_script({.start = Answer::Refuse});
    EXPECT_EQ(desktop->send_keys(kCtrlV), 0u);
    EXPECT_FALSE(desktop->foreground_window()) << "hidden while the portal was asked";
    EXPECT_TRUE(pump_until([&] { return desktop->foreground_window().has_value(); }, 2s))
        << "the panel comes back focused";
}

// Without the focus there is no target, and the clipboard is not written: the compositor would
// drop the write without a word.
TEST_F(FocusHandBackTest, WithoutTheFocusThereIsNoTargetAndNoClipboardWrite)
{
    auto written = desktop->write_clipboard_text("while focused", platform::ClipboardPrivacy::Private);
    ASSERT_TRUE(written.ok());
    EXPECT_TRUE(desktop->clipboard_unchanged_since(written.value()));

    gtk_widget_hide(panel);
    ASSERT_TRUE(pump_until([&] { return !desktop->foreground_window(); }, 2s)) << "no target without the focus";
    auto refused = desktop->write_clipboard_text("unfocused", platform::ClipboardPrivacy::Private);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.failure(), platform::ClipboardFailure::HeldByAnotherParty);
    EXPECT_TRUE(desktop->clipboard_unchanged_since(written.value())) << "the earlier write is still in place";
}

}  // namespace
}  // namespace orvella::gnometest

// Shared set-up for the X11 layer tests: one Xvfb + openbox session per process, GTK on it,
// a fresh text-field fixture and desktop per test, a stand-in panel window, dispatch helpers.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "commands/dispatcher.h"
#include "platform/x11/x11_desktop.h"
#include "x_session.h"

// Xlib defines macros (Status, None, Bool) that clash with names above: include it last.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

namespace orvella::x11test {

// Starts the session for the first test that needs it and stops it after the last one.
// Starting it from a test (not from the environment's SetUp) makes a missing Xvfb a failed
// test rather than a skipped one.
class SessionEnvironment : public ::testing::Environment {
public:
    explicit SessionEnvironment(SessionOptions options) { s_options = options; }
    void TearDown() override
    {
        if (s_session) {
            if (GdkDisplay* display = gdk_display_get_default())
                gdk_display_close(display);
        }
        s_session.reset();
    }
    // Null with `why` filled when the session or GTK cannot start.
    static XSession* ensure(std::string& why)
    {
        if (!s_session && !s_failed) {
            s_session = XSession::start(s_options, why);
            if (s_session && !gtk_init_check(nullptr, nullptr)) {
                why = "GTK cannot open " + s_session->display();
                s_session.reset();
            }
            s_failed = !s_session;
            s_why = why;
        }
        why = s_why;
        return s_session.get();
    }
    static XSession& session() { return *s_session; }

private:
    static inline SessionOptions s_options;
    static inline std::unique_ptr<XSession> s_session;
    static inline bool s_failed = false;
    static inline std::string s_why;
};

// Registers the environment from a test file: `ORVELLA_X11_SESSION(SessionOptions{});`
#define ORVELLA_X11_SESSION(options)                                                                \
    static ::testing::Environment* const orvella_x11_environment =                                 \
        ::testing::AddGlobalTestEnvironment(new ::orvella::x11test::SessionEnvironment(options))

class X11Test : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why;
        ASSERT_TRUE(SessionEnvironment::ensure(why)) << why;
        fixture = TextFixture::start(why);
        ASSERT_TRUE(fixture) << why;
        desktop = platform::make_x11_desktop();
        ASSERT_TRUE(desktop);
        ASSERT_TRUE(activate_fixture());
    }

    void TearDown() override
    {
        dispatcher.reset();
        desktop.reset();
        if (panel)
            gtk_widget_destroy(panel);
        fixture.reset();
        pump(20ms);
    }

    XSession& session() { return SessionEnvironment::session(); }

    bool active_is(unsigned long window)
    {
        auto active = desktop->foreground_window();
        return active && active->id == window;
    }

    bool activate_fixture()
    {
        return fixture->focus() && pump_until([&] { return active_is(fixture->window()); }, 5s);
    }

    // A stand-in for the panel: an always-on-top window of ours, shown and managed.
    unsigned long make_panel()
    {
        panel = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(panel), 340, 560);
        gtk_window_move(GTK_WINDOW(panel), 20, 20);
        gtk_window_set_keep_above(GTK_WINDOW(panel), TRUE);
        gtk_widget_add_events(panel, GDK_BUTTON_PRESS_MASK);
        g_signal_connect(panel, "button-press-event",
                         G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer count) -> gboolean {
                             ++*static_cast<int*>(count);
                             return FALSE;
                         }),
                         &panel_clicks);
        gtk_widget_show_all(panel);
        pump_until([&] { return gtk_widget_get_mapped(panel); }, 5s);
        pump(100ms);  // the window manager's reparenting and placement
        return gdk_x11_window_get_xid(gtk_widget_get_window(panel));
    }

    commands::CommandDispatcher& commands()
    {
        if (!dispatcher)
            dispatcher = std::make_unique<commands::CommandDispatcher>(*desktop);
        return *dispatcher;
    }

    // Dispatches one call as the panel window "main" and returns its reply.
    commands::CommandReply call(const std::string& name, nlohmann::json arguments)
    {
        std::optional<commands::CommandReply> reply;
        commands::CommandCall command;
        command.name = name;
        command.payload = std::move(arguments);
        unsigned long window = panel ? gdk_x11_window_get_xid(gtk_widget_get_window(panel)) : 0;
        command.window = commands::CallingWindow{
            "main", [window]() -> Result<platform::NativeWindow> { return platform::NativeWindow{window}; }};
        command.reply = commands::ReplyChannel([&](const commands::CommandReply& r) { reply = r; });
        EXPECT_TRUE(commands().dispatch(std::move(command)));
        EXPECT_TRUE(reply.has_value()) << name << " was not answered";
        return reply.value_or(commands::CommandReply::failed("no reply"));
    }

    commands::CommandReply paste(const std::string& text) { return call("wklej_tekst", {{"text", text}}); }

    std::unique_ptr<TextFixture> fixture;
    std::unique_ptr<platform::Desktop> desktop;
    std::unique_ptr<commands::CommandDispatcher> dispatcher;
    GtkWidget* panel = nullptr;
    int panel_clicks = 0;
};

}  // namespace orvella::x11test

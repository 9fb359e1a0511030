// No-focus mode on a layer-shell panel on a real headless sway: the panel's keyboard
// interactivity follows the mode, and bringing it forward hands it the keyboard.
#include <gtk-layer-shell.h>

#include "support/sway_test.h"

namespace orvella::waylandtest {
namespace {

ORVELLA_SWAY_SESSION(Layout{});

class LayerPanelOnSway : public SwayTest {
protected:
    // The panel as the host makes it where the compositor has layer-shell: a top-layer surface.
    GtkWindow* make_layer_panel()
    {
        panel = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        GtkWindow* window = GTK_WINDOW(panel);
        gtk_layer_init_for_window(window);
        gtk_layer_set_layer(window, GTK_LAYER_SHELL_LAYER_TOP);
        gtk_layer_set_keyboard_mode(window, GTK_LAYER_SHELL_KEYBOARD_MODE_NONE);
        gtk_window_set_default_size(window, 340, 560);
        gtk_container_add(GTK_CONTAINER(panel), gtk_entry_new());
        gtk_widget_show_all(panel);
        pump_until([&] { return gtk_widget_get_mapped(panel); }, 5s);
        pump(100ms);
        return window;
    }
    platform::ProcessId fixture_pid() const { return static_cast<platform::ProcessId>(fixture->pid()); }
};

TEST_F(LayerPanelOnSway, NoFocusModeIsTheLayerSurfacesKeyboardInteractivity)
{
    ASSERT_GE(gtk_layer_get_protocol_version(), 4u) << "sway 1.7 offers layer-shell 4 (keyboard on demand)";
    GtkWindow* window = make_layer_panel();
    ASSERT_TRUE(gtk_layer_is_layer_window(window));
    const platform::NativeWindow ours{reinterpret_cast<std::uintptr_t>(window)};

    // In no-focus mode the program in front keeps the keyboard while the panel is shown.
    EXPECT_EQ(desktop->extended_style(ours), platform::kStyleNoActivate);
    pump(200ms);
    EXPECT_FALSE(gtk_window_is_active(window));
    EXPECT_EQ(foreground_pid(), fixture_pid());

    // Leaving no-focus mode, as the commands do it: the style, then the panel brought forward.
    desktop->set_extended_style(ours, 0);
    EXPECT_EQ(gtk_layer_get_keyboard_mode(window), GTK_LAYER_SHELL_KEYBOARD_MODE_ON_DEMAND);
    EXPECT_EQ(desktop->extended_style(ours), 0u);
    desktop->bring_to_foreground(ours);
    EXPECT_TRUE(pump_until([&] { return gtk_window_is_active(window); }, 5s)) << "the panel never got the keyboard";
    auto foreground = desktop->foreground_window();
    ASSERT_TRUE(foreground);
    EXPECT_EQ(foreground->id, ours.id);
    EXPECT_EQ(desktop->window_process_id(*foreground), desktop->current_process_id());
    // On demand, never exclusive: the user can click away from the panel.
    EXPECT_EQ(gtk_layer_get_keyboard_mode(window), GTK_LAYER_SHELL_KEYBOARD_MODE_ON_DEMAND);

    // Back into no-focus mode: the panel gives the keyboard up.
    desktop->set_extended_style(ours, platform::kStyleNoActivate);
    EXPECT_EQ(gtk_layer_get_keyboard_mode(window), GTK_LAYER_SHELL_KEYBOARD_MODE_NONE);
    EXPECT_TRUE(pump_until([&] { return !gtk_window_is_active(window); }, 5s));
}

}  // namespace
}  // namespace orvella::waylandtest

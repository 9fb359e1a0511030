// The panel as a layer-shell surface on Wayland compositors that have the protocol.
#include "host/gtk/layer_shell.h"

#include <gdk/gdkwayland.h>
#include <gtk-layer-shell/gtk-layer-shell.h>

namespace orvella::host::gtk {

namespace {

constexpr const char* kStateKey = "orvella-layer-state";

// Attached to a layer surface's GtkWindow; goes with it.
struct LayerState {
    GdkMonitor* monitor = nullptr;  // the monitor the margins count from
    void (*moved)(gpointer) = nullptr;
    gpointer moved_data = nullptr;
    // A drag in progress: the pointer's place on the surface when it began.
    bool dragging = false;
    double grab_x = 0;
    double grab_y = 0;
    gulong motion_handler = 0;
    gulong release_handler = 0;
    // Where the surface was when the button went down. While a button is held, wlroots' seat
    // (sway's "down" mode) writes the pointer's events relative to the surface's place at the
    // press, however far the surface has moved since; the new place is counted from there.
    int start_x = 0;
    int start_y = 0;
};

LayerState* state_of(GtkWindow* window)
{
    return window != nullptr ? static_cast<LayerState*>(g_object_get_data(G_OBJECT(window), kStateKey)) : nullptr;
}

void delete_state(gpointer data) noexcept { delete static_cast<LayerState*>(data); }

GdkMonitor* monitor_of(GtkWindow* window, LayerState& state)
{
    if (state.monitor != nullptr)
        return state.monitor;
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
    if (GdkMonitor* primary = gdk_display_get_primary_monitor(display))
        return primary;
    return gdk_display_get_n_monitors(display) > 0 ? gdk_display_get_monitor(display, 0) : nullptr;
}

// The monitor's place on the desktop: the margins count from its corner.
GdkRectangle monitor_area(GtkWindow* window, LayerState& state)
{
    GdkRectangle area{};
    if (GdkMonitor* monitor = monitor_of(window, state))
        gdk_monitor_get_geometry(monitor, &area);
    return area;
}

void set_margins(GtkWindow* window, LayerState& state, int x, int y)
{
    const GdkRectangle area = monitor_area(window, state);
    gtk_layer_set_margin(window, GTK_LAYER_SHELL_EDGE_LEFT, x - area.x);
    gtk_layer_set_margin(window, GTK_LAYER_SHELL_EDGE_TOP, y - area.y);
    if (state.moved != nullptr)
        state.moved(state.moved_data);
}

// The pointer's events during a drag go to the widget that fills the window (the web view),
// whose own handlers would take them: ours are connected to it and run first.
GtkWidget* drag_target(GtkWindow* window)
{
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(window));
    return child != nullptr ? child : GTK_WIDGET(window);
}

void end_drag(GtkWindow* window, LayerState& state)
{
    if (!state.dragging)
        return;
    state.dragging = false;
    GtkWidget* target = drag_target(window);
    g_signal_handler_disconnect(target, state.motion_handler);
    g_signal_handler_disconnect(target, state.release_handler);
    state.motion_handler = state.release_handler = 0;
}

// Puts the surface where the pointer, at (x, y) as the compositor wrote the event, holds it.
void follow(GtkWindow* window, LayerState& state, double x, double y)
{
    set_margins(window, state, state.start_x + static_cast<int>(x - state.grab_x),
                state.start_y + static_cast<int>(y - state.grab_y));
}

gboolean on_drag_motion(GtkWidget*, GdkEventMotion* event, gpointer data) noexcept
{
    auto* window = static_cast<GtkWindow*>(data);
    LayerState* state = state_of(window);
    if (state == nullptr || !state->dragging)
        return FALSE;
    if ((event->state & GDK_BUTTON1_MASK) == 0) {
        end_drag(window, *state);  // the release went elsewhere
        return TRUE;
    }
    // The event is in the surface's own coordinates (the child fills the window from its corner).
    // The compositor holds the pointer for the surface while the button is down, also outside it.
    follow(window, *state, event->x, event->y);
    return TRUE;
}

gboolean on_drag_release(GtkWidget*, GdkEventButton* event, gpointer data) noexcept
{
    auto* window = static_cast<GtkWindow*>(data);
    LayerState* state = state_of(window);
    if (state == nullptr || event->button != 1 || !state->dragging)
        return FALSE;
    follow(window, *state, event->x, event->y);
    end_drag(window, *state);
    return TRUE;
}

}  // namespace

bool make_layer_surface(GtkWindow* window, bool takes_keyboard)
{
    if (!GDK_IS_WAYLAND_DISPLAY(gtk_widget_get_display(GTK_WIDGET(window))) || !gtk_layer_is_supported())
        return false;
    gtk_layer_init_for_window(window);
    gtk_layer_set_namespace(window, "orvella");
    gtk_layer_set_layer(window, GTK_LAYER_SHELL_LAYER_TOP);
    gtk_layer_set_anchor(window, GTK_LAYER_SHELL_EDGE_LEFT, TRUE);
    gtk_layer_set_anchor(window, GTK_LAYER_SHELL_EDGE_TOP, TRUE);
    gtk_layer_set_keyboard_mode(window, takes_keyboard ? GTK_LAYER_SHELL_KEYBOARD_MODE_ON_DEMAND
                                                       : GTK_LAYER_SHELL_KEYBOARD_MODE_NONE);
    g_object_set_data_full(G_OBJECT(window), kStateKey, new LayerState, delete_state);
    return true;
}

bool is_layer_surface(GtkWindow* window) { return state_of(window) != nullptr; }

void window_position(GtkWindow* window, int* x, int* y)
{
    LayerState* state = state_of(window);
    if (state == nullptr) {
        gtk_window_get_position(window, x, y);
        return;
    }
    const GdkRectangle area = monitor_area(window, *state);
    *x = area.x + gtk_layer_get_margin(window, GTK_LAYER_SHELL_EDGE_LEFT);
    *y = area.y + gtk_layer_get_margin(window, GTK_LAYER_SHELL_EDGE_TOP);
}

void move_window(GtkWindow* window, int x, int y)
{
    LayerState* state = state_of(window);
    if (state == nullptr) {
        gtk_window_move(window, x, y);
        return;
    }
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
    if (GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y); monitor != state->monitor) {
        state->monitor = monitor;
        gtk_layer_set_monitor(window, monitor);
    }
    set_margins(window, *state, x, y);
}

void center_layer_surface(GtkWindow* window, int width, int height)
{
    LayerState* state = state_of(window);
    GdkMonitor* monitor = state != nullptr ? monitor_of(window, *state) : nullptr;
    if (monitor == nullptr)
        return;
    GdkRectangle work{};
    gdk_monitor_get_workarea(monitor, &work);
    move_window(window, work.x + (work.width - width) / 2, work.y + (work.height - height) / 2);
}

void on_layer_moved(GtkWindow* window, void (*moved)(gpointer), gpointer data)
{
    if (LayerState* state = state_of(window)) {
        state->moved = moved;
        state->moved_data = data;
    }
}

void begin_drag(GtkWindow* window, int root_x, int root_y, guint32 time)
{
    LayerState* state = state_of(window);
    if (state == nullptr) {
        gtk_window_begin_move_drag(window, 1, root_x, root_y, time);
        return;
    }
    if (state->dragging)
        return;
    // Where the pointer holds the surface, in the surface's coordinates.
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    GdkSeat* seat = gdk != nullptr ? gdk_display_get_default_seat(gdk_window_get_display(gdk)) : nullptr;
    GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
    if (pointer == nullptr)
        return;
    gdk_window_get_device_position_double(gdk, pointer, &state->grab_x, &state->grab_y, nullptr);
    state->dragging = true;
    window_position(window, &state->start_x, &state->start_y);
    GtkWidget* target = drag_target(window);
    state->motion_handler = g_signal_connect(target, "motion-notify-event", G_CALLBACK(on_drag_motion), window);
    state->release_handler = g_signal_connect(target, "button-release-event", G_CALLBACK(on_drag_release), window);
}

}  // namespace orvella::host::gtk

// The panel as a layer-shell surface on Wayland compositors that have the protocol: above
// ordinary windows, placed and dragged by its margins, and kept from the keyboard when asked.
#pragma once

//  A layer surface is no toplevel: the compositor neither moves it, nor minimizes it, nor gives
//  it the focus unless its keyboard mode lets it. So what GTK does for a toplevel is done here
//  for one: its place (anchored to the top-left corner of a monitor, at margins), a drag that
//  follows the pointer, and its position as the page reads it. Everything else of the window is
//  GTK's. On X11, or without the protocol, make_layer_surface() does nothing and the helpers
//  below act on the toplevel as GTK does.
//  Threading: GTK's main thread only.

#include <gtk/gtk.h>

namespace orvella::host::gtk {

// Makes the window, not yet realized, a layer surface on the top layer, when the display is a
// Wayland display whose compositor has layer-shell. `takes_keyboard`: the surface may take the
// keyboard when clicked (off: clicking it never takes the focus). True when it did.
bool make_layer_surface(GtkWindow* window, bool takes_keyboard);

// True for a window that make_layer_surface() made a layer surface.
bool is_layer_surface(GtkWindow* window);

// Where the window's top-left corner is, and moving it there, in GDK's desktop coordinates.
void window_position(GtkWindow* window, int* x, int* y);
void move_window(GtkWindow* window, int x, int y);

// Puts a layer surface, which no window manager places, in the middle of its monitor's work area.
void center_layer_surface(GtkWindow* window, int width, int height);

// Called after each move of a layer surface by move_window() or a drag (the compositor sends a
// toplevel's configure-event; a layer surface's margins send none). One per window.
void on_layer_moved(GtkWindow* window, void (*moved)(gpointer), gpointer data);

// A drag with the pointer's first button, started while it is held: a toplevel's is the
// window manager's; a layer surface follows the pointer until the button is released.
void begin_drag(GtkWindow* window, int root_x, int root_y, guint32 time);

}  // namespace orvella::host::gtk

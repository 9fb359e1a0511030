// The GTK backend's windows: opening one from its settings, its geometry and state, what the page
// reads about it and the monitors, the panel's remembered place, and closing it.
#include <filesystem>
#include <string>

#include <gdk/gdkwayland.h>

#include "host/gtk/gtk_backend_impl.h"
#include "host/gtk/layer_shell.h"
#include "host/gtk/pixbuf.h"
#include "host/gtk/x11_window_id.h"
#include "host/paths.h"
#include "host/window_placement.h"

namespace orvella::host::gtk {

namespace {

// Turns GDK's logical coordinates into device pixels. The widening to 64 bits comes before the
// multiplication, so a large coordinate cannot overflow an int. At scale 2 the point (100, 50)
// becomes (200, 100).
Point physical(int x, int y, int scale)
{
    return {static_cast<std::int64_t>(x) * scale, static_cast<std::int64_t>(y) * scale};
}

// Sizes follow the same rule as positions: 400 x 300 at scale 2 is 800 x 600.
Extent physical_extent(int width, int height, int scale)
{
    return {static_cast<std::int64_t>(width) * scale, static_cast<std::int64_t>(height) * scale};
}

// A fixed size: min = max hints (see size_and_place for why not a GTK-non-resizable window).
void fix_size(GtkWindow* window, int width, int height)
{
    GdkGeometry hints{};
    hints.min_width = hints.max_width = width;
    hints.min_height = hints.max_height = height;
    // Only the two size fields named in the mask take effect; the other fields of the hints, left
    // at zero, are ignored.
    gtk_window_set_geometry_hints(window, nullptr, &hints,
                                  static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
}

void size_and_place(WindowEntry& entry, const config::WindowSettings& settings)
{
    const int width = static_cast<int>(settings.width);
    const int height = static_cast<int>(settings.height);
    gtk_window_set_default_size(entry.window, width, height);
    // A fixed size is min = max hints on a GTK-resizable window: the window manager offers no
    // resizing, and the page can still shrink the panel below the web view's own minimum
    // (200 x 200), which a GTK-non-resizable window would enforce.
    gtk_window_set_resizable(entry.window, TRUE);
    entry.resizable = settings.resizable;
    // A layer surface takes its size from the window's size request, not its default size; a web
    // view asks for none, and a surface of no size is never drawn.
    if (is_layer_surface(entry.window))
        gtk_widget_set_size_request(GTK_WIDGET(entry.window), width, height);
    if (!settings.resizable)
        fix_size(entry.window, width, height);
    if (settings.x && settings.y)
        move_window(entry.window, static_cast<int>(*settings.x), static_cast<int>(*settings.y));
    else if (is_layer_surface(entry.window))
        center_layer_surface(entry.window, width, height);
    else if (settings.center)
        gtk_window_set_position(entry.window, GTK_WIN_POS_CENTER);
}

// Must run before the window is realized, since a GdkWindow keeps the visual it was created with.
// make_toplevel calls it while nothing has been shown yet.
void make_transparent(GtkWidget* window)
{
    GdkScreen* screen = gtk_widget_get_screen(window);
    // Null where the screen has no visual with an alpha channel; the window then keeps its
    // ordinary visual.
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen))
        gtk_widget_set_visual(window, visual);
    // Stops GTK from painting the theme's background, which would otherwise cover what should show
    // through.
    gtk_widget_set_app_paintable(window, TRUE);
}

// The default icon holds for the whole process, not for one window, so setting it again with each
// window opened is harmless. Without a usable image the previous default stays.
void set_default_icon(const config::AppConfig& config)
{
    const auto& icon = config.default_window_icon;
    if (GdkPixbuf* pixbuf = pixbuf_of(icon.pixels, icon.width, icon.height)) {
        gtk_window_set_default_icon(pixbuf);
        // GTK holds its own reference to the default icon, so the one from pixbuf_of is given back
        // here.
        g_object_unref(pixbuf);
    }
}

// --- C callbacks: noexcept, nothing escapes ------------------------------------------------

void on_window_destroy(GtkWidget*, gpointer data) noexcept
{
    try {
        auto* entry = static_cast<WindowEntry*>(data);
        entry->backend->window_destroyed(*entry);
    } catch (...) {
    }
}

gboolean on_window_key_press(GtkWidget*, GdkEventKey* key, gpointer data) noexcept
{
    try {
        auto* entry = static_cast<WindowEntry*>(data);
        // Before the web view sees it: F10 opens the window menu where one is installed.
        return entry->backend->gtk_menus().handle_key(entry->label, *key) ? TRUE : FALSE;
    } catch (...) {
        // After an exception the key counts as not handled and goes on to the page.
        return FALSE;
    }
}

// The state the window manager reports, and where the window and its frame are.
void read_gdk_window(GtkWindow* window, GdkWindow* gdk, int scale, WindowInfo& info)
{
    int x = 0;
    int y = 0;
    gdk_window_get_origin(gdk, &x, &y);
    info.inner_position = physical(x, y, scale);
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gdk, &frame);
    if (is_layer_surface(window)) {
        // Wayland tells no client where its surface is: a layer surface's place is our margins.
        window_position(window, &x, &y);
        info.inner_position = physical(x, y, scale);
        frame.x = x;
        frame.y = y;
    }
    info.outer_position = physical(frame.x, frame.y, scale);
    info.outer_size = physical_extent(frame.width, frame.height, scale);
    const GdkWindowState state = gdk_window_get_state(gdk);
    info.fullscreen = (state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    info.minimized = (state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    info.maximized = (state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    info.current_monitor = monitor_info(gdk_display_get_monitor_at_window(gdk_window_get_display(gdk), gdk));
}

// --- The panel's remembered place ------------------------------------------------------------
//
// Only the panel's window is placed this way. Everything is in GDK's (logical) desktop
// coordinates, which gtk_window_move and gtk_window_get_position use too.

constexpr guint kSaveDelayMs = 400;     // a drag sends a configure event per step: save once it rests
constexpr guint kReplaceDelayMs = 250;  // the window manager updates the work area after the monitors

// Describes the monitors for the placement code. Unlike monitor_info, it leaves the rectangles in
// logical units and passes the scale alongside, so that they compare directly with window_rect.
std::vector<placement::Screen> screens(GdkDisplay* display)
{
    std::vector<placement::Screen> out;
    const int count = gdk_display_get_n_monitors(display);
    for (int i = 0; i < count; ++i) {
        GdkMonitor* monitor = gdk_display_get_monitor(display, i);
        GdkRectangle geometry{};
        GdkRectangle work{};
        gdk_monitor_get_geometry(monitor, &geometry);
        gdk_monitor_get_workarea(monitor, &work);
        // GDK may know no model name; the screen is then listed with an empty one.
        const char* model = gdk_monitor_get_model(monitor);
        out.push_back({model != nullptr ? model : "", {geometry.x, geometry.y, geometry.width, geometry.height},
                       {work.x, work.y, work.width, work.height}, static_cast<double>(gdk_monitor_get_scale_factor(monitor))});
    }
    return out;
}

placement::Rect window_rect(GtkWindow* window)
{
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    window_position(window, &x, &y);
    gtk_window_get_size(window, &width, &height);
    return {x, y, width, height};
}

// Attached to the panel's GtkWindow; goes with it.
struct PanelPlace {
    // Not owned: the window owns this object, through the data set in remember_place.
    GtkWindow* window = nullptr;
    std::filesystem::path file;
    // Null until the screen's handlers are connected, which tells the destructor whether there is
    // anything to disconnect.
    GdkScreen* screen = nullptr;
    // For both timers, 0 means that none is pending. Each callback resets its own id before doing
    // its work.
    guint save_source = 0;
    guint replace_source = 0;
    gulong monitors_handler = 0;
    gulong size_handler = 0;

    // Records the current place in the file. A window that is unmapped or minimized is passed
    // over, because its coordinates then say nothing about where the user left it.
    void save() const
    {
        GtkWidget* widget = GTK_WIDGET(window);
        GdkWindow* gdk = gtk_widget_get_window(widget);
        if (!gtk_widget_get_mapped(widget) || gdk == nullptr
            || (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) != 0)
            return;
        if (const auto place = placement::record(window_rect(window), screens(gdk_window_get_display(gdk))))
            (void)placement::save(file, *place);  // not saved this time: the next move tries again
    }

    void replace() const
    {
        const auto to = placement::replaced(window_rect(window), screens(gtk_widget_get_display(GTK_WIDGET(window))));
        if (to)
            move_window(window, static_cast<int>(to->x), static_cast<int>(to->y));
    }

    // The timers and the screen's handlers hold a raw pointer to this object. The screen outlives
    // the window, so a handler left connected would later run on freed memory. Handlers on the
    // window itself need no such care: GObject drops them with the window.
    ~PanelPlace()
    {
        if (save_source != 0)
            g_source_remove(save_source);
        if (replace_source != 0)
            g_source_remove(replace_source);
        if (screen != nullptr) {
            g_signal_handler_disconnect(screen, monitors_handler);
            g_signal_handler_disconnect(screen, size_handler);
        }
    }
};

constexpr const char* kPlaceKey = "orvella-panel-place";

// Run by GObject when the window is finalized. That is later than its "destroy" signal, so
// handlers of that signal can still use the object.
void delete_place(gpointer data) noexcept { delete static_cast<PanelPlace*>(data); }

gboolean save_now(gpointer data) noexcept
{
    auto* place = static_cast<PanelPlace*>(data);
    // Returning G_SOURCE_REMOVE ends this timer. Were its id kept, the next configure event would
    // try to remove a source that no longer exists.
    place->save_source = 0;
    try {
        place->save();
    } catch (...) {
    }
    return G_SOURCE_REMOVE;
}

gboolean replace_now(gpointer data) noexcept
{
    auto* place = static_cast<PanelPlace*>(data);
    // Cleared first for the same reason as in save_now: on_monitors_changed and the destructor
    // remove any source whose id is not 0.
    place->replace_source = 0;
    try {
        place->replace();
    } catch (...) {
    }
    return G_SOURCE_REMOVE;
}

// Restarts the save timer with each move or resize. Events at 0, 100 and 200 ms lead to a single
// save at about 600 ms, 400 ms after the last one.
gboolean on_panel_configure(GtkWidget*, GdkEventConfigure*, gpointer data) noexcept
{
    auto* place = static_cast<PanelPlace*>(data);
    if (place->save_source != 0)
        g_source_remove(place->save_source);
    place->save_source = g_timeout_add(kSaveDelayMs, save_now, place);
    // FALSE lets GTK's own handler run as well; it needs the event to learn the window's new size.
    return FALSE;
}

// Serves both of the screen's signals. When they arrive within the delay of each other, the timer
// restarts and the panel is placed only once.
void on_monitors_changed(GdkScreen*, gpointer data) noexcept
{
    auto* place = static_cast<PanelPlace*>(data);
    if (place->replace_source != 0)
        g_source_remove(place->replace_source);
    place->replace_source = g_timeout_add(kReplaceDelayMs, replace_now, place);
}

// A move that has not been saved yet is saved while the window still exists.
void on_panel_destroy(GtkWidget*, gpointer data) noexcept
{
    auto* place = static_cast<PanelPlace*>(data);
    if (place->save_source == 0)
        return;
    g_source_remove(place->save_source);
    place->save_source = 0;
    try {
        place->save();
    } catch (...) {
    }
}

// Puts the panel where it was left (kept on a screen) and remembers each move from now on. The
// very first start (no file, or one that cannot be read) leaves the place to the system.
void remember_place(GtkWindow* window, const config::AppConfig& config, const config::WindowSettings& settings)
{
    const std::optional<std::string> folder = paths::base_directory("AppConfig", config.identifier);
    if (!folder)
        return;
    auto place = std::make_unique<PanelPlace>();
    place->window = window;
    place->file = std::filesystem::path(*folder) / placement::kFileName;
    if (const auto saved = placement::load(place->file)) {
        const auto at = placement::restored_position(*saved, static_cast<std::int64_t>(settings.width),
                                                     static_cast<std::int64_t>(settings.height),
                                                     screens(gtk_widget_get_display(GTK_WIDGET(window))));
        if (at)
            move_window(window, static_cast<int>(at->x), static_cast<int>(at->y));
    }
    PanelPlace* raw = place.release();
    g_object_set_data_full(G_OBJECT(window), kPlaceKey, raw, delete_place);
    g_signal_connect(window, "configure-event", G_CALLBACK(on_panel_configure), raw);
    on_layer_moved(window, [](gpointer data) noexcept { on_panel_configure(nullptr, nullptr, data); }, raw);
    g_signal_connect(window, "destroy", G_CALLBACK(on_panel_destroy), raw);
    raw->screen = gtk_widget_get_screen(GTK_WIDGET(window));
    raw->monitors_handler = g_signal_connect(raw->screen, "monitors-changed", G_CALLBACK(on_monitors_changed), raw);
    raw->size_handler = g_signal_connect(raw->screen, "size-changed", G_CALLBACK(on_monitors_changed), raw);
}

}  // namespace

// Reports a monitor in device pixels, using that monitor's own scale factor. One at logical x 1920
// with scale 2 is reported at 3840.
MonitorInfo monitor_info(GdkMonitor* monitor)
{
    MonitorInfo info;
    GdkRectangle geometry{};
    GdkRectangle work{};
    gdk_monitor_get_geometry(monitor, &geometry);
    gdk_monitor_get_workarea(monitor, &work);
    const int scale = gdk_monitor_get_scale_factor(monitor);
    const char* model = gdk_monitor_get_model(monitor);
    info.name = model != nullptr ? model : "";
    info.position = physical(geometry.x, geometry.y, scale);
    info.size = physical_extent(geometry.width, geometry.height, scale);
    info.work_area_position = physical(work.x, work.y, scale);
    info.work_area_size = physical_extent(work.width, work.height, scale);
    info.scale_factor = scale;
    return info;
}

// --- Opening --------------------------------------------------------------------------------

void GtkBackend::make_toplevel(WindowEntry& entry, const config::WindowSettings& settings)
{
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    entry.window = GTK_WINDOW(window);
    gtk_window_set_title(entry.window, settings.title.c_str());
    gtk_window_set_decorated(entry.window, settings.decorations ? TRUE : FALSE);
    gtk_window_set_keep_above(entry.window, settings.always_on_top ? TRUE : FALSE);
    gtk_window_set_keep_below(entry.window, settings.always_on_bottom ? TRUE : FALSE);
    gtk_window_set_skip_taskbar_hint(entry.window, settings.skip_taskbar ? TRUE : FALSE);
    gtk_window_set_accept_focus(entry.window, settings.focusable ? TRUE : FALSE);
    gtk_window_set_focus_on_map(entry.window, settings.focus ? TRUE : FALSE);
    gtk_window_set_deletable(entry.window, settings.closable ? TRUE : FALSE);
    // On Wayland "always on top" is what the top layer gives, where the compositor has it.
    if (settings.always_on_top)
        (void)make_layer_surface(entry.window, settings.focusable);
    size_and_place(entry, settings);
    if (settings.transparent)
        make_transparent(window);
}

Status GtkBackend::open_window(const config::WindowSettings& settings)
{
    const config::AppConfig& config = m_core.config();
    const url::Url address = m_core.page_address(settings);

    auto entry = std::make_unique<WindowEntry>();
    entry->backend = this;
    entry->label = settings.label;
    entry->keep_above = settings.always_on_top;
    entry->maximizable = settings.maximizable;
    entry->minimizable = settings.minimizable;
    entry->closable = settings.closable;

    set_default_icon(config);
    make_toplevel(*entry, settings);
    // A Wayland toplevel is placed by the compositor and never told where it is: nothing to keep.
    const bool placed_by_us = is_layer_surface(entry->window)
                              || !GDK_IS_WAYLAND_DISPLAY(gtk_widget_get_display(GTK_WIDGET(entry->window)));
    if (settings.label == config::kPanelLabel && !(settings.x && settings.y) && placed_by_us)
        remember_place(entry->window, config, settings);
    GtkWidget* view = make_web_view(*entry, settings);
    GtkWidget* window = GTK_WIDGET(entry->window);
    g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroy), entry.get());
    g_signal_connect(window, "key-press-event", G_CALLBACK(on_window_key_press), entry.get());
    gtk_container_add(GTK_CONTAINER(window), view);

    entry->alive = true;
    entry->address = address.href();
    webkit_web_view_load_uri(entry->view, entry->address.c_str());
    if (settings.visible) {
        gtk_widget_show_all(window);
        if (settings.focus)
            gtk_window_present(entry->window);
    } else {
        gtk_widget_show(view);
    }
    m_entries.push_back(std::move(entry));
    return {};
}

// --- What the page reads ----------------------------------------------------------------------

Result<WindowInfo> GtkBackend::window_info(std::string_view label)
{
    WindowEntry* entry = find(label);
    if (entry == nullptr)
        return fail(window_not_found_text(label));
    GtkWidget* widget = GTK_WIDGET(entry->window);
    WindowInfo info;
    const int scale = gtk_widget_get_scale_factor(widget);
    info.scale_factor = scale;
    if (GdkWindow* gdk = gtk_widget_get_window(widget))
        read_gdk_window(entry->window, gdk, scale, info);
    info.inner_size =
        physical_extent(gtk_widget_get_allocated_width(widget), gtk_widget_get_allocated_height(widget), scale);
    info.focused = gtk_window_is_active(entry->window) != FALSE;
    info.decorated = gtk_window_get_decorated(entry->window) != FALSE;
    info.resizable = entry->resizable;
    info.maximizable = entry->maximizable;
    info.minimizable = entry->minimizable;
    info.closable = entry->closable;
    info.visible = gtk_widget_get_mapped(widget) != FALSE;
    info.enabled = gtk_widget_get_sensitive(widget) != FALSE;
    info.always_on_top = entry->keep_above;
    const char* title = gtk_window_get_title(entry->window);
    info.title = title != nullptr ? title : "";
    gboolean dark = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
    info.theme = dark ? "dark" : "light";
    return info;
}

std::vector<MonitorInfo> GtkBackend::monitors()
{
    std::vector<MonitorInfo> out;
    GdkDisplay* display = gdk_display_get_default();
    const int count = gdk_display_get_n_monitors(display);
    for (int i = 0; i < count; ++i)
        out.push_back(monitor_info(gdk_display_get_monitor(display, i)));
    return out;
}

std::optional<MonitorInfo> GtkBackend::primary_monitor()
{
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    // Servers without RandR outputs (Xvfb) report no primary: the first monitor stands in.
    if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0)
        monitor = gdk_display_get_monitor(display, 0);
    // Reached only when the display has no monitors at all.
    if (monitor == nullptr)
        return std::nullopt;
    return monitor_info(monitor);
}

// Gives the pointer's place in GDK's logical desktop coordinates, without a scale factor, unlike
// the positions in window_info. start_dragging relies on that unit.
Result<Point> GtkBackend::cursor_position()
{
    GdkDisplay* display = gdk_display_get_default();
    GdkSeat* seat = gdk_display_get_default_seat(display);
    // A display may have no seat, and a seat no pointer; both end in the same failure.
    GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
    if (pointer == nullptr)
        return fail(std::string(kNoPointerText));
    int x = 0;
    int y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    return Point{x, y};
}

Result<platform::NativeWindow> GtkBackend::native_window(std::string_view label)
{
    WindowEntry* entry = find(label);
    if (entry == nullptr)
        return fail(std::string(kNoNativeHandleText));
    // Wayland has no global window ids: there the commands' desktop layer is handed our GtkWindow.
    const std::uintptr_t id = GDK_IS_WAYLAND_DISPLAY(gtk_widget_get_display(GTK_WIDGET(entry->window)))
                                  ? reinterpret_cast<std::uintptr_t>(entry->window)
                                  : x11_window_id(gtk_widget_get_window(GTK_WIDGET(entry->window)));
    if (id == 0)
        return fail(std::string(kNoNativeHandleText));
    return platform::NativeWindow{id};
}

Status GtkBackend::with_platform_window(std::string_view label, const std::function<void(void*)>& step)
{
    // The untyped pointer is the GtkWindow, so the step must cast it back to that type. It remains
    // GTK's: the step must not release it.
    return act_on(label, [&](WindowEntry& e) { step(e.window); });
}

// --- What the page changes --------------------------------------------------------------------

Status GtkBackend::set_logical_size(std::string_view label, double width, double height)
{
    return act_on(label, [&](WindowEntry& e) {
        const int w = static_cast<int>(width);
        const int h = static_cast<int>(height);
        // Not resizable by the user; the page may still set the size, which moves the fixed hints.
        if (!e.resizable)
            fix_size(e.window, w, h);
        if (is_layer_surface(e.window))
            gtk_widget_set_size_request(GTK_WIDGET(e.window), w, h);
        gtk_window_resize(e.window, w, h);
    });
}

Status GtkBackend::set_logical_position(std::string_view label, double x, double y)
{
    return act_on(label, [&](WindowEntry& e) { move_window(e.window, static_cast<int>(x), static_cast<int>(y)); });
}

Status GtkBackend::start_dragging(std::string_view label)
{
    WindowEntry* entry = find(label);
    if (entry == nullptr)
        return fail(window_not_found_text(label));
    Result<Point> at = cursor_position();
    if (!at)
        return at.failure();
    begin_drag(entry->window, static_cast<int>(at->x), static_cast<int>(at->y), gtk_get_current_event_time());
    return {};
}

Status GtkBackend::minimize(std::string_view label)
{
    return act_on(label, [](WindowEntry& e) {
        if (!GDK_IS_WAYLAND_DISPLAY(gtk_widget_get_display(GTK_WIDGET(e.window)))) {
            gtk_window_iconify(e.window);
            return;
        }
        // Wayland reports no minimized state to the client (and a layer surface cannot be
        // minimized at all): the request reaches the window's handlers as the minimize it would
        // have been, so the panel's interception answers it as on X11.
        GdkEvent* event = gdk_event_new(GDK_WINDOW_STATE);
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(e.window));
        event->window_state.window = gdk != nullptr ? GDK_WINDOW(g_object_ref(gdk)) : nullptr;
        event->window_state.changed_mask = GDK_WINDOW_STATE_ICONIFIED;
        event->window_state.new_window_state =
            static_cast<GdkWindowState>((gdk != nullptr ? gdk_window_get_state(gdk) : 0) | GDK_WINDOW_STATE_ICONIFIED);
        gboolean handled = FALSE;
        g_signal_emit_by_name(e.window, "window-state-event", &event->window_state, &handled);
        gdk_event_free(event);
    });
}

Status GtkBackend::toggle_maximize(std::string_view label)
{
    return act_on(label, [](WindowEntry& e) {
        // Decides by the state GTK currently knows, so a window maximized through the window
        // manager is restored as well.
        if (gtk_window_is_maximized(e.window))
            gtk_window_unmaximize(e.window);
        else
            gtk_window_maximize(e.window);
    });
}

Status GtkBackend::close(std::string_view label)
{
    // Asks the window to close as its close button would: GTK sends a delete event from the main
    // loop, and a handler may refuse it. destroy below skips that question.
    return act_on(label, [](WindowEntry& e) { gtk_window_close(e.window); });
}

Status GtkBackend::destroy(std::string_view label)
{
    WindowEntry* entry = find(label);
    if (entry == nullptr)
        return fail(window_not_found_text(label));
    // Destroying from inside the web view's own message handler would pull the view out from
    // under the engine's call; let the reply leave first.
    GtkWidget* window = GTK_WIDGET(entry->window);
    // Keeps the pointer valid until the posted step runs, even if the window is closed in the
    // meantime. The step gives the reference back.
    g_object_ref(window);
    post_to_ui_thread([window] {
        gtk_widget_destroy(window);
        g_object_unref(window);
    });
    // The window still exists at this point; success only means that its destruction is queued.
    return {};
}

}  // namespace orvella::host::gtk

// GTK menus for the host: pop-ups and the panel's window menu, built from menu views.
#include "host/gtk/gtk_menus.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <memory>

#include "host/gtk/pixbuf.h"
#include "host/host_texts.h"

namespace orvella::host::gtk {

namespace {

constexpr int kMenuIconSize = 16;  // logical pixels, the size GTK's own menu icons take

// What an item reports when chosen; lives as long as the item's signal connection.
struct ItemReport {
    std::function<void(std::uint64_t, std::string)> chosen;
    std::uint64_t rid = 0;
    std::string window;
};

gboolean deliver_report(gpointer data) noexcept
{
    const auto* report = static_cast<const ItemReport*>(data);
    try {
        if (report->chosen)
            report->chosen(report->rid, report->window);
    } catch (...) {
    }
    return G_SOURCE_REMOVE;
}

void free_report(gpointer data, GClosure* = nullptr) noexcept { delete static_cast<ItemReport*>(data); }

void on_item_activate(GtkMenuItem*, gpointer data) noexcept
{
    try {
        // Reported once the menu has closed: the report may rebuild the menu this item is in.
        auto* copy = new ItemReport(*static_cast<const ItemReport*>(data));
        g_idle_add_full(G_PRIORITY_DEFAULT, deliver_report, copy, [](gpointer p) { free_report(p); });
    } catch (...) {
    }
}

gboolean destroy_later(gpointer data) noexcept
{
    gtk_widget_destroy(GTK_WIDGET(data));
    g_object_unref(data);
    return G_SOURCE_REMOVE;
}

void on_popup_deactivate(GtkMenuShell* menu, gpointer) noexcept
{
    g_signal_handlers_disconnect_by_func(menu, reinterpret_cast<gpointer>(on_popup_deactivate), nullptr);
    // The chosen item's activate signal comes after deactivate: destroy on the next idle turn.
    g_idle_add(destroy_later, menu);
}

// GTK labels need valid UTF-8; the page's text is shown literally, control characters and all.
std::string valid_utf8(const std::string& text)
{
    if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
        return text;
    gchar* fixed = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    std::string out = fixed;
    g_free(fixed);
    return out;
}

GtkWidget* plain_label(const std::string& text)
{
    // gtk_label_new interprets neither mnemonics nor markup: "_" and "&" show as they are.
    GtkWidget* label = gtk_label_new(valid_utf8(text).c_str());
    gtk_label_set_use_underline(GTK_LABEL(label), FALSE);
    gtk_label_set_xalign(GTK_LABEL(label), 0.0F);
    return label;
}

GtkWidget* icon_image(const RgbaImage& icon)
{
    GdkPixbuf* pixbuf = pixbuf_of(icon);
    if (pixbuf == nullptr)
        return nullptr;
    // Odd sizes are scaled into the menu's icon square, keeping their shape.
    if (icon.width != kMenuIconSize || icon.height != kMenuIconSize) {
        const double scale = static_cast<double>(kMenuIconSize) / std::max(icon.width, icon.height);
        const int w = std::max(1, static_cast<int>(icon.width * scale));
        const int h = std::max(1, static_cast<int>(icon.height * scale));
        GdkPixbuf* scaled = gdk_pixbuf_scale_simple(pixbuf, w, h, GDK_INTERP_BILINEAR);
        g_object_unref(pixbuf);
        pixbuf = scaled;
        if (pixbuf == nullptr)
            return nullptr;
    }
    GtkWidget* image = gtk_image_new_from_pixbuf(pixbuf);
    g_object_unref(pixbuf);
    return image;
}

// The item's face: [icon] text ........ accelerator
GtkWidget* item_face(const MenuView& view)
{
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    if (view.kind == MenuKind::Icon && view.icon != nullptr) {
        if (GtkWidget* image = icon_image(*view.icon))
            gtk_box_pack_start(GTK_BOX(box), image, FALSE, FALSE, 0);
    }
    GtkWidget* text = plain_label(view.text);
    gtk_label_set_ellipsize(GTK_LABEL(text), PANGO_ELLIPSIZE_END);
    gtk_label_set_max_width_chars(GTK_LABEL(text), 80);
    gtk_box_pack_start(GTK_BOX(box), text, TRUE, TRUE, 0);
    if (view.accelerator) {
        GtkWidget* keys = plain_label(accelerator_text(*view.accelerator));
        gtk_style_context_add_class(gtk_widget_get_style_context(keys), "dim-label");
        gtk_widget_set_margin_start(keys, 18);
        gtk_box_pack_end(GTK_BOX(box), keys, FALSE, FALSE, 0);
    }
    return box;
}

void fill(const MenuEvents& events, GtkWidget* menu, const MenuView& view, std::string_view window);

GtkWidget* build_item(const MenuEvents& events, const MenuView& view, std::string_view window)
{
    if (view.separator())
        return gtk_separator_menu_item_new();
    GtkWidget* item = nullptr;
    if (view.kind == MenuKind::Check) {
        item = gtk_check_menu_item_new();
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), view.checked ? TRUE : FALSE);
    } else {
        item = gtk_menu_item_new();
    }
    gtk_container_add(GTK_CONTAINER(item), item_face(view));
    gtk_widget_set_sensitive(item, view.enabled ? TRUE : FALSE);
    if (view.kind == MenuKind::Submenu || view.kind == MenuKind::Menu) {
        GtkWidget* submenu = gtk_menu_new();
        fill(events, submenu, view, window);
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), submenu);
    } else {
        auto* report = new ItemReport{events.chosen, view.rid, std::string(window)};
        g_signal_connect_data(item, "activate", G_CALLBACK(on_item_activate), report,
                              [](gpointer p, GClosure*) { free_report(p); }, GConnectFlags{});
    }
    return item;
}

void fill(const MenuEvents& events, GtkWidget* menu, const MenuView& view, std::string_view window)
{
    for (const MenuView& child : view.items)
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), build_item(events, child, window));
    gtk_widget_show_all(menu);
}

}  // namespace

GtkWidget* build_menu(const MenuEvents& events, const MenuView& view, std::string_view window)
{
    GtkWidget* menu = gtk_menu_new();
    g_object_ref_sink(menu);
    fill(events, menu, view, window);
    return menu;
}

GtkMenus::GtkMenus(MenuEvents events, std::function<GtkWidget*(std::string_view)> toplevel_of)
    : m_events(std::move(events)), m_toplevel_of(std::move(toplevel_of))
{
}

GtkMenus::~GtkMenus()
{
    if (m_shown != nullptr)
        g_object_remove_weak_pointer(G_OBJECT(m_shown), reinterpret_cast<gpointer*>(&m_shown));
    for (auto& [window, menu] : m_window_menus) {
        gtk_widget_destroy(menu);
        g_object_unref(menu);
    }
}

void GtkMenus::show_at(GtkWidget* menu, GtkWidget* toplevel, std::optional<LogicalPoint> at)
{
    GdkWindow* gdk = gtk_widget_get_window(toplevel);
    GdkRectangle rect{0, 0, 1, 1};
    if (at) {
        rect.x = static_cast<int>(at->x);
        rect.y = static_cast<int>(at->y);
    } else {
        // No trigger event to take the position from (the call came from the page): ask the
        // pointer where it is, relative to the window.
        GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(gdk));
        if (GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr)
            gdk_window_get_device_position(gdk, pointer, &rect.x, &rect.y, nullptr);
    }
    gtk_menu_popup_at_rect(GTK_MENU(menu), gdk, &rect, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, nullptr);
    if (m_shown != nullptr)
        g_object_remove_weak_pointer(G_OBJECT(m_shown), reinterpret_cast<gpointer*>(&m_shown));
    m_shown = menu;
    g_object_add_weak_pointer(G_OBJECT(m_shown), reinterpret_cast<gpointer*>(&m_shown));
}

bool GtkMenus::menu_open() const { return m_shown != nullptr && gtk_widget_get_mapped(m_shown); }

Status GtkMenus::popup(std::string_view window, const MenuView& view, std::optional<LogicalPoint> at)
{
    GtkWidget* toplevel = m_toplevel_of(window);
    if (toplevel == nullptr || gtk_widget_get_window(toplevel) == nullptr)
        return fail(window_not_found_text(window));
    if (at && !menu_position_in_range(*at))
        return fail(std::string(kMenuPositionOutsideText));
    if (menu_open())
        return {};
    GtkWidget* menu = build_menu(m_events, view, window);
    // The menu destroys itself when it closes; it holds the reference build_menu gave us.
    g_signal_connect(menu, "deactivate", G_CALLBACK(on_popup_deactivate), nullptr);
    show_at(menu, toplevel, at);
    if (!gtk_widget_get_visible(menu)) {
        // No grab (another client holds the pointer): it never opened, so it never closes.
        gtk_widget_destroy(menu);
        g_object_unref(menu);
        return fail("the menu could not be shown: the pointer or keyboard is grabbed by another window");
    }
    return {};
}

Status GtkMenus::set_window_menu(std::string_view window, const MenuView* view)
{
    if (auto it = m_window_menus.find(window); it != m_window_menus.end()) {
        gtk_widget_destroy(it->second);
        g_object_unref(it->second);
        m_window_menus.erase(it);
    }
    if (view == nullptr)
        return {};
    if (m_toplevel_of(window) == nullptr)
        return fail(window_not_found_text(window));
    // Kept, never attached as a bar: the panel's client area stays as it is.
    m_window_menus.emplace(std::string(window), build_menu(m_events, *view, window));
    return {};
}

bool GtkMenus::handle_key(std::string_view window, const GdkEventKey& key)
{
    const auto modifiers = key.state & gtk_accelerator_get_default_mod_mask();
    if (key.keyval != GDK_KEY_F10 || modifiers != 0)
        return false;
    const auto it = m_window_menus.find(window);
    GtkWidget* toplevel = m_toplevel_of(window);
    if (it == m_window_menus.end() || toplevel == nullptr || gtk_widget_get_window(toplevel) == nullptr)
        return false;
    if (menu_open())
        return true;
    show_at(it->second, toplevel, LogicalPoint{0, 0});
    gtk_menu_shell_select_first(GTK_MENU_SHELL(it->second), FALSE);
    return true;
}

void GtkMenus::window_gone(std::string_view window) { (void)set_window_menu(window, nullptr); }

}  // namespace orvella::host::gtk

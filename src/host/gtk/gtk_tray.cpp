// Notification-area icons through the indicator library, with its XEmbed fallback hooked to
// report clicks.
#include "host/gtk/gtk_tray.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>

#include "host/gtk/gtk_menus.h"
#include "host/gtk/pixbuf.h"

namespace orvella::host::gtk {

// One tray icon as it is shown.
struct TrayEntry {
    const MenuEvents* events = nullptr;  // the tray's, which outlives every entry
    std::uint64_t rid = 0;
    AppIndicator* indicator = nullptr;
    GtkWidget* menu = nullptr;          // our reference; the indicator holds its own
    GtkStatusIcon* status = nullptr;    // the XEmbed fallback while it exists (not owned)
    GdkPixbuf* pixbuf = nullptr;        // the icon as shown
    bool has_menu = false;
    bool menu_on_left_click = true;
    std::string tooltip;
    std::string title;
    std::string folder;  // private, made with mkdtemp
    std::string file;    // the icon's PNG in it
    unsigned serial = 0;
};

namespace {

// --- An indicator whose XEmbed fallback reports clicks ---------------------------------------
//  The library offers no click signal: its fallback pops the menu up on a left or right click
//  by itself. Chaining up to that fallback hands us its status icon, whose button presses we
//  see first (and may stop).

struct OrvellaIndicator {
    AppIndicator parent;
    TrayEntry* entry;
};
struct OrvellaIndicatorClass {
    AppIndicatorClass parent_class;
};

// The entry of the indicator being constructed (the fallback may come before g_object_new
// returns). GTK main thread only.
TrayEntry* g_constructing = nullptr;

G_DEFINE_TYPE(OrvellaIndicator, orvella_indicator, APP_INDICATOR_TYPE)

G_GNUC_BEGIN_IGNORE_DEPRECATIONS  // GtkStatusIcon is the XEmbed tray's only GTK 3 interface

TrayEntry* entry_of(AppIndicator* indicator)
{
    auto* self = reinterpret_cast<OrvellaIndicator*>(indicator);
    return self->entry != nullptr ? self->entry : g_constructing;
}

void apply_to_status(TrayEntry& entry)
{
    if (entry.status == nullptr)
        return;
    if (entry.pixbuf != nullptr)
        gtk_status_icon_set_from_pixbuf(entry.status, entry.pixbuf);
    gtk_status_icon_set_has_tooltip(entry.status, entry.tooltip.empty() ? FALSE : TRUE);
    if (!entry.tooltip.empty())
        gtk_status_icon_set_tooltip_text(entry.status, entry.tooltip.c_str());
    gtk_status_icon_set_title(entry.status, entry.title.c_str());
}

gboolean on_status_button(GtkStatusIcon*, GdkEventButton* event, gpointer data) noexcept
{
    auto* entry = static_cast<TrayEntry*>(data);
    if (event->type != GDK_BUTTON_PRESS && event->type != GDK_2BUTTON_PRESS)
        return FALSE;
    try {
        TrayClick click;
        click.button = event->button == 1 ? MouseButton::Left : event->button == 3 ? MouseButton::Right
                                                                                    : MouseButton::Middle;
        click.double_click = event->type == GDK_2BUTTON_PRESS;
        const int scale = event->window != nullptr ? gdk_window_get_scale_factor(event->window) : 1;
        click.x = static_cast<std::int64_t>(event->x_root) * scale;
        click.y = static_cast<std::int64_t>(event->y_root) * scale;
        if (event->button <= 3) {
            if (entry->events->clicked)
                entry->events->clicked(entry->rid, click);
        }
    } catch (...) {
    }
    // Left: the library opens the menu unless the page wants the click alone. Right: the menu,
    // if there is one. An icon without a menu opens nothing.
    if (!entry->has_menu)
        return TRUE;
    return event->button == 1 && !entry->menu_on_left_click ? TRUE : FALSE;
}

GtkStatusIcon* indicator_fallback(AppIndicator* indicator) noexcept
{
    GtkStatusIcon* status = APP_INDICATOR_CLASS(orvella_indicator_parent_class)->fallback(indicator);
    TrayEntry* entry = entry_of(indicator);
    if (status != nullptr && entry != nullptr) {
        entry->status = status;
        g_signal_connect(status, "button-press-event", G_CALLBACK(on_status_button), entry);
        apply_to_status(*entry);
    }
    return status;
}

void indicator_unfallback(AppIndicator* indicator, GtkStatusIcon* status) noexcept
{
    if (TrayEntry* entry = entry_of(indicator); entry != nullptr && entry->status == status) {
        g_signal_handlers_disconnect_by_data(status, entry);
        entry->status = nullptr;
    }
    APP_INDICATOR_CLASS(orvella_indicator_parent_class)->unfallback(indicator, status);
}

G_GNUC_END_IGNORE_DEPRECATIONS

void orvella_indicator_class_init(OrvellaIndicatorClass* klass)
{
    auto* indicator = APP_INDICATOR_CLASS(klass);
    indicator->fallback = indicator_fallback;
    indicator->unfallback = indicator_unfallback;
}

void orvella_indicator_init(OrvellaIndicator* self) { self->entry = nullptr; }

// --- Icon files -------------------------------------------------------------------------------

std::string make_private_folder(const std::string& wanted)
{
    std::vector<std::string> bases;
    if (!wanted.empty())
        bases.push_back(wanted);
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime != '\0')
        bases.emplace_back(runtime);
    bases.emplace_back(g_get_user_cache_dir());
    bases.emplace_back(g_get_tmp_dir());
    for (const std::string& base : bases) {
        std::string pattern = base + "/orvella-tray-XXXXXX";
        if (mkdtemp(pattern.data()) != nullptr)
            return pattern;
    }
    return {};
}

void delete_files(TrayEntry& entry)
{
    if (!entry.file.empty())
        (void)unlink(entry.file.c_str());
    entry.file.clear();
    if (!entry.folder.empty())
        (void)rmdir(entry.folder.c_str());
    entry.folder.clear();
}

void destroy_entry(TrayEntry& entry)
{
    if (entry.indicator != nullptr) {
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        // Hidden first: the tray drops the icon even if something else still holds it.
        if (entry.status != nullptr)
            gtk_status_icon_set_visible(entry.status, FALSE);
        G_GNUC_END_IGNORE_DEPRECATIONS
        app_indicator_set_status(entry.indicator, APP_INDICATOR_STATUS_PASSIVE);
        g_object_unref(entry.indicator);
        entry.indicator = nullptr;
    }
    if (entry.menu != nullptr) {
        gtk_widget_destroy(entry.menu);
        g_object_unref(entry.menu);
        entry.menu = nullptr;
    }
    if (entry.pixbuf != nullptr) {
        g_object_unref(entry.pixbuf);
        entry.pixbuf = nullptr;
    }
    delete_files(entry);
}

std::string valid_utf8(const std::string& text)
{
    gchar* fixed = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    std::string out = fixed;
    g_free(fixed);
    return out;
}

// The icon: a new file name each time, so no icon cache shows the old image. The XEmbed
// fallback is given the pixels themselves (apply_to_status).
Status set_icon(TrayEntry& entry, const RgbaImage& icon)
{
    GdkPixbuf* pixbuf = pixbuf_of(icon);
    if (pixbuf == nullptr)
        return {};
    const std::string file = entry.folder + "/icon-" + std::to_string(++entry.serial) + ".png";
    GError* error = nullptr;
    if (!gdk_pixbuf_save(pixbuf, file.c_str(), "png", &error, nullptr)) {
        const std::string text = error != nullptr ? error->message : "unknown error";
        g_clear_error(&error);
        g_object_unref(pixbuf);
        return fail("cannot write the tray icon's image: " + text);
    }
    if (entry.pixbuf != nullptr)
        g_object_unref(entry.pixbuf);
    entry.pixbuf = pixbuf;
    // By its absolute path, with no icon theme path: StatusNotifier hosts take a path as the
    // icon's name, and the library's fallback reads past the end of GTK's search-path array
    // when a theme path is set (seen under AddressSanitizer as a crash in the fallback).
    app_indicator_set_icon_full(entry.indicator, file.c_str(), entry.tooltip.c_str());
    if (!entry.file.empty())
        (void)unlink(entry.file.c_str());
    entry.file = file;
    return {};
}

// The menu, rebuilt from the view. The library needs one to show the icon at all, so an icon
// without a menu gets an empty one that never opens.
void set_menu(TrayEntry& entry, const MenuView* view, const MenuEvents& events)
{
    GtkWidget* menu = nullptr;
    if (view != nullptr) {
        menu = build_menu(events, *view, "");
    } else {
        menu = gtk_menu_new();
        g_object_ref_sink(menu);
    }
    entry.has_menu = view != nullptr && !view->items.empty();
    app_indicator_set_menu(entry.indicator, GTK_MENU(menu));
    if (entry.menu != nullptr) {
        gtk_widget_destroy(entry.menu);
        g_object_unref(entry.menu);
    }
    entry.menu = menu;
}

}  // namespace

GtkTray::GtkTray(MenuEvents events, RgbaImage program_icon)
    : m_events(std::move(events)), m_program_icon(std::move(program_icon))
{
}

GtkTray::~GtkTray()
{
    for (auto& [rid, entry] : m_entries)
        destroy_entry(*entry);
}

Result<TrayEntry*> GtkTray::entry_for(const TrayView& view)
{
    if (auto it = m_entries.find(view.rid); it != m_entries.end())
        return it->second.get();
    auto entry = std::make_unique<TrayEntry>();
    entry->events = &m_events;
    entry->rid = view.rid;
    entry->folder = make_private_folder(view.temp_dir);
    if (entry->folder.empty())
        return fail("no folder for the tray icon's image could be made");
    const std::string id = "orvella-" + std::to_string(getpid()) + "-" + std::to_string(view.rid);
    g_constructing = entry.get();
    auto* indicator = static_cast<AppIndicator*>(
        g_object_new(orvella_indicator_get_type(), "id", id.c_str(), "category", "ApplicationStatus", nullptr));
    g_constructing = nullptr;
    reinterpret_cast<OrvellaIndicator*>(indicator)->entry = entry.get();
    entry->indicator = indicator;
    return m_entries.emplace(view.rid, std::move(entry)).first->second.get();
}

Status GtkTray::show(const TrayView& view)
{
    Result<TrayEntry*> found = entry_for(view);
    if (!found)
        return found.failure();
    TrayEntry& entry = **found;
    entry.menu_on_left_click = view.menu_on_left_click;
    entry.tooltip = valid_utf8(view.tooltip);
    entry.title = valid_utf8(view.title);
    if (Status shown = set_icon(entry, view.icon != nullptr ? *view.icon : m_program_icon); !shown)
        return shown;
    app_indicator_set_title(entry.indicator, entry.title.empty() ? entry.tooltip.c_str() : entry.title.c_str());
    app_indicator_set_label(entry.indicator, entry.title.c_str(), "");
    set_menu(entry, view.menu ? &*view.menu : nullptr, m_events);

    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    apply_to_status(entry);
    G_GNUC_END_IGNORE_DEPRECATIONS
    app_indicator_set_status(entry.indicator,
                             view.visible ? APP_INDICATOR_STATUS_ACTIVE : APP_INDICATOR_STATUS_PASSIVE);
    return {};
}

AppIndicator* GtkTray::indicator_of(std::uint64_t rid) const
{
    const auto it = m_entries.find(rid);
    return it != m_entries.end() ? it->second->indicator : nullptr;
}

GtkStatusIcon* GtkTray::fallback_of(std::uint64_t rid) const
{
    const auto it = m_entries.find(rid);
    return it != m_entries.end() ? it->second->status : nullptr;
}

void GtkTray::remove(std::uint64_t rid)
{
    const auto it = m_entries.find(rid);
    if (it == m_entries.end())
        return;
    destroy_entry(*it->second);
    m_entries.erase(it);
}

}  // namespace orvella::host::gtk

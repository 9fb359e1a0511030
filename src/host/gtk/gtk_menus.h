// GTK menus for the host: pop-ups and the panel's window menu, built from the menu views the
// portable host hands over.
#pragma once

//  What this does, and where it differs from the other platform: docs/platform-parity.md.
//
//  Lifetime and threading: owned by the GTK backend, used on the GTK main thread only. Every
//  native menu is rebuilt from a fresh view on each change; the view is not kept. A chosen item
//  is reported through MenuEvents::chosen from an idle callback, after the menu closed, so the
//  report may rebuild or drop the menu it came from.

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "host/menus.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _GdkEventKey GdkEventKey;

namespace orvella::host::gtk {

// Builds a GtkMenu (floating reference sunk: the caller owns one reference) for the view. Each
// item reports its rid with the window label (empty for a tray menu) to events.chosen when
// chosen; the menu keeps its own copy of that function.
GtkWidget* build_menu(const MenuEvents& events, const MenuView& view, std::string_view window);

class GtkMenus final : public MenuBackend {
public:
    // toplevel_of: the live GtkWindow of a window label, or null.
    GtkMenus(MenuEvents events, std::function<GtkWidget*(std::string_view)> toplevel_of);
    ~GtkMenus() override;
    GtkMenus(const GtkMenus&) = delete;
    GtkMenus& operator=(const GtkMenus&) = delete;

    Status popup(std::string_view window, const MenuView& menu, std::optional<LogicalPoint> at) override;
    Status set_window_menu(std::string_view window, const MenuView* menu) override;

    // The panel's key handler: F10 without modifiers opens the window's menu, if it has one.
    // True when the key was taken.
    bool handle_key(std::string_view window, const GdkEventKey& key);
    // The window went away: its menus go with it.
    void window_gone(std::string_view window);

private:
    void show_at(GtkWidget* menu, GtkWidget* toplevel, std::optional<LogicalPoint> at);
    // A menu of ours is on screen: another is not shown (as on Windows, one at a time).
    bool menu_open() const;

    MenuEvents m_events;
    std::function<GtkWidget*(std::string_view)> m_toplevel_of;
    std::map<std::string, GtkWidget*, std::less<>> m_window_menus;  // one reference each
    GtkWidget* m_shown = nullptr;  // the menu shown last; a weak pointer, nulled when it goes
};

}  // namespace orvella::host::gtk

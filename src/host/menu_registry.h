// The menus and tray icons pages hold, kept as trees in the resource table, and what is shown
// of them: the window menus installed and the tray icons in the notification area.
#pragma once

//  Every change goes through here so that what the platform shows follows the model: a change
//  to an item redraws the installed menu or tray icon it belongs to; closing an item takes it
//  out of its menu; closing a tray icon, or the page that made it going away, removes it from
//  the notification area. Used on the user-interface thread only.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "host/menus.h"
#include "host/resources.h"

namespace orvella::host {

class HostBackend;

class MenuRegistry {
public:
    explicit MenuRegistry(ResourceTable& resources) : m_resources(resources) {}

    // The web view's own menu node or tray icon; the failure names the id.
    Result<MenuNode*> node(std::string_view webview, std::uint64_t rid);
    Result<TrayIcon*> tray(std::string_view webview, std::uint64_t rid);
    std::optional<std::uint64_t> tray_by_id(std::string_view webview, std::string_view id);

    // Puts the items into the menu or submenu at the position (its end when none), all or none.
    Status insert(HostBackend& backend, std::string_view webview, std::uint64_t menu,
                  std::span<const std::uint64_t> items, std::optional<std::size_t> position);
    // Takes the item out of the menu; false when the menu does not hold it.
    Result<bool> remove(HostBackend& backend, std::string_view webview, std::uint64_t menu, std::uint64_t item);
    // The id of the item taken out, or none when the position is past the end.
    Result<std::optional<std::uint64_t>> remove_at(HostBackend& backend, std::string_view webview,
                                                   std::uint64_t menu, std::size_t position);
    // The item with the page's id within the menu and its submenus.
    std::optional<std::uint64_t> find_item(std::string_view webview, std::uint64_t menu, std::string_view id);

    // What the platform draws of a menu node and a tray icon.
    MenuView view(std::uint64_t rid);
    TrayView tray_view(std::uint64_t rid);

    // Installs the menu as the window's menu (0 removes it); the menu installed before, if any.
    Result<std::optional<std::uint64_t>> set_window_menu(HostBackend& backend, std::string_view window,
                                                         std::uint64_t menu);
    // Draws again whatever shows the node: the window menus and tray icons of its tree.
    void changed(HostBackend& backend, std::uint64_t rid);
    // Shows the tray icon as it now is, or removes it when it is not visible.
    Status show_tray(HostBackend& backend, std::uint64_t rid);

    // Before the resource is closed: out of its menu, off the windows and out of the tray.
    void before_close(HostBackend& backend, std::uint64_t rid);
    // Before all the web view's resources are released.
    void before_release(HostBackend& backend, std::string_view webview);

private:
    std::uint64_t root_of(std::uint64_t rid);
    std::size_t depth_of(std::uint64_t rid);   // 1 for a root
    std::size_t height_of(std::uint64_t rid);  // 1 for a leaf
    MenuNode* any_node(std::uint64_t rid);

    ResourceTable& m_resources;
    std::map<std::string, std::uint64_t, std::less<>> m_window_menus;  // window label -> menu
};

}  // namespace orvella::host

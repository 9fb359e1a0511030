// Menu trees and tray icons in the resource table, kept in step with what the platform shows.
#include "host/menu_registry.h"

#include <algorithm>

#include "host/host_backend.h"

namespace orvella::host {

namespace {

// Edits menu trees whose nodes sit in the resource table and refer to each other by id, then hands
// fresh views to the platform backends. Calls made for a page look nodes up under its web view,
// while the internal walks go by id alone. insert() and remove() keep a child's parent and its
// menu's item list in agreement, then call changed(), which climbs to the root and redraws the
// window menus and tray icons showing it. before_close() and before_release() find what to take
// down through the table, so they must run while the resources are still in it.
std::string no_menu_text(std::uint64_t rid) { return "no menu or menu item with id " + std::to_string(rid); }

}  // namespace

// Takes no web view, so the walks can follow stored ids directly. A missing id and a resource of
// another type both give null, which callers treat as the end of a branch.
MenuNode* MenuRegistry::any_node(std::uint64_t rid)
{
    auto owned = m_resources.find_any(rid);
    return owned ? std::get_if<MenuNode>(owned->resource) : nullptr;
}

Result<MenuNode*> MenuRegistry::node(std::string_view webview, std::uint64_t rid)
{
    Resource* resource = m_resources.find(webview, rid);
    MenuNode* node = resource != nullptr ? std::get_if<MenuNode>(resource) : nullptr;
    // A missing resource and one of another type get the same failure, so callers need no second
    // check of the type.
    if (node == nullptr)
        return fail(no_menu_text(rid));
    return node;
}

Result<TrayIcon*> MenuRegistry::tray(std::string_view webview, std::uint64_t rid)
{
    Resource* resource = m_resources.find(webview, rid);
    TrayIcon* tray = resource != nullptr ? std::get_if<TrayIcon>(resource) : nullptr;
    if (tray == nullptr)
        return fail("no tray icon with id " + std::to_string(rid));
    return tray;
}

std::optional<std::uint64_t> MenuRegistry::tray_by_id(std::string_view webview, std::string_view id)
{
    // Nothing here keeps page ids distinct: when two tray icons share one, the first in table
    // order is returned.
    for (const auto& [rid, tray] : m_resources.all_of<TrayIcon>(webview)) {
        if (tray->id == id)
            return rid;
    }
    return std::nullopt;
}

// The walks below follow parent links and child lists of a tree no deeper than kMaxMenuDepth:
// insert() keeps it so, which bounds them whatever the page sends.
std::uint64_t MenuRegistry::root_of(std::uint64_t rid)
{
    // A node at depth 8 reaches its root on the eighth look-up, so the nine steps allowed are
    // enough. An id that names no menu node, such as a tray icon's, comes back unchanged as its
    // own root.
    for (std::size_t step = 0; step <= kMaxMenuDepth; ++step) {
        const MenuNode* node = any_node(rid);
        if (node == nullptr || node->parent == 0)
            return rid;
        rid = node->parent;
    }
    return rid;
}

std::size_t MenuRegistry::depth_of(std::uint64_t rid)
{
    std::size_t depth = 1;
    // Starts at 1 for the node itself and adds one per parent: an item in a submenu of a root menu
    // gives 3.
    for (const MenuNode* node = any_node(rid); node != nullptr && node->parent != 0 && depth <= kMaxMenuDepth;
         node = any_node(node->parent))
        ++depth;
    return depth;
}

std::size_t MenuRegistry::height_of(std::uint64_t rid)
{
    const MenuNode* node = any_node(rid);
    if (node == nullptr)
        return 0;
    // Stays 0 for a node without items, so a leaf comes out as 1 and a submenu holding one leaf as
    // 2.
    std::size_t tallest = 0;
    for (std::uint64_t item : node->items)
        tallest = std::max(tallest, height_of(item));
    return tallest + 1;
}

Status MenuRegistry::insert(HostBackend& backend, std::string_view webview, std::uint64_t menu,
                            std::span<const std::uint64_t> items, std::optional<std::size_t> position)
{
    auto target = node(webview, menu);
    if (!target)
        return target.failure();
    if ((*target)->kind != MenuKind::Menu && (*target)->kind != MenuKind::Submenu)
        return fail("menu item " + std::to_string(menu) + " is not a menu or submenu");
    // Everything is checked before anything moves, so a refused call changes nothing.
    std::vector<std::uint64_t> seen;
    // The items become siblings, so the height of one never adds to that of another and checking
    // them singly is enough.
    for (std::uint64_t rid : items) {
        auto item = node(webview, rid);
        if (!item)
            return item.failure();
        if ((*item)->kind == MenuKind::Menu)
            return fail("menu " + std::to_string(rid) + " is a menu; only items and submenus go into a menu");
        // No parent is set during this loop, so a repeat within the call would still show parent
        // 0; `seen` catches it. With items {5, 5} the second 5 is refused.
        if ((*item)->parent != 0 || std::find(seen.begin(), seen.end(), rid) != seen.end())
            return fail("menu item " + std::to_string(rid) + " is already in a menu; remove it there first");
        // A detached submenu has parent 0 and passes the check above even when the target lies
        // inside it. Climbing from the target finds that case; linking the two would close a ring
        // with no root.
        for (std::uint64_t up = menu; up != 0;) {
            if (up == rid)
                return fail("submenu " + std::to_string(rid) + " cannot go into itself");
            const MenuNode* n = any_node(up);
            up = n != nullptr ? n->parent : 0;
        }
        // The sum is the level of the deepest node after the move. Into a submenu at depth 7, a
        // plain item gives 7 + 1 = 8 and fits, while a submenu with one item gives 7 + 2 = 9 and
        // is refused.
        if (depth_of(menu) + height_of(rid) > kMaxMenuDepth)
            return fail("menus nest at most " + std::to_string(kMaxMenuDepth) + " levels deep");
        seen.push_back(rid);
    }
    std::vector<std::uint64_t>& list = (*target)->items;
    // A position past the end is pulled back to it: with 3 items, position 10 becomes 3 and
    // appends.
    const std::size_t at = std::min(position.value_or(list.size()), list.size());
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), items.begin(), items.end());
    // The loop above found a node for each of these ids and nothing has left the table since, so
    // the pointer needs no null check.
    for (std::uint64_t rid : items)
        any_node(rid)->parent = menu;
    changed(backend, menu);
    return {};
}

Result<bool> MenuRegistry::remove(HostBackend& backend, std::string_view webview, std::uint64_t menu,
                                  std::uint64_t item)
{
    auto target = node(webview, menu);
    if (!target)
        return target.failure();
    std::vector<std::uint64_t>& list = (*target)->items;
    // Membership is judged by this menu's own list, so an item held by another menu gives false
    // and keeps its parent.
    const auto it = std::find(list.begin(), list.end(), item);
    if (it == list.end())
        return false;
    list.erase(it);
    // The item stays in the table; with parent 0 insert() will accept it again.
    if (MenuNode* n = any_node(item))
        n->parent = 0;
    // Starts from the menu, not the item: the item is cut off now and would climb no further than
    // itself.
    changed(backend, menu);
    return true;
}

Result<std::optional<std::uint64_t>> MenuRegistry::remove_at(HostBackend& backend, std::string_view webview,
                                                             std::uint64_t menu, std::size_t position)
{
    auto target = node(webview, menu);
    if (!target)
        return target.failure();
    if (position >= (*target)->items.size())
        return std::optional<std::uint64_t>{};
    // Copied out before remove() erases the entry. An item is in a list at most once, so removing
    // by id hits this same position.
    const std::uint64_t item = (*target)->items[position];
    if (auto removed = remove(backend, webview, menu, item); !removed)
        return removed.failure();
    return std::optional<std::uint64_t>(item);
}

std::optional<std::uint64_t> MenuRegistry::find_item(std::string_view webview, std::uint64_t menu, std::string_view id)
{
    auto start = node(webview, menu);
    if (!start)
        return std::nullopt;
    // Searches depth first in list order, comparing an item before looking inside it, so the
    // earliest match in that order wins when page ids repeat. The starting menu's own id is not
    // compared.
    for (std::uint64_t rid : (*start)->items) {
        const MenuNode* item = any_node(rid);
        if (item == nullptr)
            continue;
        if (item->id == id)
            return rid;
        if (auto nested = find_item(webview, rid, id))
            return nested;
    }
    return std::nullopt;
}

MenuView MenuRegistry::view(std::uint64_t rid)
{
    MenuView out;
    out.rid = rid;
    const MenuNode* node = any_node(rid);
    if (node == nullptr)
        return out;
    out.kind = node->kind;
    out.predefined = node->predefined;
    // An ordinary item with no text stays empty, because PredefinedItem::None has no default text
    // either.
    out.text = node->text.empty() ? std::string(predefined_item_text(node->predefined)) : node->text;
    out.enabled = node->enabled;
    out.checked = node->checked;
    out.accelerator = node->accelerator;
    // Borrowed from the node, not copied: the view must be used before the node changes or is
    // closed.
    out.icon = node->icon ? &*node->icon : nullptr;
    out.items.reserve(node->items.size());
    for (std::uint64_t item : node->items)
        out.items.push_back(view(item));
    return out;
}

TrayView MenuRegistry::tray_view(std::uint64_t rid)
{
    TrayView out;
    out.rid = rid;
    auto owned = m_resources.find_any(rid);
    const TrayIcon* tray = owned ? std::get_if<TrayIcon>(owned->resource) : nullptr;
    if (tray == nullptr)
        return out;
    out.id = tray->id;
    out.icon = tray->icon ? &*tray->icon : nullptr;
    // A menu id that no longer names a node leaves the view without a menu, instead of with an
    // empty one.
    if (tray->menu != 0 && any_node(tray->menu) != nullptr)
        out.menu = view(tray->menu);
    out.tooltip = tray->tooltip.value_or("");
    out.title = tray->title.value_or("");
    out.visible = tray->visible;
    out.menu_on_left_click = tray->menu_on_left_click;
    out.temp_dir = tray->temp_dir.value_or("");
    return out;
}

Result<std::optional<std::uint64_t>> MenuRegistry::set_window_menu(HostBackend& backend, std::string_view window,
                                                                   std::uint64_t menu)
{
    MenuBackend* menus = backend.menus();
    if (menus == nullptr)
        return fail("menus are not available on this platform");
    std::optional<std::uint64_t> previous;
    if (const auto it = m_window_menus.find(window); it != m_window_menus.end())
        previous = it->second;
    if (menu == 0) {
        // The platform goes first and the map follows on success, so after a failure
        // m_window_menus still names the earlier menu.
        if (Status removed = menus->set_window_menu(window, nullptr); !removed)
            return removed.failure();
        m_window_menus.erase(std::string(window));
        return previous;
    }
    const MenuView shown = view(menu);
    if (Status set = menus->set_window_menu(window, &shown); !set)
        return set.failure();
    m_window_menus.insert_or_assign(std::string(window), menu);
    return previous;
}

Status MenuRegistry::show_tray(HostBackend& backend, std::uint64_t rid)
{
    TrayBackend* trays = backend.tray();
    if (trays == nullptr)
        return fail("tray icons are not available on this platform");
    const TrayView shown = tray_view(rid);
    // Hiding takes the icon away entirely; a later call with `visible` set brings it back through
    // show().
    if (!shown.visible) {
        trays->remove(rid);
        return {};
    }
    return trays->show(shown);
}

void MenuRegistry::changed(HostBackend& backend, std::uint64_t rid)
{
    const std::uint64_t root = root_of(rid);
    if (MenuBackend* menus = backend.menus()) {
        // One menu may be installed on several windows, so the loop goes on after a match.
        // Failures to redraw are dropped, since the model has already changed.
        for (const auto& [window, menu] : m_window_menus) {
            if (menu == root) {
                const MenuView shown = view(menu);
                (void)menus->set_window_menu(window, &shown);
            }
        }
    }
    for (const auto& [tray_rid, tray] : m_resources.all_of<TrayIcon>()) {
        // The first test covers a call with the tray icon's own id, the second a change somewhere
        // in the menu it shows.
        if (tray_rid == rid || (tray->menu != 0 && tray->menu == root))
            (void)show_tray(backend, tray_rid);
    }
}

void MenuRegistry::before_close(HostBackend& backend, std::uint64_t rid)
{
    auto owned = m_resources.find_any(rid);
    if (!owned)
        return;
    if (std::holds_alternative<TrayIcon>(*owned->resource)) {
        if (TrayBackend* trays = backend.tray())
            trays->remove(rid);
        return;
    }
    MenuNode* node = std::get_if<MenuNode>(owned->resource);
    if (node == nullptr)
        return;
    // Going through remove() drops the id from the parent's list and redraws what shows that tree.
    // The owner's web view is passed because remove() looks the parent up under it.
    if (node->parent != 0)
        (void)remove(backend, owned->webview, node->parent, rid);
    // The children are not closed with their menu; they become detached and can be inserted
    // elsewhere.
    for (std::uint64_t item : node->items) {
        if (MenuNode* child = any_node(item))
            child->parent = 0;
    }
    node->items.clear();
    for (auto it = m_window_menus.begin(); it != m_window_menus.end();) {
        if (it->second != rid) {
            ++it;
            continue;
        }
        if (MenuBackend* menus = backend.menus())
            (void)menus->set_window_menu(it->first, nullptr);
        // Erasing invalidates this iterator, so the loop continues from the one erase() returns.
        it = m_window_menus.erase(it);
    }
    for (const auto& [tray_rid, tray] : m_resources.all_of<TrayIcon>()) {
        if (tray->menu == rid) {
            // Cleared before the redraw, so that the new view is built without the closing menu.
            tray->menu = 0;
            (void)show_tray(backend, tray_rid);
        }
    }
}

void MenuRegistry::before_release(HostBackend& backend, std::string_view webview)
{
    for (const auto& [rid, tray] : m_resources.all_of<TrayIcon>(webview)) {
        if (TrayBackend* trays = backend.tray())
            trays->remove(rid);
    }
    for (auto it = m_window_menus.begin(); it != m_window_menus.end();) {
        // The map records windows, not owners, so the table look-up tells whether the menu belongs
        // to this web view. Once the resources were released it would find nothing and the entry
        // would stay.
        if (m_resources.find(webview, it->second) == nullptr) {
            ++it;
            continue;
        }
        if (MenuBackend* menus = backend.menus())
            (void)menus->set_window_menu(it->first, nullptr);
        it = m_window_menus.erase(it);
    }
}

}  // namespace orvella::host

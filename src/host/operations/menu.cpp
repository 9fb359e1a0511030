// Menu operations: menus, submenus and items the page builds and holds by id, shown as pop-ups
// or as a window's menu; a chosen item reaches the page as the menu event.
#include <array>

#include "host/host_backend.h"
#include "host/host_core.h"
#include "host/operations/menu_args.h"
#include "host/operations/table.h"

namespace orvella::host {

namespace {

using nlohmann::json;

json item_json(std::uint64_t rid, const MenuNode& node)
{
    return json{{"rid", rid}, {"id", node.id}, {"kind", menu_kind_name(node.kind)}};
}

// The calling page's menu node named by `rid`, with that id.
struct HeldNode {
    std::uint64_t rid;
    MenuNode* node;
    MenuNode* operator->() const { return node; }
    MenuNode& operator*() const { return *node; }
};

Result<HeldNode> own_node(const OperationCall& call)
{
    auto rid = call.args.id("rid");
    if (!rid)
        return rid.failure();
    auto node = call.core.menus().node(call.webview, *rid);
    if (!node)
        return node.failure();
    return HeldNode{*rid, *node};
}

// An item's own settings, as menu.new reads them.
Status apply_options(const OperationCall& call, MenuNode& node)
{
    if (auto text = bounded_text(call.args, "text"); !text)
        return text.failure();
    else if (*text)
        node.text = std::move(**text);
    if (auto enabled = optional_boolean(call.args, "enabled"); !enabled)
        return enabled.failure();
    else if (*enabled)
        node.enabled = **enabled;
    if (auto checked = optional_boolean(call.args, "checked"); !checked)
        return checked.failure();
    else if (*checked)
        node.checked = **checked;
    if (auto accelerator = optional_accelerator(call.args, "accelerator"); !accelerator)
        return accelerator.failure();
    else
        node.accelerator = std::move(*accelerator);
    if (auto icon = optional_image(call, "icon"); !icon)
        return icon.failure();
    else
        node.icon = std::move(*icon);
    return {};
}

Result<json> hold_node(const OperationCall& call, MenuNode node, std::optional<std::string> id)
{
    auto rid = call.core.resources().add(call.webview, Resource(std::move(node)));
    if (!rid)
        return rid.failure();
    MenuNode& held = std::get<MenuNode>(*call.core.resources().find(call.webview, *rid));
    held.id = id ? std::move(*id) : std::to_string(*rid);
    return item_json(*rid, held);
}

Result<json> new_node(const OperationCall& call)
{
    auto kind_name = call.args.string("kind");
    if (!kind_name)
        return kind_name.failure();
    auto kind = parse_menu_kind(*kind_name);
    if (!kind)
        return call.args.error("kind", kind.failure().text);
    MenuNode node;
    node.kind = *kind;
    if (*kind == MenuKind::Predefined) {
        auto item = call.args.string("item");
        if (!item)
            return item.failure();
        auto predefined = parse_predefined_item(*item);
        if (!predefined)
            return call.args.error("item", predefined.failure().text);
        node.predefined = *predefined;
    }
    if (Status applied = apply_options(call, node); !applied)
        return applied.failure();
    if (node.icon && *kind != MenuKind::Icon)
        return call.args.error("icon", "only Icon items show an icon");
    auto id = bounded_text(call.args, "id");
    if (!id)
        return id.failure();
    auto items = optional_ids(call.args, "items");
    if (!items)
        return items.failure();
    if (!items->empty() && *kind != MenuKind::Menu && *kind != MenuKind::Submenu)
        return call.args.error("items", "only a menu or submenu holds items");
    auto held = hold_node(call, std::move(node), std::move(*id));
    if (!held || items->empty())
        return held;
    const std::uint64_t rid = (*held)["rid"].get<std::uint64_t>();
    if (Status inserted = call.core.menus().insert(call.backend, call.webview, rid, *items, std::nullopt); !inserted) {
        (void)call.core.close_resource(call.webview, rid);
        return inserted.failure();
    }
    return held;
}

Result<json> insert_items(const OperationCall& call, std::optional<std::size_t> position)
{
    auto rid = call.args.id("rid");
    if (!rid)
        return rid.failure();
    auto items = item_ids(call.args, "items");
    if (!items)
        return items.failure();
    return null_or(call.core.menus().insert(call.backend, call.webview, *rid, *items, position));
}

Result<json> append(const OperationCall& call) { return insert_items(call, std::nullopt); }
Result<json> prepend(const OperationCall& call) { return insert_items(call, 0); }

Result<json> insert(const OperationCall& call)
{
    auto position = call.args.integer_within("position", 0, std::int64_t(kMaxPositionInMenu));
    if (!position)
        return position.failure();
    return insert_items(call, std::size_t(*position));
}

Result<json> remove(const OperationCall& call)
{
    auto rid = call.args.id("rid");
    if (!rid)
        return rid.failure();
    auto item = call.args.id("item");
    if (!item)
        return item.failure();
    auto removed = call.core.menus().remove(call.backend, call.webview, *rid, *item);
    if (!removed)
        return removed.failure();
    if (!*removed)
        return fail("menu " + std::to_string(*rid) + " holds no item with id " + std::to_string(*item));
    return json(nullptr);
}

Result<json> remove_at(const OperationCall& call)
{
    auto rid = call.args.id("rid");
    if (!rid)
        return rid.failure();
    auto position = call.args.integer_within("position", 0, std::int64_t(kMaxPositionInMenu));
    if (!position)
        return position.failure();
    auto removed = call.core.menus().remove_at(call.backend, call.webview, *rid, std::size_t(*position));
    if (!removed)
        return removed.failure();
    if (!*removed)
        return json(nullptr);
    return item_json(**removed, *call.core.menus().node(call.webview, **removed).value());
}

Result<json> items(const OperationCall& call)
{
    auto node = own_node(call);
    if (!node)
        return node.failure();
    json out = json::array();
    for (std::uint64_t rid : (*node)->items) {
        if (auto item = call.core.menus().node(call.webview, rid))
            out.push_back(item_json(rid, **item));
    }
    return out;
}

Result<json> get(const OperationCall& call)
{
    auto rid = call.args.id("rid");
    if (!rid)
        return rid.failure();
    if (auto menu = call.core.menus().node(call.webview, *rid); !menu)
        return menu.failure();
    auto id = call.args.string("id");
    if (!id)
        return id.failure();
    const auto found = call.core.menus().find_item(call.webview, *rid, *id);
    if (!found)
        return json(nullptr);
    return item_json(*found, *call.core.menus().node(call.webview, *found).value());
}

// The page's position is read with the bound the backends check again.
static_assert(kMaxMenuPosition == kMaxCoordinate);

Result<json> popup(const OperationCall& call)
{
    auto node = own_node(call);
    if (!node)
        return node.failure();
    if ((*node)->kind != MenuKind::Menu && (*node)->kind != MenuKind::Submenu)
        return fail("menu item " + std::to_string(node->rid) + " is not a menu or submenu");
    auto window = call.target_window();
    if (!window)
        return window.failure();
    std::optional<LogicalPoint> at;
    if (const json* position = call.args.find("at"); position != nullptr && !position->is_null()) {
        const Args point(call.command, *position);
        auto xy = point.position("x", "y");
        if (!xy)
            return call.args.error("at", "expected {x, y} with positions between -1000000 and 1000000");
        at = LogicalPoint{xy->first, xy->second};
    }
    MenuBackend* menus = call.backend.menus();
    if (menus == nullptr)
        return fail("Host operation " + std::string(call.command) + " is not available on this platform");
    const MenuView shown = call.core.menus().view(node->rid);
    return null_or(menus->popup(*window, shown, at));
}

// The menu most windows want: Edit (undo, redo, cut, copy, paste, select all) and Window
// (minimize, close), each item carried out by the host.
Result<json> create_default(const OperationCall& call)
{
    struct Entry {
        std::string_view submenu;
        std::array<PredefinedItem, 7> items;
        std::size_t count;
    };
    constexpr std::array<Entry, 2> kDefault = {{
        {"Edit",
         {PredefinedItem::Undo, PredefinedItem::Redo, PredefinedItem::Separator, PredefinedItem::Cut,
          PredefinedItem::Copy, PredefinedItem::Paste, PredefinedItem::SelectAll},
         7},
        {"Window", {PredefinedItem::Minimize, PredefinedItem::CloseWindow}, 2},
    }};
    MenuRegistry& menus = call.core.menus();
    std::vector<std::uint64_t> made;
    const auto hold = [&](MenuNode node) -> Result<std::uint64_t> {
        auto held = hold_node(call, std::move(node), std::nullopt);
        if (!held)
            return held.failure();
        made.push_back((*held)["rid"].get<std::uint64_t>());
        return made.back();
    };
    const auto node_of = [](MenuKind kind, PredefinedItem predefined, std::string_view text) {
        MenuNode node;
        node.kind = kind;
        node.predefined = predefined;
        node.text = std::string(text);
        return node;
    };
    const auto build = [&]() -> Result<std::uint64_t> {
        auto root = hold(node_of(MenuKind::Menu, PredefinedItem::None, ""));
        if (!root)
            return root;
        for (const Entry& entry : kDefault) {
            auto submenu = hold(node_of(MenuKind::Submenu, PredefinedItem::None, entry.submenu));
            if (!submenu)
                return submenu;
            std::vector<std::uint64_t> items;
            for (std::size_t i = 0; i < entry.count; ++i) {
                auto item = hold(node_of(MenuKind::Predefined, entry.items[i], ""));
                if (!item)
                    return item;
                items.push_back(*item);
            }
            if (Status in = menus.insert(call.backend, call.webview, *submenu, items, std::nullopt); !in)
                return in.failure();
            const std::array one{*submenu};
            if (Status in = menus.insert(call.backend, call.webview, *root, one, std::nullopt); !in)
                return in.failure();
        }
        return root;
    };
    auto root = build();
    if (!root) {
        for (std::uint64_t rid : made)
            (void)call.core.close_resource(call.webview, rid);
        return root.failure();
    }
    return item_json(*root, *menus.node(call.webview, *root).value());
}

Result<json> install(const OperationCall& call, bool every_window)
{
    auto node = own_node(call);
    if (!node)
        return node.failure();
    if ((*node)->kind != MenuKind::Menu)
        return fail("menu item " + std::to_string(node->rid) + " is not a menu");
    const std::uint64_t rid = node->rid;
    std::vector<std::string> windows;
    if (every_window) {
        windows = call.backend.window_labels();
    } else {
        auto window = call.target_window();
        if (!window)
            return window.failure();
        windows.push_back(std::move(*window));
    }
    std::optional<std::uint64_t> previous;
    for (const std::string& window : windows) {
        auto before = call.core.menus().set_window_menu(call.backend, window, rid);
        if (!before)
            return before.failure();
        previous = previous ? previous : *before;
    }
    // The menu installed before, if this page holds it.
    if (previous && call.core.menus().node(call.webview, *previous))
        return json(*previous);
    return json(nullptr);
}

Result<json> set_as_app_menu(const OperationCall& call) { return install(call, true); }
Result<json> set_as_window_menu(const OperationCall& call) { return install(call, false); }

Result<json> no_such_menu_here(const OperationCall& call)
{
    return fail("Host operation " + std::string(call.command)
                + " is not available on this platform: Linux and Windows have no application-wide windows or help menu");
}

Result<json> text(const OperationCall& call)
{
    auto node = own_node(call);
    if (!node)
        return node.failure();
    return json((*node)->text.empty() ? std::string(predefined_item_text((*node)->predefined)) : (*node)->text);
}

// Changes one setting of an item and redraws whatever shows it.
template <typename Change>
Result<json> change(const OperationCall& call, Change&& apply)
{
    auto node = own_node(call);
    if (!node)
        return node.failure();
    if ((*node)->kind == MenuKind::Menu)
        return fail("menu " + std::to_string(node->rid) + " is a menu, not an item");
    if (Status applied = apply(**node); !applied)
        return applied.failure();
    call.core.menus().changed(call.backend, node->rid);
    return json(nullptr);
}

Result<json> set_text(const OperationCall& call)
{
    auto value = bounded_text(call.args, "text");
    if (!value)
        return value.failure();
    if (!*value)
        return call.args.error("text", "missing required key text");
    return change(call, [&](MenuNode& node) -> Status {
        node.text = std::move(**value);
        return {};
    });
}

Result<json> is_enabled(const OperationCall& call)
{
    auto node = own_node(call);
    if (!node)
        return node.failure();
    return json((*node)->enabled);
}

Result<json> set_enabled(const OperationCall& call)
{
    auto value = call.args.boolean("enabled");
    if (!value)
        return value.failure();
    return change(call, [&](MenuNode& node) -> Status {
        node.enabled = *value;
        return {};
    });
}

Result<json> set_accelerator(const OperationCall& call)
{
    auto value = optional_accelerator(call.args, "accelerator");
    if (!value)
        return value.failure();
    return change(call, [&](MenuNode& node) -> Status {
        node.accelerator = std::move(*value);
        return {};
    });
}

Status must_be_check(const MenuNode& node)
{
    if (node.kind != MenuKind::Check)
        return fail("menu item " + node.id + " is not a Check item");
    return {};
}

Result<json> is_checked(const OperationCall& call)
{
    auto node = own_node(call);
    if (!node)
        return node.failure();
    if (Status check = must_be_check(**node); !check)
        return check.failure();
    return json((*node)->checked);
}

Result<json> set_checked(const OperationCall& call)
{
    auto value = call.args.boolean("checked");
    if (!value)
        return value.failure();
    return change(call, [&](MenuNode& node) -> Status {
        if (Status check = must_be_check(node); !check)
            return check;
        node.checked = *value;
        return {};
    });
}

Result<json> set_icon(const OperationCall& call)
{
    auto icon = optional_image(call, "icon");
    if (!icon)
        return icon.failure();
    auto node = own_node(call);
    if (!node)
        return node.failure();
    if ((*node)->kind != MenuKind::Icon)
        return fail("menu item " + (*node)->id + " is not an Icon item");
    // The icon counts against the page's pixels; one too many leaves the old icon in place.
    const std::uint64_t rid = node->rid;
    std::swap((*node)->icon, *icon);
    if (Status counted = call.core.resources().recount(rid); !counted) {
        std::swap((*node)->icon, *icon);
        return counted.failure();
    }
    call.core.menus().changed(call.backend, rid);
    return json(nullptr);
}

const std::array kBindings = {
    OperationBinding{"new", new_node},
    OperationBinding{"append", append},
    OperationBinding{"prepend", prepend},
    OperationBinding{"insert", insert},
    OperationBinding{"remove", remove},
    OperationBinding{"remove_at", remove_at},
    OperationBinding{"items", items},
    OperationBinding{"get", get},
    OperationBinding{"popup", popup},
    OperationBinding{"create_default", create_default},
    OperationBinding{"set_as_app_menu", set_as_app_menu},
    OperationBinding{"set_as_window_menu", set_as_window_menu},
    OperationBinding{"set_as_windows_menu", no_such_menu_here},
    OperationBinding{"set_as_help_menu", no_such_menu_here},
    OperationBinding{"text", text},
    OperationBinding{"set_text", set_text},
    OperationBinding{"is_enabled", is_enabled},
    OperationBinding{"set_enabled", set_enabled},
    OperationBinding{"set_accelerator", set_accelerator},
    OperationBinding{"is_checked", is_checked},
    OperationBinding{"set_checked", set_checked},
    OperationBinding{"set_icon", set_icon},
};

}  // namespace

std::span<const OperationBinding> menu_operations() { return kBindings; }

}  // namespace orvella::host

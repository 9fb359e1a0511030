// Tray operations: notification-area icons the page makes and holds, each with an id of the
// page's choosing; clicks on them reach the page as the tray event.
#include <array>
#include <filesystem>

#include "host/host_backend.h"
#include "host/host_core.h"
#include "host/operations/menu_args.h"
#include "host/operations/table.h"

namespace orvella::host {

namespace {

using nlohmann::json;

// Icons one page may keep in the notification area at once.
constexpr std::size_t kMaxTraysPerWebView = 8;

Result<std::uint64_t> tray_menu(const OperationCall& call, std::string_view key)
{
    const json* v = call.args.find(key);
    if (v == nullptr || v->is_null())
        return std::uint64_t{0};
    auto rid = call.args.id(key);
    if (!rid)
        return rid;
    auto node = call.core.menus().node(call.webview, *rid);
    if (!node)
        return node.failure();
    if ((*node)->kind != MenuKind::Menu)
        return fail("menu item " + std::to_string(*rid) + " is not a menu");
    return rid;
}

// The folder for the icon's image files: an existing directory given as an absolute path. The
// backend makes a private folder of its own inside it and never writes beside other files.
Result<std::optional<std::string>> temp_dir(const Args& args, std::string_view key)
{
    auto path = bounded_text(args, key);
    if (!path || !*path)
        return path;
    const std::filesystem::path folder(**path);
    std::error_code error;
    if (!folder.is_absolute() || !std::filesystem::is_directory(folder, error))
        return args.error(key, "expected the absolute path of an existing directory");
    return path;
}

Result<json> new_tray(const OperationCall& call)
{
    auto id = bounded_text(call.args, "id");
    if (!id)
        return id.failure();
    if (*id && call.core.menus().tray_by_id(call.webview, **id))
        return fail("a tray icon with id " + **id + " already exists");
    if (call.core.resources().all_of<TrayIcon>(call.webview).size() >= kMaxTraysPerWebView)
        return fail("too many tray icons: a page shows at most " + std::to_string(kMaxTraysPerWebView));
    if (call.backend.tray() == nullptr)
        return fail("Host operation " + std::string(call.command) + " is not available on this platform");
    TrayIcon tray;
    auto icon = optional_image(call, "icon");
    if (!icon)
        return icon.failure();
    tray.icon = std::move(*icon);
    auto menu = tray_menu(call, "menu");
    if (!menu)
        return menu.failure();
    tray.menu = *menu;
    auto tooltip = bounded_text(call.args, "tooltip");
    if (!tooltip)
        return tooltip.failure();
    tray.tooltip = std::move(*tooltip);
    auto title = bounded_text(call.args, "title");
    if (!title)
        return title.failure();
    tray.title = std::move(*title);
    auto folder = temp_dir(call.args, "tempDirPath");
    if (!folder)
        return folder.failure();
    tray.temp_dir = std::move(*folder);
    for (auto [key, flag] : {std::pair{"iconAsTemplate", &tray.icon_as_template},
                             std::pair{"menuOnLeftClick", &tray.menu_on_left_click}}) {
        auto value = optional_boolean(call.args, key);
        if (!value)
            return value.failure();
        *flag = value->value_or(*flag);
    }
    auto rid = call.core.resources().add(call.webview, Resource(std::move(tray)));
    if (!rid)
        return rid.failure();
    TrayIcon& held = std::get<TrayIcon>(*call.core.resources().find(call.webview, *rid));
    held.id = *id ? std::move(**id) : std::to_string(*rid);
    if (Status shown = call.core.menus().show_tray(call.backend, *rid); !shown) {
        (void)call.core.close_resource(call.webview, *rid);
        return shown.failure();
    }
    return json{{"rid", *rid}, {"id", held.id}};
}

Result<json> get_by_id(const OperationCall& call)
{
    auto id = call.args.string("id");
    if (!id)
        return id.failure();
    const auto rid = call.core.menus().tray_by_id(call.webview, *id);
    return rid ? json(*rid) : json(nullptr);
}

Result<json> remove_by_id(const OperationCall& call)
{
    auto id = call.args.string("id");
    if (!id)
        return id.failure();
    const auto rid = call.core.menus().tray_by_id(call.webview, *id);
    if (!rid)
        return fail("no tray icon with id " + *id);
    (void)call.core.close_resource(call.webview, *rid);
    return json(nullptr);
}

// Changes the page's own tray icon and shows it as it now is. A change the platform refuses
// is undone, so the model keeps what the notification area shows.
template <typename Change>
Result<json> change(const OperationCall& call, Change&& apply)
{
    auto rid = call.args.id("rid");
    if (!rid)
        return rid.failure();
    auto tray = call.core.menus().tray(call.webview, *rid);
    if (!tray)
        return tray.failure();
    TrayIcon before = **tray;
    if (Status applied = apply(**tray); !applied)
        return applied.failure();
    Status result = call.core.resources().recount(*rid);
    if (result)
        result = call.core.menus().show_tray(call.backend, *rid);
    if (!result) {
        **call.core.menus().tray(call.webview, *rid) = std::move(before);
        (void)call.core.menus().show_tray(call.backend, *rid);
        return result.failure();
    }
    return json(nullptr);
}

Result<json> set_icon(const OperationCall& call)
{
    auto icon = optional_image(call, "icon");
    if (!icon)
        return icon.failure();
    return change(call, [&](TrayIcon& tray) -> Status {
        tray.icon = std::move(*icon);
        return {};
    });
}

Result<json> set_menu(const OperationCall& call)
{
    auto menu = tray_menu(call, "menu");
    if (!menu)
        return menu.failure();
    return change(call, [&](TrayIcon& tray) -> Status {
        tray.menu = *menu;
        return {};
    });
}

template <std::optional<std::string> TrayIcon::*Member>
Result<json> set_text(const OperationCall& call, std::string_view key)
{
    auto text = bounded_text(call.args, key);
    if (!text)
        return text.failure();
    return change(call, [&](TrayIcon& tray) -> Status {
        tray.*Member = std::move(*text);
        return {};
    });
}

Result<json> set_tooltip(const OperationCall& call) { return set_text<&TrayIcon::tooltip>(call, "tooltip"); }
Result<json> set_title(const OperationCall& call) { return set_text<&TrayIcon::title>(call, "title"); }

template <bool TrayIcon::*Member>
Result<json> set_flag(const OperationCall& call, std::string_view key)
{
    auto value = call.args.boolean(key);
    if (!value)
        return value.failure();
    return change(call, [&](TrayIcon& tray) -> Status {
        tray.*Member = *value;
        return {};
    });
}

Result<json> set_visible(const OperationCall& call) { return set_flag<&TrayIcon::visible>(call, "visible"); }
Result<json> set_icon_as_template(const OperationCall& call)
{
    return set_flag<&TrayIcon::icon_as_template>(call, "asTemplate");
}
Result<json> set_show_menu_on_left_click(const OperationCall& call)
{
    return set_flag<&TrayIcon::menu_on_left_click>(call, "onLeft");
}

Result<json> set_icon_with_template(const OperationCall& call)
{
    auto icon = optional_image(call, "icon");
    if (!icon)
        return icon.failure();
    auto as_template = call.args.boolean("asTemplate");
    if (!as_template)
        return as_template.failure();
    return change(call, [&](TrayIcon& tray) -> Status {
        tray.icon = std::move(*icon);
        tray.icon_as_template = *as_template;
        return {};
    });
}

Result<json> set_temp_dir_path(const OperationCall& call)
{
    auto folder = temp_dir(call.args, "path");
    if (!folder)
        return folder.failure();
    return change(call, [&](TrayIcon& tray) -> Status {
        tray.temp_dir = std::move(*folder);
        return {};
    });
}

const std::array kBindings = {
    OperationBinding{"new", new_tray},
    OperationBinding{"get_by_id", get_by_id},
    OperationBinding{"remove_by_id", remove_by_id},
    OperationBinding{"set_icon", set_icon},
    OperationBinding{"set_menu", set_menu},
    OperationBinding{"set_tooltip", set_tooltip},
    OperationBinding{"set_title", set_title},
    OperationBinding{"set_visible", set_visible},
    OperationBinding{"set_temp_dir_path", set_temp_dir_path},
    OperationBinding{"set_icon_as_template", set_icon_as_template},
    OperationBinding{"set_icon_with_template", set_icon_with_template},
    OperationBinding{"set_show_menu_on_left_click", set_show_menu_on_left_click},
};

}  // namespace

std::span<const OperationBinding> tray_operations() { return kBindings; }

}  // namespace orvella::host

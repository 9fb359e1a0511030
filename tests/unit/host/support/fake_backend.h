// A scripted host backend: one window "main" holding web views, with addresses the test sets,
// recording every act and every page script.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "host/host_backend.h"

namespace orvella::host::testing {

// A menu as one line: items by text, "-" a separator, "~" disabled, "(x)" checked, "<keys>" the
// accelerator, "[icon WxH]", a submenu's items in braces.
inline std::string describe(const MenuView& menu)
{
    std::string out;
    for (const MenuView& item : menu.items) {
        // The comma goes in once something has been written, so the line never starts with one:
        // Open, a separator and Quit give "Open,-,Quit".
        if (!out.empty())
            out += ",";
        if (item.separator()) {
            out += "-";
            continue;
        }
        // The marks keep a fixed order around the text, and tests that compare whole lines depend
        // on it: a disabled, checked item Mute gives "~Mute(x)", with accelerator, icon and
        // submenu after that.
        out.append(item.enabled ? "" : "~").append(item.text);
        if (item.checked)
            out += "(x)";
        if (item.accelerator)
            out.append("<").append(accelerator_text(*item.accelerator)).append(">");
        if (item.icon != nullptr)
            out.append("[icon ").append(std::to_string(item.icon->width)).append("x").append(std::to_string(item.icon->height)).append("]");
        // The nested menu follows the same rules, so a submenu More holding A and B gives
        // "More{A,B}", and an empty one gives "More{}".
        if (item.kind == MenuKind::Submenu)
            out.append("{").append(describe(item)).append("}");
    }
    return out;
}

// Records what the host asks of the platform's menus and tray, as describe() lines.
class FakeMenus final : public MenuBackend, public TrayBackend {
public:
    std::vector<std::string> popups;                   // "<window> <at or cursor> <menu>"
    std::map<std::string, std::string> window_menus;   // window -> menu
    std::map<std::uint64_t, TrayView> trays;           // shown, with pointers cleared
    std::map<std::uint64_t, std::string> tray_menus;   // tray -> menu
    std::vector<std::uint64_t> removed;
    // Counts calls to show(), including repeats for one tray, which leave the size of trays
    // unchanged.
    std::size_t shows = 0;

    Status popup(std::string_view window, const MenuView& menu, std::optional<LogicalPoint> at) override
    {
        // Coordinates are cut towards zero, so a menu with the one item Open at (10.9, 20) on
        // "main" is kept as "main 10,20 Open".
        const std::string where = at ? std::to_string(int(at->x)) + "," + std::to_string(int(at->y)) : "cursor";
        popups.push_back(std::string(window) + " " + where + " " + describe(menu));
        return {};
    }
    Status set_window_menu(std::string_view window, const MenuView* menu) override
    {
        // A null menu takes the entry away, while a menu with no items leaves an entry holding an
        // empty string, so a test can tell the two apart.
        if (menu == nullptr)
            window_menus.erase(std::string(window));
        else
            window_menus[std::string(window)] = describe(*menu);
        return {};
    }
    Status show(const TrayView& tray) override
    {
        ++shows;
        // The copy loses its menu and icon so that no record leans on the caller's objects after
        // the call. The menu's text must therefore come from the argument, not from the copy.
        TrayView kept = tray;
        kept.menu.reset();
        kept.icon = nullptr;
        trays[tray.rid] = kept;
        tray_menus[tray.rid] = tray.menu ? describe(*tray.menu) : "";
        return {};
    }
    void remove(std::uint64_t rid) override
    {
        // Only a tray that is currently shown counts as removed; an unknown rid or a second
        // removal adds nothing to the list.
        if (trays.erase(rid) != 0)
            removed.push_back(rid);
        tray_menus.erase(rid);
    }
};

class FakeBackend final : public HostBackend {
public:
    struct View {
        std::string window;
        std::string address;
    };
    // std::less<> lets the lookups below take a string_view without building a string. A test may
    // add views here; window_labels() still answers just "main".
    std::map<std::string, View, std::less<>> views{{"main", {"main", "https://app.orvella.pl/desktop/panel"}}};
    WindowInfo info{};
    std::vector<std::string> acts;                                    // "set_size main 300x200", ...
    std::vector<std::pair<std::string, std::string>> scripts;         // (web view, script)
    // Nothing in this class runs these tasks; a test that needs their effect calls them itself.
    std::vector<std::function<void()>> posted;
    FakeMenus fake_menus;
    bool has_menus = true;
    std::vector<std::string> editing;  // "<web view> <command>"
    int loop_exit_code = 0;
    Status open_result{};
    std::vector<std::string> opened;  // labels, in the order the host opened them
    // Set: answered as the installation kind instead of the platform's check.
    std::optional<std::optional<std::string>> installed_as;

    std::optional<std::string> package_type(const config::AppConfig& config) const override
    {
        // The outer optional says whether the test decides at all. Set with an empty inner value,
        // it answers "no kind" without asking the base class; unset, the base class answers.
        return installed_as ? *installed_as : HostBackend::package_type(config);
    }

    Status open_window(const config::WindowSettings& settings) override
    {
        // The label is recorded whatever open_result says, so a refused window still appears in
        // opened.
        opened.push_back(settings.label);
        return open_result;
    }
    int run_loop() override { return loop_exit_code; }
    void post_to_ui_thread(std::function<void()> task) override { posted.push_back(std::move(task)); }

    std::vector<std::string> window_labels() const override { return {"main"}; }
    std::vector<std::string> webview_labels() const override
    {
        std::vector<std::string> out;
        for (const auto& [label, view] : views)
            out.push_back(label);
        return out;
    }
    std::optional<std::string> window_of_webview(std::string_view webview) const override
    {
        const auto it = views.find(webview);
        return it == views.end() ? std::nullopt : std::optional(it->second.window);
    }
    std::optional<std::string> current_address(std::string_view webview) const override
    {
        const auto it = views.find(webview);
        return it == views.end() ? std::nullopt : std::optional(it->second.address);
    }

    Result<WindowInfo> window_info(std::string_view window) override
    {
        if (window != "main")
            return fail("window not found: " + std::string(window));
        return info;
    }
    std::vector<MonitorInfo> monitors() override
    {
        // The monitors stand side by side: the second starts at x = 1000, where the first one's
        // width ends. The first must stay in front, because primary_monitor() takes it from there.
        return {MonitorInfo{"left", {0, 0}, {1000, 800}, {0, 0}, {1000, 760}, 1},
                MonitorInfo{"right", {1000, 0}, {800, 600}, {1000, 0}, {800, 600}, 2}};
    }
    std::optional<MonitorInfo> primary_monitor() override { return monitors().front(); }
    Result<Point> cursor_position() override { return Point{5, 6}; }
    Result<Point> webview_position(std::string_view) override { return Point{0, 0}; }
    Result<Extent> webview_size(std::string_view) override { return Extent{340, 560}; }

    // Shared end of the window commands. The text must be the verb, a space and the window's
    // label, then any arguments, because the check and the error message both read the label from
    // it. A refused act is not recorded.
    Status act(std::string text)
    {
        // The message takes the label from between the first two spaces: in "set_size other
        // 300x200" they are at 8 and 14, which leaves the 5 letters of "other". In "close other"
        // there is no second space, so the count comes out huge and substr stops at the end of the
        // text.
        if (text.find(" main") == std::string::npos)
            return fail("window not found: " + text.substr(text.find(' ') + 1, text.find(' ', text.find(' ') + 1) - text.find(' ') - 1));
        acts.push_back(std::move(text));
        return {};
    }
    Status set_logical_size(std::string_view w, double width, double height) override
    {
        return act("set_size " + std::string(w) + " " + std::to_string(int(width)) + "x" + std::to_string(int(height)));
    }
    Status set_logical_position(std::string_view w, double x, double y) override
    {
        return act("set_position " + std::string(w) + " " + std::to_string(int(x)) + "," + std::to_string(int(y)));
    }
    Status start_dragging(std::string_view w) override { return act("start_dragging " + std::string(w)); }
    Status minimize(std::string_view w) override { return act("minimize " + std::string(w)); }
    Status toggle_maximize(std::string_view w) override { return act("toggle_maximize " + std::string(w)); }
    Status close(std::string_view w) override { return act("close " + std::string(w)); }
    Status destroy(std::string_view w) override { return act("destroy " + std::string(w)); }

    Result<platform::NativeWindow> native_window(std::string_view window) override
    {
        if (window != "main")
            return fail("the window has no native handle");
        return platform::NativeWindow{0x4200007};
    }
    Status with_platform_webview(std::string_view webview, const std::function<void(void*)>& step) override
    {
        if (!views.contains(webview))
            return fail("web view not found");
        // The step runs before this call returns and gets the fake itself as its pointer: not
        // null, but no real platform object, so a step must not use it as one.
        step(this);
        return {};
    }
    Status with_platform_window(std::string_view window, const std::function<void(void*)>& step) override
    {
        if (window != "main")
            return fail("window not found");
        step(this);
        return {};
    }
    void run_page_script(std::string_view webview, std::string script) override
    {
        scripts.emplace_back(std::string(webview), std::move(script));
    }
    // Both accessors hand out the same object through its two bases, so menu and tray records sit
    // together; clearing has_menus makes both answer null.
    MenuBackend* menus() override { return has_menus ? &fake_menus : nullptr; }
    TrayBackend* tray() override { return has_menus ? &fake_menus : nullptr; }
    Status run_editing_command(std::string_view webview, PredefinedItem item) override
    {
        editing.push_back(std::string(webview) + " " + std::string(predefined_item_name(item)));
        return {};
    }
};

}  // namespace orvella::host::testing

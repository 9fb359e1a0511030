// Menus and tray icons through the real routing: the trees pages build, what the platform is
// asked to show, the events a choice or a click sends, and what goes when a page goes.
#include <gtest/gtest.h>

#include <filesystem>

#include "unit/host/support/host_core_fixture.h"

namespace orvella::host {
namespace {

using nlohmann::json;
using testing::HostCoreTest;
using testing::kPanel;

// Makes menu nodes through the same calls a page uses, so the trees in these tests have passed the
// access check and the argument checks. The fake keeps what it was asked to show as text, which
// the tests compare.
class MenuTest : public HostCoreTest {
protected:
    // Makes a menu node; returns its rid (and fails the test when refused).
    std::uint64_t make(json args, std::string webview = "main")
    {
        const BridgeReply reply = call("menu.new", std::move(args), std::move(webview));
        EXPECT_TRUE(reply.ok) << reply.value;
        // A refused reply carries a text and has no "rid" to read, so the helper returns 0 and the
        // test goes on with its failure noted.
        return reply.ok ? reply.value["rid"].get<std::uint64_t>() : 0;
    }
    std::uint64_t item(std::string text) { return make({{"kind", "MenuItem"}, {"text", std::move(text)}}); }
    std::uint64_t submenu(std::string text) { return make({{"kind", "Submenu"}, {"text", std::move(text)}}); }
    std::uint64_t menu() { return make({{"kind", "Menu"}}); }
    testing::FakeMenus& shown() { return m_backend->fake_menus; }
    std::string popup(std::uint64_t rid)
    {
        const BridgeReply reply = call("menu.popup", {{"rid", rid}});
        EXPECT_TRUE(reply.ok) << reply.value;
        return shown().popups.empty() ? "" : shown().popups.back();
    }
};

TEST_F(MenuTest, TreesAreBuiltAndShownAsThePageSaysAndRedrawnWhenTheyChange)
{
    const std::uint64_t root = menu();
    const std::uint64_t open = item("Otwórz");
    const std::uint64_t check = make({{"kind", "Check"}, {"text", "Na wierzchu"}, {"checked", true}});
    const std::uint64_t edit = make({{"kind", "Submenu"}, {"text", "Edycja"}, {"id", "edit"}});
    const std::uint64_t copy = make({{"kind", "Predefined"}, {"item", "Copy"}, {"accelerator", "CmdOrCtrl+c"}});
    const std::uint64_t sep = make({{"kind", "Predefined"}, {"item", "Separator"}});
    const std::uint64_t off = make({{"kind", "MenuItem"}, {"text", "Off"}, {"enabled", false}, {"id", "off"}});
    // Items go in at the end with append, at an index with insert and in front with prepend.
    // "Edycja" starts as Copy, Off and becomes Copy, Separator, Off; the root starts as the check
    // item and "Edycja" and then gets "Otwórz" before them.
    ASSERT_TRUE(call("menu.append", {{"rid", edit}, {"items", {copy, off}}}).ok);
    ASSERT_TRUE(call("menu.insert", {{"rid", edit}, {"items", {sep}}, {"position", 1}}).ok);
    ASSERT_TRUE(call("menu.append", {{"rid", root}, {"items", {check, edit}}}).ok);
    ASSERT_TRUE(call("menu.prepend", {{"rid", root}, {"items", {open}}}).ok);
    // In the fake's text (x) is a check mark, ~ a disabled item, - a separator, <> an accelerator
    // and {} the content of a submenu. Copy was made without a text and shows its standard one,
    // and "CmdOrCtrl+c" is shown as Ctrl+C.
    EXPECT_EQ(popup(root), "main cursor Otwórz,Na wierzchu(x),Edycja{Copy<Ctrl+C>,-,~Off}");

    ASSERT_TRUE(call("menu.popup", {{"rid", root}, {"at", {{"x", 12}, {"y", 30}}}}).ok);
    EXPECT_EQ(shown().popups.back().substr(0, 10), "main 12,30");

    // Reads, by position and by the page's id (found in submenus too).
    EXPECT_EQ(call("menu.items", {{"rid", root}}).value.size(), 3u);
    // The item "off" sits in the submenu, yet the search starts at the root and finds it. An id
    // that is not there gives null, not a failure.
    EXPECT_EQ(call("menu.get", {{"rid", root}, {"id", "off"}}).value["rid"], off);
    EXPECT_EQ(call("menu.get", {{"rid", root}, {"id", "nothing"}}).value, nullptr);
    EXPECT_EQ(call("menu.text", {{"rid", copy}}).value, "Copy");
    EXPECT_EQ(call("menu.is_checked", {{"rid", check}}).value, true);
    EXPECT_EQ(call("menu.is_enabled", {{"rid", off}}).value, false);

    // Installed as the window's menu, it follows every change.
    EXPECT_EQ(call("menu.set_as_window_menu", {{"rid", root}}).value, nullptr);
    ASSERT_TRUE(call("menu.set_text", {{"rid", open}, {"text", "Open_&_x"}}).ok);
    ASSERT_TRUE(call("menu.set_enabled", {{"rid", off}, {"enabled", true}}).ok);
    ASSERT_TRUE(call("menu.set_checked", {{"rid", check}, {"checked", false}}).ok);
    ASSERT_TRUE(call("menu.set_accelerator", {{"rid", copy}, {"accelerator", nullptr}}).ok);
    // Nothing was installed again after these changes. Two of them touched items inside the
    // submenu, so a change has to find its way up to the installed root for the window to be
    // redrawn.
    EXPECT_EQ(shown().window_menus.at("main"), "Open_&_x,Na wierzchu,Edycja{Copy,-,Off}");

    const BridgeReply removed = call("menu.remove_at", {{"rid", edit}, {"position", 1}});
    // The separator was made without an id, so the page sees its rid written as a string instead.
    EXPECT_EQ(removed.value, json({{"rid", sep}, {"id", std::to_string(sep)}, {"kind", "Predefined"}}));
    // A position past the end answers null, while removing a named item that is not in the menu is
    // a failure, as the second removal of "open" shows.
    EXPECT_EQ(call("menu.remove_at", {{"rid", edit}, {"position", 5}}).value, nullptr);
    ASSERT_TRUE(call("menu.remove", {{"rid", root}, {"item", open}}).ok);
    EXPECT_FALSE(call("menu.remove", {{"rid", root}, {"item", open}}).ok);
    // A closed item leaves its menu; a closed installed menu leaves the window.
    ASSERT_TRUE(call("resources.close", {{"rid", copy}}).ok);
    EXPECT_EQ(shown().window_menus.at("main"), "Na wierzchu,Edycja{Off}");
    ASSERT_TRUE(call("resources.close", {{"rid", root}}).ok);
    EXPECT_FALSE(shown().window_menus.contains("main"));
    // Its items are free to go into another menu.
    const std::uint64_t other = menu();
    // "edit" was inside the closed root. Had closing not released it, this would be refused,
    // because an item can be in one menu at a time.
    EXPECT_TRUE(call("menu.append", {{"rid", other}, {"items", {edit}}}).ok);
}

TEST_F(MenuTest, WhateverThePageSendsAMenuStaysABoundedTreeAndARefusalChangesNothing)
{
    const std::uint64_t root = menu();
    const std::uint64_t a = submenu("a");
    const std::uint64_t b = submenu("b");
    const std::uint64_t leaf = item("leaf");
    // A second tree, c > d, stands apart from root > a > b, so that the cycle cases do not fail
    // merely because the items are already under the root.
    const std::uint64_t free_c = submenu("c");
    const std::uint64_t free_d = submenu("d");
    ASSERT_TRUE(call("menu.append", {{"rid", free_c}, {"items", {free_d}}}).ok);
    ASSERT_TRUE(call("menu.append", {{"rid", root}, {"items", {a}}}).ok);
    ASSERT_TRUE(call("menu.append", {{"rid", a}, {"items", {b}}}).ok);
    m_backend->views["side"] = {"main", kPanel};
    const std::uint64_t foreign = make({{"kind", "MenuItem"}, {"text", "x"}}, "side");

    struct Case {
        const char* command;
        json args;
        const char* text;  // the start of the failure
    };
    // The mixed lists matter most: in {leaf, foreign} the first item is fine and the second is
    // not, so the whole list has to be checked before anything is attached. Otherwise leaf would
    // stay in b after a refusal.
    const Case cases[] = {
        {"menu.append", {{"rid", free_d}, {"items", {free_c}}}, "submenu"},          // a cycle
        {"menu.append", {{"rid", free_c}, {"items", {free_c}}}, "submenu"},          // into itself
        {"menu.append", {{"rid", b}, {"items", {root}}}, "menu "},         // a root inside a menu
        {"menu.append", {{"rid", root}, {"items", {b}}}, "menu item"},     // already in a menu
        {"menu.append", {{"rid", leaf}, {"items", {b}}}, "menu item"},     // not a menu
        {"menu.append", {{"rid", b}, {"items", {leaf, leaf}}}, "invalid args `items`"},
        {"menu.append", {{"rid", b}, {"items", {leaf, foreign}}}, "no menu or menu item"},
        {"menu.append", {{"rid", b}, {"items", json::array()}}, "invalid args `items`"},
        {"menu.append", {{"rid", b}, {"items", {-1}}}, "invalid args `items`"},
        {"menu.insert", {{"rid", b}, {"items", {leaf}}, {"position", 1e300}}, "invalid args `position`"},
        {"menu.insert", {{"rid", b}, {"items", {leaf}}, {"position", -1}}, "invalid args `position`"},
        {"menu.new", {{"kind", "Window"}}, "invalid args `kind`"},
        {"menu.new", {{"kind", "Predefined"}, {"item", "Quit"}}, "invalid args `item`"},
        {"menu.new", {{"kind", "MenuItem"}, {"text", std::string(5000, 'x')}}, "invalid args `text`"},
        {"menu.new", {{"kind", "MenuItem"}, {"accelerator", "Ctrl+"}}, "invalid args `accelerator`"},
        {"menu.new", {{"kind", "MenuItem"}, {"accelerator", "Hyper+K"}}, "invalid args `accelerator`"},
        {"menu.new", {{"kind", "MenuItem"}, {"items", {leaf}}}, "invalid args `items`"},
        {"menu.set_checked", {{"rid", leaf}, {"checked", true}}, "menu item"},
        {"menu.set_icon", {{"rid", leaf}, {"icon", nullptr}}, "menu item"},
        {"menu.set_text", {{"rid", foreign}, {"text", "mine"}}, "no menu or menu item"},
        {"menu.popup", {{"rid", leaf}}, "menu item"},
        {"menu.popup", {{"rid", root}, {"at", {{"x", 1e10}, {"y", 0}}}}, "invalid args `at`"},
        {"menu.set_as_window_menu", {{"rid", a}}, "menu item"},
    };
    for (const Case& c : cases) {
        const BridgeReply reply = call(c.command, c.args);
        EXPECT_FALSE(reply.ok) << c.command << " " << c.args.dump();
        // Searching backwards from position 0 can match at the very start alone, so this tests for
        // a prefix and leaves the rest of the wording open.
        EXPECT_EQ(reply.value.get<std::string>().rfind(c.text, 0), 0u) << reply.value << " for " << c.args.dump();
    }
    // Both trees look as they did before the refused calls, and b is still empty, so no refused
    // append left one of its items behind.
    EXPECT_EQ(popup(root), "main cursor a{b{}}");
    EXPECT_EQ(popup(free_c), "main cursor d{}");
    EXPECT_EQ(call("menu.text", {{"rid", foreign}}, "side").value, "x");

    // Nesting is bounded: the ninth level is refused, whichever end the chain grows from.
    std::uint64_t deepest = b;  // root > a > b: three levels
    // With root as level 1, b is level 3, and the five submenus added here fill levels 4 to 8. A
    // leaf under the last of them would be level 9.
    for (int level = 4; level <= 8; ++level) {
        const std::uint64_t next = submenu("s");
        ASSERT_TRUE(call("menu.append", {{"rid", deepest}, {"items", {next}}}).ok) << level;
        deepest = next;
    }
    EXPECT_EQ(call("menu.append", {{"rid", deepest}, {"items", {leaf}}}).value, "menus nest at most 8 levels deep");
    const std::uint64_t top = submenu("top");
    // Taken out of the root, the chain from a downwards has 7 levels. Under top it makes 8 and
    // fits; putting top into the root would make 9. The depth below the item has to be added to
    // the depth of its new place, as looking at either alone would let this through.
    ASSERT_TRUE(call("menu.remove", {{"rid", root}, {"item", a}}).ok);
    EXPECT_TRUE(call("menu.append", {{"rid", top}, {"items", {a}}}).ok);  // 8 levels under top
    EXPECT_FALSE(call("menu.append", {{"rid", root}, {"items", {top}}}).ok);
}

TEST_F(MenuTest, AChosenItemReachesThePageThatMadeItAndPredefinedItemsAct)
{
    // Without this listener no script would be sent, and the counts below would show nothing.
    ASSERT_TRUE(call("event.listen", {{"event", std::string(kMenuEvent)}, {"handler", 7}}).ok);
    const std::uint64_t root = menu();
    const std::uint64_t plain = make({{"kind", "MenuItem"}, {"text", "Wyślij"}, {"id", "send"}});
    const std::uint64_t check = make({{"kind", "Check"}, {"text", "Tryb"}});
    const std::uint64_t off = make({{"kind", "MenuItem"}, {"text", "Off"}, {"enabled", false}});
    const std::uint64_t copy = make({{"kind", "Predefined"}, {"item", "Copy"}});
    const std::uint64_t minimize = make({{"kind", "Predefined"}, {"item", "Minimize"}});
    ASSERT_TRUE(call("menu.append", {{"rid", root}, {"items", {plain, check, off, copy, minimize}}}).ok);
    ASSERT_TRUE(call("menu.set_as_window_menu", {{"rid", root}}).ok);

    m_core->menu_item_activated(plain, "main");
    ASSERT_EQ(m_backend->scripts.size(), 1u);
    EXPECT_EQ(m_backend->scripts[0].first, "main");
    EXPECT_NE(m_backend->scripts[0].second.find(R"("id":"send")"), std::string::npos) << m_backend->scripts[0].second;

    // The host turns the mark over itself, from unset to set, and redraws the window menu without
    // a call from the page.
    m_core->menu_item_activated(check, "main");  // the check mark follows the choice
    EXPECT_EQ(call("menu.is_checked", {{"rid", check}}).value, true);
    EXPECT_EQ(shown().window_menus.at("main"), "Wyślij,Tryb(x),~Off,Copy,Minimize");

    m_core->menu_item_activated(copy, "main");
    m_core->menu_item_activated(minimize, "main");
    EXPECT_EQ(m_backend->editing, std::vector<std::string>{"main Copy"});
    EXPECT_EQ(m_backend->acts, std::vector<std::string>{"minimize main"});
    // One script for each of the four choices: Copy and Minimize are carried out by the host and
    // are still reported to the page.
    EXPECT_EQ(m_backend->scripts.size(), 4u);

    // A disabled item, a menu, an id that names nothing or no menu: nothing happens.
    const std::size_t before = m_backend->scripts.size();
    for (std::uint64_t rid : {off, root, std::uint64_t{999999}})
        m_core->menu_item_activated(rid, "main");
    // Images and menus take their ids from the same table, so this id does exist. Looking it up
    // must also check what kind of resource it names.
    const BridgeReply image = call("image.new", {{"rgba", {1, 2, 3, 4}}, {"width", 1}, {"height", 1}});
    m_core->menu_item_activated(image.value.get<std::uint64_t>(), "main");
    EXPECT_EQ(m_backend->scripts.size(), before);

    // After a navigation the page's menus are gone, with the window menu.
    m_core->page_changed("main");
    EXPECT_FALSE(shown().window_menus.contains("main"));
    // The platform may report a choice from a menu whose page has just gone, so an id that no
    // longer exists has to be ignored quietly.
    m_core->menu_item_activated(plain, "main");
    EXPECT_EQ(m_backend->scripts.size(), before);
}

TEST_F(MenuTest, TheDefaultMenuAndWhatThisPlatformCannotDo)
{
    const BridgeReply made = call("menu.create_default");
    ASSERT_TRUE(made.ok) << made.value;
    // The default menu is an ordinary menu with a rid of its own, so it can be shown and closed
    // like one the page has built.
    EXPECT_EQ(popup(made.value["rid"].get<std::uint64_t>()),
              "main cursor Edit{Undo,Redo,-,Cut,Copy,Paste,Select All},Window{Minimize,Close Window}");
    for (const char* name : {"menu.set_as_windows_menu", "menu.set_as_help_menu"}) {
        const BridgeReply reply = call(name, {{"rid", made.value["rid"]}});
        EXPECT_EQ(reply.value.get<std::string>().rfind("Host operation " + std::string(name) + " is not available on this platform", 0), 0u)
            << reply.value;
    }
    // The same menu that was shown above is now refused, so the platform is asked on each call.
    // Tray icons depend on the same support.
    m_backend->has_menus = false;
    EXPECT_EQ(call("menu.popup", {{"rid", made.value["rid"]}}).value,
              "Host operation menu.popup is not available on this platform");
    EXPECT_EQ(call("tray.new").value, "Host operation tray.new is not available on this platform");
}

TEST_F(MenuTest, IconItemsHoldACopyOfTheImage)
{
    const BridgeReply image = call("image.new", {{"rgba", json::array({1, 2, 3, 4, 5, 6, 7, 8})}, {"width", 2}, {"height", 1}});
    ASSERT_TRUE(image.ok);
    const std::uint64_t root = menu();
    const std::uint64_t icon = make({{"kind", "Icon"}, {"text", "Logo"}, {"icon", image.value}});
    ASSERT_TRUE(call("menu.append", {{"rid", root}, {"items", {icon}}}).ok);
    // The image is closed before the menu is shown, so the icon in the text below can come just
    // from the item's own copy.
    ASSERT_TRUE(call("resources.close", {{"rid", image.value}}).ok);  // the item keeps its copy
    EXPECT_EQ(popup(root), "main cursor Logo[icon 2x1]");
    ASSERT_TRUE(call("menu.set_icon", {{"rid", icon}, {"icon", nullptr}}).ok);
    EXPECT_EQ(popup(root), "main cursor Logo");
    // The image id is looked up while the item is made, so a closed image fails the call instead
    // of giving an item without its icon.
    EXPECT_EQ(call("menu.new", {{"kind", "MenuItem"}, {"icon", image.value}}).value,
              "no image with id " + image.value.dump());
}

TEST_F(MenuTest, TrayIconsFollowThePageAndGoWithIt)
{
    ASSERT_TRUE(call("event.listen", {{"event", std::string(kTrayEvent)}, {"handler", 4}}).ok);
    const std::uint64_t root = menu();
    ASSERT_TRUE(call("menu.append", {{"rid", root}, {"items", {item("Pokaż")}}}).ok);
    const BridgeReply made = call("tray.new", {{"id", "main-tray"}, {"tooltip", "Orvella"}, {"menu", root}});
    ASSERT_TRUE(made.ok) << made.value;
    const std::uint64_t tray = made.value["rid"].get<std::uint64_t>();
    ASSERT_TRUE(shown().trays.contains(tray));
    EXPECT_EQ(shown().trays.at(tray).tooltip, "Orvella");
    EXPECT_EQ(shown().tray_menus.at(tray), "Pokaż");
    // The lookup answers with the bare rid, unlike tray.new, which answers with an object holding
    // it.
    EXPECT_EQ(call("tray.get_by_id", {{"id", "main-tray"}}).value, tray);
    EXPECT_EQ(call("tray.new", {{"id", "main-tray"}}).value, "a tray icon with id main-tray already exists");

    // Changes show at once; the tray's menu follows its items.
    ASSERT_TRUE(call("tray.set_title", {{"rid", tray}, {"title", "Panel"}}).ok);
    ASSERT_TRUE(call("tray.set_show_menu_on_left_click", {{"rid", tray}, {"onLeft", false}}).ok);
    ASSERT_TRUE(call("menu.append", {{"rid", root}, {"items", {item("Zamknij")}}}).ok);
    EXPECT_EQ(shown().trays.at(tray).title, "Panel");
    EXPECT_FALSE(shown().trays.at(tray).menu_on_left_click);
    EXPECT_EQ(shown().tray_menus.at(tray), "Pokaż,Zamknij");
    // Closing the menu leaves the tray icon in place with nothing to show, so the tray must not
    // keep pointing at the closed menu.
    ASSERT_TRUE(call("resources.close", {{"rid", root}}).ok);
    EXPECT_EQ(shown().tray_menus.at(tray), "");
    // Hiding takes the icon away from the platform but keeps the tray's rid and settings, so it
    // can be shown again under the same rid.
    ASSERT_TRUE(call("tray.set_visible", {{"rid", tray}, {"visible", false}}).ok);
    EXPECT_FALSE(shown().trays.contains(tray));
    ASSERT_TRUE(call("tray.set_visible", {{"rid", tray}, {"visible", true}}).ok);

    // Only existing directories, given whole, hold the icon's files.
    const std::string here = std::filesystem::temp_directory_path().string();
    EXPECT_TRUE(call("tray.set_temp_dir_path", {{"rid", tray}, {"path", here}}).ok);
    EXPECT_EQ(shown().trays.at(tray).temp_dir, here);
    // A relative path, a directory that does not exist and a file in place of a directory. After
    // these refusals the earlier directory is still in use.
    for (const char* path : {"relative/dir", "/no/such/dir/at/all", "/etc/passwd"})
        EXPECT_FALSE(call("tray.set_temp_dir_path", {{"rid", tray}, {"path", path}}).ok) << path;
    EXPECT_EQ(shown().trays.at(tray).temp_dir, here);

    m_core->tray_clicked(tray, TrayClick{MouseButton::Right, false, 10, 20});
    ASSERT_EQ(m_backend->scripts.size(), 1u);
    const std::string& script = m_backend->scripts[0].second;
    for (const char* part : {R"("id":"main-tray")", R"("type":"click")", R"("button":"right")", R"("x":10)"})
        EXPECT_NE(script.find(part), std::string::npos) << part << " in " << script;

    // Removed by id, by closing, and with the page; another page's id is unknown.
    m_backend->views["side"] = {"main", kPanel};
    // "side" shares the window with "main", but tray ids are looked up for the calling web view,
    // so it gets the same answer as for an id that does not exist.
    EXPECT_EQ(call("tray.remove_by_id", {{"id", "main-tray"}}, "side").value, "no tray icon with id main-tray");
    ASSERT_TRUE(call("tray.remove_by_id", {{"id", "main-tray"}}).ok);
    EXPECT_FALSE(shown().trays.contains(tray));
    const std::uint64_t second = call("tray.new").value["rid"].get<std::uint64_t>();
    const std::uint64_t third = call("tray.new").value["rid"].get<std::uint64_t>();
    ASSERT_TRUE(call("resources.close", {{"rid", second}}).ok);
    m_core->page_changed("main");
    EXPECT_TRUE(shown().trays.empty());
    // The first tray appears twice because hiding it was already a removal for the platform; the
    // second time is remove_by_id. Then come the one that was closed and the one that went with
    // the page, so each way out told the platform.
    EXPECT_EQ(shown().removed, (std::vector<std::uint64_t>{tray, tray, second, third}));
    // A click that arrives after its tray has gone must do nothing, so the count is still the one
    // from the right click.
    m_core->tray_clicked(third, TrayClick{});
    EXPECT_EQ(m_backend->scripts.size(), 1u);
}

TEST(Accelerators, AreReadWithoutCaseAndShownOneWay)
{
    // The modifiers come out in a fixed order whatever order they were typed in: "Shift+Alt+5"
    // becomes "Alt+Shift+5". Other names for a key are brought to one form, such as Control to
    // Ctrl, Meta to Super and esc to Escape.
    const std::pair<const char*, const char*> good[] = {
        {"CmdOrCtrl+Shift+k", "Ctrl+Shift+K"}, {"alt+F4", "Alt+F4"},       {"Super+Space", "Super+Space"},
        {"Control+Plus", "Ctrl+Plus"},         {"Shift+Alt+5", "Alt+Shift+5"}, {"F24", "F24"},
        {"Meta+esc", "Super+Escape"},
    };
    for (const auto& [text, shown] : good) {
        auto parsed = parse_accelerator(text);
        ASSERT_TRUE(parsed) << text << ": " << parsed.error();
        EXPECT_EQ(accelerator_text(*parsed), shown);
    }
    // The plus sign separates the parts, so the key itself has to be written Plus and "Ctrl++"
    // fails. Modifiers alone are not enough, function keys run from F1 to F24 without a leading
    // zero, and the last sample is a single letter outside ASCII, two bytes long in UTF-8.
    for (const char* bad : {"", "+", "Ctrl+", "Ctrl++", "Ctrl+Shift", "F0", "F25", "F01", "Ctrl+KK", "Hyper+A",
                            "Ctrl+\xc4\x85"})
        EXPECT_FALSE(parse_accelerator(bad)) << bad;
}

}  // namespace
}  // namespace orvella::host

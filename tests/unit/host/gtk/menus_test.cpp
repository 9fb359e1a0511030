// The GTK menu builder and GtkMenus on a real X server: what the GtkMenu holds for a view, that a
// choice reaches MenuEvents with the item and window only after the menu closed, pop-ups one at a
// time, and the window menu that F10 opens.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <tuple>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host/gtk/gtk_menus.h"
#include "host/host_texts.h"
#include "unit/host/gtk/support/gtk_session.h"

namespace orvella::gtktest {
namespace {

using host::Accelerator;
using host::LogicalPoint;
using host::MenuKind;
using host::MenuView;
using host::PredefinedItem;
using host::RgbaImage;
using host::gtk::build_menu;
using host::gtk::GtkMenus;

// Base fixture for tests that need GTK but no window of their own. Menus made through build() are
// kept in m_built and released in TearDown, so a test that uses build() must not destroy or unref
// the result itself.
class GtkMenuTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why;
        // A fatal failure here makes gtest skip the test body, but TearDown still runs, then with
        // an empty m_built.
        ASSERT_TRUE(ensure_session(why)) << why;
    }
    void TearDown() override
    {
        // Destroying closes the menu and drops GTK's own hold on it; the unref then gives up the
        // reference that build_menu handed to its caller. Leaving out the unref would leak each
        // menu.
        for (GtkWidget* built : m_built) {
            gtk_widget_destroy(built);
            g_object_unref(built);
        }
        // Reports are delivered later from the main loop, so anything still queued gets to run
        // here, while the recorder that the callbacks point at still exists.
        pump(20ms);
    }
    // A menu as the builder makes it, destroyed after the test.
    GtkWidget* build(const MenuView& view, std::string_view window)
    {
        // The events object is a temporary that is gone after this statement, so the menu has to
        // hold its own copy of the callbacks.
        GtkWidget* built = build_menu(recorder.events(), view, window);
        m_built.push_back(built);
        return built;
    }

    // The callbacks from events() capture this object's address, so it must outlive every menu
    // built with them.
    Recorder recorder;

private:
    std::vector<GtkWidget*> m_built;
};

// One view carries each kind of entry, and the checks then go by position. Ids start at 2, so
// entry k has id k + 2: "Search", id 6, is items[4].
TEST_F(GtkMenuTest, HoldsWhatTheViewSays)
{
    MenuView check_on = item(3, MenuKind::Check, "Pinned");
    check_on.checked = true;
    MenuView check_off = item(4, MenuKind::Check, "Muted");
    MenuView disabled = item(5, MenuKind::Item, "Unavailable");
    disabled.enabled = false;
    MenuView accelerated = item(6, MenuKind::Item, "Search");
    accelerated.accelerator = Accelerator{.control = true, .shift = true, .key = "K"};
    MenuView copy = item(7, MenuKind::Predefined, "Copy");
    copy.predefined = PredefinedItem::Copy;
    copy.accelerator = Accelerator{.control = true, .key = "C"};
    MenuView separator = item(8, MenuKind::Predefined, "");
    separator.predefined = PredefinedItem::Separator;
    // Four bytes per pixel, so 16 * 16 * 4 = 1024 bytes here and 40 * 10 * 4 = 1600 for the wide
    // one. The views below store pointers to these images, so both must stay alive until the menu
    // is built.
    const RgbaImage red{16, 16, std::vector<std::uint8_t>(16 * 16 * 4, 0xff)};
    const RgbaImage wide{40, 10, std::vector<std::uint8_t>(40 * 10 * 4, 0x80)};
    MenuView icon = item(9, MenuKind::Icon, "Red");
    icon.icon = &red;
    MenuView wide_icon = item(10, MenuKind::Icon, "Wide");
    wide_icon.icon = &wide;
    MenuView submenu = item(11, MenuKind::Submenu, "More");
    // The entries must be in place before the submenu goes into the list below, because the braces
    // copy each view as it is at that moment.
    submenu.items = {item(12, MenuKind::Item, "Inner")};

    GtkWidget* built = build(menu(1, {item(2, MenuKind::Item, "Open"), check_on, check_off, disabled, accelerated,
                                      copy, separator, icon, wide_icon, submenu}),
                             "main");
    ASSERT_TRUE(GTK_IS_MENU(built));
    // A new GtkMenu starts with a floating reference. Not floating means the builder has already
    // claimed it, which is what makes the unref in TearDown correct.
    EXPECT_FALSE(g_object_is_floating(built));
    const auto items = children(built);
    // Fatal, because the checks below index items directly and a shorter list would be read past
    // its end.
    ASSERT_EQ(items.size(), 10U);
    // The separator has no label, so menu_texts writes "---" in its place and the positions stay
    // aligned with the view.
    EXPECT_EQ(menu_texts(built), (std::vector<std::string>{"Open", "Pinned", "Muted", "Unavailable", "Search",
                                                           "Copy", "---", "Red", "Wide", "More"}));

    EXPECT_FALSE(GTK_IS_CHECK_MENU_ITEM(items[0]));
    ASSERT_TRUE(GTK_IS_CHECK_MENU_ITEM(items[1]));
    EXPECT_TRUE(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(items[1])));
    ASSERT_TRUE(GTK_IS_CHECK_MENU_ITEM(items[2]));
    EXPECT_FALSE(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(items[2])));
    EXPECT_TRUE(gtk_widget_get_sensitive(items[0]));
    EXPECT_FALSE(gtk_widget_get_sensitive(items[3]));
    // item_texts returns the labels in display order: the item's text first, then the accelerator,
    // with its modifiers written before the key.
    EXPECT_EQ(item_texts(items[4]), (std::vector<std::string>{"Search", "Ctrl+Shift+K"}));
    EXPECT_EQ(item_texts(items[5]), (std::vector<std::string>{"Copy", "Ctrl+C"}));
    EXPECT_TRUE(GTK_IS_SEPARATOR_MENU_ITEM(items[6]));

    // Icons sit before the text, fitted into the 16-pixel square with their shape kept.
    for (const auto& [index, width, height] : {std::tuple{7, 16, 16}, std::tuple{8, 16, 4}}) {
        // An item's single child is a container holding its parts. The wide image is 40 by 10, so
        // fitting its width scales it by 16/40 = 0.4 and its height becomes 4; the square one
        // keeps its 16 by 16.
        const auto parts = children(gtk_bin_get_child(GTK_BIN(items[index])));
        // The emptiness test comes first so that front() is not called on an empty list.
        ASSERT_TRUE(!parts.empty() && GTK_IS_IMAGE(parts.front())) << index;
        GdkPixbuf* pixbuf = gtk_image_get_pixbuf(GTK_IMAGE(parts.front()));
        ASSERT_NE(pixbuf, nullptr);
        EXPECT_EQ(gdk_pixbuf_get_width(pixbuf), width) << index;
        EXPECT_EQ(gdk_pixbuf_get_height(pixbuf), height) << index;
    }
    // Plain items carry no image.
    for (GtkWidget* part : children(gtk_bin_get_child(GTK_BIN(items[0]))))
        EXPECT_FALSE(GTK_IS_IMAGE(part));

    GtkWidget* inner = gtk_menu_item_get_submenu(GTK_MENU_ITEM(items[9]));
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(menu_texts(inner), std::vector<std::string>{"Inner"});
    EXPECT_EQ(gtk_menu_item_get_submenu(GTK_MENU_ITEM(items[0])), nullptr);
}

TEST_F(GtkMenuTest, ShowsThePagesTextLiterally)
{
    // The map iterates in key order, not in the order written here. Both the items and the
    // expected texts are taken from it, so the two lists still match.
    const std::map<std::string, std::string> shown = {
        {"_File", "_File"},                      // no mnemonic
        {"&Save", "&Save"},                      // no Windows-style mnemonic either
        {"<b>bold</b>", "<b>bold</b>"},          // no markup
        {"Tab\there", "Tab\there"},              // control characters as they are
        {"caf\xc3\xa9", "caf\xc3\xa9"},          // UTF-8 kept
        {"bad \xff byte", "bad \xef\xbf\xbd byte"},  // invalid UTF-8 replaced, not dropped or cut
    };
    std::vector<MenuView> items;
    std::uint64_t rid = 2;
    for (const auto& [text, expected] : shown)
        items.push_back(item(rid++, MenuKind::Item, text));
    GtkWidget* built = build(menu(1, items), "main");
    std::vector<std::string> expected;
    for (const auto& [text, want] : shown)
        expected.push_back(want);
    EXPECT_EQ(menu_texts(built), expected);
}

TEST_F(GtkMenuTest, AChoiceIsReportedAfterTheMenuClosedWithItsItemAndWindow)
{
    MenuView submenu = item(3, MenuKind::Submenu, "More");
    submenu.items = {item(4, MenuKind::Item, "Deep"), item(5, MenuKind::Check, "Deep check")};
    MenuView copy = item(6, MenuKind::Predefined, "Copy");
    copy.predefined = PredefinedItem::Copy;
    const MenuView view = menu(1, {item(2, MenuKind::Item, "Top"), submenu, copy});

    // One choice to make and the report it should cause. The path {1, 0} means the second entry,
    // "More", then the first one inside it, "Deep", which has id 4.
    struct Case {
        std::string window;
        std::vector<std::size_t> path;  // item indices, through submenus
        std::uint64_t rid;
    };
    for (const Case& c : {Case{"main", {0}, 2}, Case{"main", {1, 0}, 4}, Case{"second", {1, 1}, 5},
                          Case{"main", {2}, 6}, Case{"", {0}, 2}}) {
        // Emptied for each case; a report left from the previous one would fail the check right
        // after activation and satisfy the wait too early.
        recorder.chosen.clear();
        GtkWidget* shell = build(view, c.window);
        GtkWidget* target = nullptr;
        // The first index is looked up in the menu itself; each later one first steps into the
        // submenu of the entry just found. at() throws on an index the menu does not have.
        for (std::size_t index : c.path) {
            if (target != nullptr)
                shell = gtk_menu_item_get_submenu(GTK_MENU_ITEM(target));
            ASSERT_NE(shell, nullptr);
            target = children(shell).at(index);
        }
        gtk_menu_item_activate(GTK_MENU_ITEM(target));
        // Not from inside the menu's own signal: the report may rebuild or drop this menu.
        EXPECT_TRUE(recorder.chosen.empty());
        // The report needs the main loop to run, which happens inside this wait.
        ASSERT_TRUE(pump_until([&] { return !recorder.chosen.empty(); }, 2s)) << c.rid;
        // The whole list is compared, so a choice reported twice by then fails as well. An empty
        // window name has to come back empty.
        EXPECT_EQ(recorder.chosen, (std::vector<std::pair<std::uint64_t, std::string>>{{c.rid, c.window}}));
    }
}

TEST_F(GtkMenuTest, SubmenusAndSeparatorsReportNothing)
{
    MenuView separator = item(3, MenuKind::Predefined, "");
    separator.predefined = PredefinedItem::Separator;
    MenuView submenu = item(4, MenuKind::Submenu, "More");
    submenu.items = {item(5, MenuKind::Item, "Inner")};
    GtkWidget* built = build(menu(1, {separator, submenu}), "main");
    for (GtkWidget* entry : children(built))
        gtk_menu_item_activate(GTK_MENU_ITEM(entry));
    // Since reports arrive late, an empty list straight after activation would prove nothing; the
    // pause gives a wrong report time to show up.
    pump(100ms);
    EXPECT_TRUE(recorder.chosen.empty());
}

TEST_F(GtkMenuTest, AMenuKeepsItsOwnCopyOfTheReport)
{
    // The events the menu was built with may be gone by the time the user chooses.
    GtkWidget* built = nullptr;
    {
        // Lives only in this inner scope, so it is destroyed before the item is activated. The
        // callback captures the fixture, whose recorder is still there.
        host::MenuEvents events;
        events.chosen = [this](std::uint64_t rid, std::string window) {
            recorder.chosen.emplace_back(rid, std::move(window));
        };
        // Calls the builder directly because build() would use the recorder's events. The menu is
        // therefore not in m_built and is released at the end of the test.
        built = build_menu(events, menu(1, {item(2, MenuKind::Item, "One")}), "main");
    }
    gtk_menu_item_activate(GTK_MENU_ITEM(children(built).front()));
    // Not fatal, so the menu is still released below when the report fails to come.
    EXPECT_TRUE(pump_until([&] { return recorder.chosen.size() == 1; }, 2s));
    gtk_widget_destroy(built);
    g_object_unref(built);
}

// --- GtkMenus on a shown window --------------------------------------------------------------

class GtkMenusTest : public GtkMenuTest {
protected:
    void SetUp() override
    {
        GtkMenuTest::SetUp();
        // A fatal assertion returns only from the base SetUp, not from this one. Without this
        // check a window would be created with no session to show it on.
        if (HasFatalFailure())
            return;
        window = shown_window();
        // Only "main" resolves to a window; other labels give null, which the refusal tests depend
        // on. The member is read at each call, through the captured fixture.
        menus = std::make_unique<GtkMenus>(recorder.events(), [this](std::string_view label) -> GtkWidget* {
            return label == "main" ? window : nullptr;
        });
    }
    void TearDown() override
    {
        // Open menus are closed while GtkMenus and the window still exist, then GtkMenus goes
        // before the window its lookup returns. The base class comes last and runs the main loop
        // once more.
        close_shown_menus();
        menus.reset();
        // Still null when SetUp stopped early.
        if (window != nullptr)
            gtk_widget_destroy(window);
        GtkMenuTest::TearDown();
    }

    static void close_shown_menus()
    {
        // shown_menus() returns a separate list, so menus closing during the loop do not disturb
        // the iteration.
        for (GtkWidget* shown : shown_menus())
            gtk_menu_shell_deactivate(GTK_MENU_SHELL(shown));
        pump_until([] { return shown_menus().empty(); }, 2s);
    }

    // The one menu on screen, once it is there.
    static GtkWidget* the_shown_menu()
    {
        // Null stands both for no menu within three seconds and for more than one, so a non-null
        // result also proves that a single menu is open.
        pump_until([] { return !shown_menus().empty(); }, 3s);
        const auto shown = shown_menus();
        return shown.size() == 1 ? shown.front() : nullptr;
    }

    // Builds a key press to pass straight to handle_key, without going through the X server.
    // Fields not set here are zero.
    static GdkEventKey key(guint keyval, guint state = 0)
    {
        GdkEventKey event{};
        event.type = GDK_KEY_PRESS;
        event.keyval = keyval;
        event.state = state;
        return event;
    }

    GtkWidget* window = nullptr;
    std::unique_ptr<GtkMenus> menus;
};

TEST_F(GtkMenusTest, APopupIsShownOneAtATimeAndItsChoiceNamesTheWindow)
{
    ASSERT_TRUE(menus->popup("main", menu(1, {item(2, MenuKind::Item, "First"), item(3, MenuKind::Item, "Second")}),
                             LogicalPoint{10, 10}));
    GtkWidget* shown = the_shown_menu();
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(menu_texts(shown), (std::vector<std::string>{"First", "Second"}));

    // Another pop-up while this one is open is answered but not shown.
    EXPECT_TRUE(menus->popup("main", menu(4, {item(5, MenuKind::Item, "Other")}), std::nullopt));
    // Gives a wrongly opened second menu time to appear before the count.
    pump(100ms);
    ASSERT_EQ(shown_menus().size(), 1U);
    EXPECT_EQ(menu_texts(shown_menus().front()), (std::vector<std::string>{"First", "Second"}));

    // Chosen as a click does it: the menu closes first, then the item is activated.
    gtk_menu_shell_activate_item(GTK_MENU_SHELL(shown), children(shown).at(1), TRUE);
    ASSERT_TRUE(pump_until([&] { return !recorder.chosen.empty(); }, 2s));
    EXPECT_EQ(recorder.chosen, (std::vector<std::pair<std::uint64_t, std::string>>{{3, "main"}}));
    // The next pop-up must wait for this: while a menu is still open, it would be accepted but not
    // shown.
    EXPECT_TRUE(pump_until([] { return shown_menus().empty(); }, 2s));

    // Closed: the next pop-up shows.
    ASSERT_TRUE(menus->popup("main", menu(4, {item(5, MenuKind::Item, "Other")}), std::nullopt));
    GtkWidget* next = the_shown_menu();
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(menu_texts(next), std::vector<std::string>{"Other"});
}

TEST_F(GtkMenusTest, APopupDismissedWithoutAChoiceReportsNothingAndGoes)
{
    ASSERT_TRUE(menus->popup("main", menu(1, {item(2, MenuKind::Item, "First")}), LogicalPoint{0, 0}));
    ASSERT_NE(the_shown_menu(), nullptr);
    close_shown_menus();
    EXPECT_TRUE(shown_menus().empty());
    // Leaves time for a late report, which the dismissal must not cause.
    pump(100ms);
    EXPECT_TRUE(recorder.chosen.empty());
}

TEST_F(GtkMenusTest, PopupsAreRefusedForUnknownWindowsAndPositionsOutsideTheWindow)
{
    const MenuView view = menu(1, {item(2, MenuKind::Item, "First")});
    const Status unknown = menus->popup("nowhere", view, std::nullopt);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), host::window_not_found_text("nowhere"));
    // NaN compares false with every number, so a range test that only asks "too small or too
    // large" would let it through. The four points below try both axes, with non-finite values and
    // with finite ones far beyond the 300-pixel window.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (const LogicalPoint at : {LogicalPoint{nan, 0}, LogicalPoint{0, inf}, LogicalPoint{2e6, 0},
                                  LogicalPoint{0, -2e6}}) {
        const Status refused = menus->popup("main", view, at);
        ASSERT_FALSE(refused) << at.x << "," << at.y;
        EXPECT_EQ(refused.error(), host::kMenuPositionOutsideText);
    }
    // A refusal must also leave nothing queued that opens a menu later.
    pump(50ms);
    EXPECT_TRUE(shown_menus().empty());
}

TEST_F(GtkMenusTest, F10OpensTheWindowMenuAsSetReplacedOrRemoved)
{
    const Status unknown = menus->set_window_menu("nowhere", nullptr);
    EXPECT_TRUE(unknown);  // removing what is not there is no error
    const MenuView first = menu(1, {item(2, MenuKind::Item, "File"), item(3, MenuKind::Item, "Edit")});
    // The same unknown window as above, but with a menu to set, is an error.
    const Status refused = menus->set_window_menu("nowhere", &first);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), host::window_not_found_text("nowhere"));

    // False means the key was not taken. The same answer is expected below for F10 with Control,
    // for another key and for an unknown window.
    EXPECT_FALSE(menus->handle_key("main", key(GDK_KEY_F10)));  // no window menu yet
    ASSERT_TRUE(menus->set_window_menu("main", &first));
    EXPECT_FALSE(menus->handle_key("main", key(GDK_KEY_F10, GDK_CONTROL_MASK)));
    EXPECT_FALSE(menus->handle_key("main", key(GDK_KEY_F9)));
    EXPECT_FALSE(menus->handle_key("nowhere", key(GDK_KEY_F10)));
    pump(50ms);
    EXPECT_TRUE(shown_menus().empty());

    ASSERT_TRUE(menus->handle_key("main", key(GDK_KEY_F10)));
    GtkWidget* shown = the_shown_menu();
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(menu_texts(shown), (std::vector<std::string>{"File", "Edit"}));
    // Opened from the keyboard: its first item is selected, ready for the arrow keys.
    EXPECT_EQ(gtk_menu_shell_get_selected_item(GTK_MENU_SHELL(shown)), children(shown).front());
    // A second F10 while it is open is taken, and shows nothing more.
    EXPECT_TRUE(menus->handle_key("main", key(GDK_KEY_F10)));
    EXPECT_EQ(shown_menus().size(), 1U);

    // The second entry, "Edit", has id 3, and the report names the window the menu was set for.
    gtk_menu_shell_activate_item(GTK_MENU_SHELL(shown), children(shown).at(1), TRUE);
    ASSERT_TRUE(pump_until([&] { return !recorder.chosen.empty(); }, 2s));
    EXPECT_EQ(recorder.chosen, (std::vector<std::pair<std::uint64_t, std::string>>{{3, "main"}}));
    EXPECT_TRUE(pump_until([] { return shown_menus().empty(); }, 2s));

    // The window menu outlives a choice and opens again; a new view replaces it.
    const MenuView second = menu(4, {item(5, MenuKind::Item, "View")});
    ASSERT_TRUE(menus->set_window_menu("main", &second));
    ASSERT_TRUE(menus->handle_key("main", key(GDK_KEY_F10)));
    shown = the_shown_menu();
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(menu_texts(shown), std::vector<std::string>{"View"});
    // Closed first, so the removal below is tried with no menu on screen.
    close_shown_menus();

    ASSERT_TRUE(menus->set_window_menu("main", nullptr));
    EXPECT_FALSE(menus->handle_key("main", key(GDK_KEY_F10)));

    // A window that goes takes its menu with it.
    ASSERT_TRUE(menus->set_window_menu("main", &first));
    // The GTK window itself is still alive and "main" still resolves, so the refused key below
    // shows that the stored menu was dropped, not that the lookup failed.
    menus->window_gone("main");
    EXPECT_FALSE(menus->handle_key("main", key(GDK_KEY_F10)));
}

}  // namespace
}  // namespace orvella::gtktest

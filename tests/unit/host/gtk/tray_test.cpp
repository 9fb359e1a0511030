// GtkTray on a real X server without a StatusNotifier host (the session has no D-Bus): the
// indicator each icon gets, its image files, its menu, and the clicks its XEmbed fallback reports.
#include <gtest/gtest.h>
#include <libayatana-appindicator/app-indicator.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "host/gtk/gtk_tray.h"
#include "unit/host/gtk/support/gtk_session.h"

namespace orvella::gtktest {
namespace {

namespace fs = std::filesystem;
using host::MenuKind;
using host::MenuView;
using host::MouseButton;
using host::RgbaImage;
using host::TrayView;
using host::gtk::GtkTray;

RgbaImage filled(std::uint32_t width, std::uint32_t height, std::uint8_t r, std::uint8_t g, std::uint8_t b)
{
    RgbaImage image{width, height, {}};
    for (std::uint32_t i = 0; i < width * height; ++i)
        image.rgba.insert(image.rgba.end(), {r, g, b, 0xff});
    return image;
}

// The pixels of a PNG file, as straight RGBA; empty when it cannot be read.
RgbaImage read_png(const std::string& file)
{
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(file.c_str(), nullptr);
    if (pixbuf == nullptr)
        return {};
    RgbaImage out{static_cast<std::uint32_t>(gdk_pixbuf_get_width(pixbuf)),
                  static_cast<std::uint32_t>(gdk_pixbuf_get_height(pixbuf)), {}};
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
    for (std::uint32_t y = 0; y < out.height; ++y) {
        for (std::uint32_t x = 0; x < out.width; ++x) {
            const guchar* p = pixels + y * stride + x * channels;
            out.rgba.insert(out.rgba.end(), {p[0], p[1], p[2], channels == 4 ? p[3] : guchar{0xff}});
        }
    }
    g_object_unref(pixbuf);
    return out;
}

class GtkTrayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why;
        ASSERT_TRUE(ensure_session(why)) << why;
        gchar* made = g_dir_make_tmp("gtk-tray-test-XXXXXX", nullptr);
        ASSERT_NE(made, nullptr);
        folder = made;
        g_free(made);
        tray = std::make_unique<GtkTray>(recorder.events(), program_icon);
    }
    void TearDown() override
    {
        tray.reset();
        pump(20ms);
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }

    TrayView view(std::uint64_t rid) const
    {
        TrayView out;
        out.rid = rid;
        out.id = "tray-" + std::to_string(rid);
        out.temp_dir = folder.string();
        return out;
    }

    // The file the indicator shows now (by absolute path).
    std::string icon_file(std::uint64_t rid) const
    {
        AppIndicator* indicator = tray->indicator_of(rid);
        const char* icon = indicator != nullptr ? app_indicator_get_icon(indicator) : nullptr;
        return icon != nullptr ? icon : "";
    }

    // The private folders the tray made under the test's folder.
    std::vector<fs::path> icon_folders() const
    {
        std::vector<fs::path> out;
        for (const auto& entry : fs::directory_iterator(folder))
            out.push_back(entry.path());
        return out;
    }

    Recorder recorder;
    const RgbaImage program_icon = filled(8, 8, 0, 0, 0xff);
    fs::path folder;
    std::unique_ptr<GtkTray> tray;
};

TEST_F(GtkTrayTest, AnIconsImageFileFollowsTheViewAndGoesWithIt)
{
    const RgbaImage red = filled(16, 16, 0xff, 0, 0);
    TrayView shown = view(7);
    shown.icon = &red;
    shown.tooltip = "Tip";
    shown.title = "Title";
    ASSERT_TRUE(tray->show(shown));
    ASSERT_NE(tray->indicator_of(7), nullptr);
    EXPECT_EQ(app_indicator_get_status(tray->indicator_of(7)), APP_INDICATOR_STATUS_ACTIVE);
    EXPECT_STREQ(app_indicator_get_title(tray->indicator_of(7)), "Title");

    // In a private folder of its own under the given folder.
    const std::string first = icon_file(7);
    ASSERT_EQ(icon_folders().size(), 1U);
    EXPECT_EQ(fs::path(first).parent_path(), icon_folders().front());
    EXPECT_EQ(fs::status(icon_folders().front()).permissions() & fs::perms::all, fs::perms::owner_all);
    const RgbaImage on_disk = read_png(first);
    EXPECT_EQ(on_disk.width, 16U);
    EXPECT_EQ(on_disk.rgba, red.rgba);

    // Updated without an image: the program's icon, under a new name (no icon cache shows the
    // old one), the old file deleted; hidden; no title: the tooltip stands in.
    shown.icon = nullptr;
    shown.visible = false;
    shown.title.clear();
    ASSERT_TRUE(tray->show(shown));
    const std::string second = icon_file(7);
    EXPECT_NE(second, first);
    EXPECT_FALSE(fs::exists(first));
    EXPECT_EQ(read_png(second).rgba, program_icon.rgba);
    EXPECT_EQ(app_indicator_get_status(tray->indicator_of(7)), APP_INDICATOR_STATUS_PASSIVE);
    EXPECT_STREQ(app_indicator_get_title(tray->indicator_of(7)), "Tip");

    // A second icon has its own indicator and folder.
    ASSERT_TRUE(tray->show(view(8)));
    EXPECT_NE(tray->indicator_of(8), tray->indicator_of(7));
    EXPECT_EQ(icon_folders().size(), 2U);

    tray->remove(7);
    EXPECT_EQ(tray->indicator_of(7), nullptr);
    EXPECT_FALSE(fs::exists(second));
    EXPECT_EQ(icon_folders().size(), 1U);
    tray->remove(7);   // again, and an id never shown: nothing
    tray->remove(99);
    EXPECT_NE(tray->indicator_of(8), nullptr);

    // The tray going takes the rest with it.
    tray.reset();
    EXPECT_TRUE(icon_folders().empty());
}

TEST_F(GtkTrayTest, TextsThatAreNotUtf8AreMadeValid)
{
    TrayView shown = view(3);
    shown.title = "caf\xc3\xa9 \xff";
    ASSERT_TRUE(tray->show(shown));
    const char* title = app_indicator_get_title(tray->indicator_of(3));
    ASSERT_NE(title, nullptr);
    EXPECT_STREQ(title, "caf\xc3\xa9 \xef\xbf\xbd");
}

TEST_F(GtkTrayTest, AnUnwritableFolderFallsBackToAPrivateOneElsewhere)
{
    TrayView shown = view(4);
    shown.temp_dir = (folder / "missing" / "deeper").string();
    ASSERT_TRUE(tray->show(shown));
    const std::string file = icon_file(4);
    EXPECT_TRUE(fs::exists(file)) << file;
    EXPECT_EQ(file.find(shown.temp_dir), std::string::npos);
    tray->remove(4);
    EXPECT_FALSE(fs::exists(fs::path(file).parent_path()));
}

TEST_F(GtkTrayTest, TheMenusChoiceComesBackWithNoWindowAndANewViewReplacesIt)
{
    TrayView shown = view(5);
    shown.menu = menu(10, {item(11, MenuKind::Item, "Open"), item(12, MenuKind::Item, "Quit")});
    ASSERT_TRUE(tray->show(shown));
    GtkMenu* native = app_indicator_get_menu(tray->indicator_of(5));
    ASSERT_NE(native, nullptr);
    EXPECT_EQ(menu_texts(GTK_WIDGET(native)), (std::vector<std::string>{"Open", "Quit"}));
    gtk_menu_item_activate(GTK_MENU_ITEM(children(GTK_WIDGET(native)).at(1)));
    ASSERT_TRUE(pump_until([&] { return !recorder.chosen.empty(); }, 2s));
    EXPECT_EQ(recorder.chosen, (std::vector<std::pair<std::uint64_t, std::string>>{{12, ""}}));

    shown.menu = menu(10, {item(13, MenuKind::Item, "Settings")});
    ASSERT_TRUE(tray->show(shown));
    native = app_indicator_get_menu(tray->indicator_of(5));
    ASSERT_NE(native, nullptr);
    EXPECT_EQ(menu_texts(GTK_WIDGET(native)), std::vector<std::string>{"Settings"});

    // Without a menu the library still gets one (it shows no icon otherwise), an empty one.
    shown.menu.reset();
    ASSERT_TRUE(tray->show(shown));
    native = app_indicator_get_menu(tray->indicator_of(5));
    ASSERT_NE(native, nullptr);
    EXPECT_TRUE(children(GTK_WIDGET(native)).empty());
}

// --- The XEmbed fallback: no StatusNotifier host runs here ------------------------------------

G_GNUC_BEGIN_IGNORE_DEPRECATIONS

// Presses a button on the status icon as the tray would deliver it; whether the press was taken
// (true: the library's own handler, which pops the menu up, does not run).
bool press(GtkStatusIcon* status, guint button, GdkEventType type, double x, double y)
{
    GdkEvent* event = gdk_event_new(type);
    event->button.button = button;
    event->button.x_root = x;
    event->button.y_root = y;
    gboolean taken = FALSE;
    g_signal_emit_by_name(status, "button-press-event", event, &taken);
    gdk_event_free(event);
    return taken != FALSE;
}

TEST_F(GtkTrayTest, TheFallbackIconReportsClicksAndShowsWhatTheViewSays)
{
    TrayView shown = view(6);
    shown.tooltip = "Tip";
    shown.title = "Title";
    shown.menu = menu(10, {item(11, MenuKind::Item, "Open")});
    ASSERT_TRUE(tray->show(shown));
    // Without a StatusNotifier watcher on the bus, the library falls back to the XEmbed tray.
    ASSERT_TRUE(pump_until([&] { return tray->fallback_of(6) != nullptr; }, 5s));
    GtkStatusIcon* status = tray->fallback_of(6);
    gchar* tooltip = gtk_status_icon_get_tooltip_text(status);
    EXPECT_STREQ(tooltip, "Tip");
    g_free(tooltip);
    EXPECT_STREQ(gtk_status_icon_get_title(status), "Title");
    EXPECT_NE(gtk_status_icon_get_pixbuf(status), nullptr);

    struct Case {
        guint button;
        GdkEventType type;
        MouseButton reported;
        bool double_click;
    };
    for (const Case& c : {Case{1, GDK_BUTTON_PRESS, MouseButton::Left, false},
                          Case{3, GDK_BUTTON_PRESS, MouseButton::Right, false},
                          Case{2, GDK_BUTTON_PRESS, MouseButton::Middle, false},
                          Case{1, GDK_2BUTTON_PRESS, MouseButton::Left, true}}) {
        recorder.clicks.clear();
        // Left opens the menu by default: the library's handler must see the press.
        EXPECT_FALSE(press(status, c.button, c.type, 120, 30)) << c.button;
        ASSERT_EQ(recorder.clicks.size(), 1U) << c.button;
        EXPECT_EQ(recorder.clicks[0].first, 6U);
        EXPECT_EQ(recorder.clicks[0].second.button, c.reported);
        EXPECT_EQ(recorder.clicks[0].second.double_click, c.double_click);
        EXPECT_EQ(recorder.clicks[0].second.x, 120);
        EXPECT_EQ(recorder.clicks[0].second.y, 30);
    }
    // Buttons past the third (wheel, back, forward) are no clicks of the tray's; releases neither.
    recorder.clicks.clear();
    press(status, 8, GDK_BUTTON_PRESS, 0, 0);
    press(status, 1, GDK_BUTTON_RELEASE, 0, 0);
    EXPECT_TRUE(recorder.clicks.empty());

    // The page wants left clicks alone: the press is taken, the right button still opens the menu.
    shown.menu_on_left_click = false;
    ASSERT_TRUE(tray->show(shown));
    EXPECT_TRUE(press(status, 1, GDK_BUTTON_PRESS, 0, 0));
    EXPECT_FALSE(press(status, 3, GDK_BUTTON_PRESS, 0, 0));

    // Without a menu nothing opens, whichever button.
    shown.menu_on_left_click = true;
    shown.menu.reset();
    ASSERT_TRUE(tray->show(shown));
    EXPECT_TRUE(press(status, 1, GDK_BUTTON_PRESS, 0, 0));
    EXPECT_TRUE(press(status, 3, GDK_BUTTON_PRESS, 0, 0));
    EXPECT_EQ(recorder.clicks.size(), 4U);  // reported all the same

    // An updated tooltip reaches the fallback; an empty one takes it away.
    shown.tooltip.clear();
    ASSERT_TRUE(tray->show(shown));
    EXPECT_FALSE(gtk_status_icon_get_has_tooltip(status));
}

G_GNUC_END_IGNORE_DEPRECATIONS

}  // namespace
}  // namespace orvella::gtktest

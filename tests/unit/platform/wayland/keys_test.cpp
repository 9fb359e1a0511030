// Which keys carry Ctrl and v in a keymap: the table of layouts a doctor may use, compiled by
// libxkbcommon from the same names a compositor's configuration gives.
#include <gtest/gtest.h>
#include <linux/input-event-codes.h>
#include <xkbcommon/xkbcommon.h>

#include <memory>
#include <string>

#include "platform/wayland/keys.h"

namespace orvella::platform::wayland {
namespace {

struct KeymapDeleter {
    void operator()(xkb_keymap* keymap) const { xkb_keymap_unref(keymap); }
};

std::unique_ptr<xkb_keymap, KeymapDeleter> compile(const char* layout, const char* variant)
{
    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    xkb_rule_names names{"evdev", "pc105", layout, variant, nullptr};
    xkb_keymap* keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
    xkb_context_unref(context);
    return std::unique_ptr<xkb_keymap, KeymapDeleter>(keymap);
}

constexpr std::uint32_t xkb(std::uint32_t evdev) { return evdev + 8; }

TEST(KeyCarrying, FindsVAndControlWhereTheLayoutPutsThem)
{
    struct Case {
        const char* layout;
        const char* variant;
        std::uint32_t active_layout;
        KeyPosition v;
    };
    const Case cases[] = {
        {"us", "", 0, {xkb(KEY_V), 0}},
        {"pl", "", 0, {xkb(KEY_V), 0}},
        // Dvorak moves v to the key US calls the full stop.
        {"us", "dvorak", 0, {xkb(KEY_DOT), 0}},
        // No Latin v in the active Cyrillic layout: the key that carries it in the other one.
        {"ru,us", "", 0, {xkb(KEY_V), 1}},
        {"us,ru", "", 1, {xkb(KEY_V), 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.layout) + "(" + c.variant + ")");
        auto keymap = compile(c.layout, c.variant);
        ASSERT_TRUE(keymap);
        EXPECT_EQ(key_carrying(keymap.get(), XKB_KEY_v, c.active_layout), c.v);
        auto control = key_carrying(keymap.get(), XKB_KEY_Control_L, c.active_layout);
        ASSERT_TRUE(control);
        EXPECT_EQ(control->keycode, xkb(KEY_LEFTCTRL));
    }
}

TEST(KeyCarrying, ASymbolNoKeyCarriesIsNotFound)
{
    auto keymap = compile("us", "");
    ASSERT_TRUE(keymap);
    EXPECT_FALSE(key_carrying(keymap.get(), XKB_KEY_Cyrillic_a, 0));
}

}  // namespace
}  // namespace orvella::platform::wayland

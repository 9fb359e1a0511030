// Synthetic keys on Wayland: wlroots' virtual keyboard carrying the user's keymap, or KDE's fake input.
#pragma once

//  The keymap is the one the compositor sends our seat keyboard (the user's layout, updated
//  when it changes); a seat without a keyboard gives none, and libxkbcommon's defaults
//  (XKB_DEFAULT_* or us) stand in.
//  Threading: the GTK main thread only. Lifetime: within the Connection's.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "platform/desktop.h"
#include "platform/wayland/connection.h"

struct wl_keyboard;
struct zwp_virtual_keyboard_v1;
struct xkb_context;
struct xkb_keymap;

namespace orvella::platform::wayland {

// A key as the keymap has it: the XKB keycode (evdev code + 8) and the layout it gives the symbol in.
struct KeyPosition {
    std::uint32_t keycode = 0;
    std::uint32_t layout = 0;
    friend bool operator==(KeyPosition, KeyPosition) = default;
};

// The key that gives `keysym` the way toolkits match a shortcut: in the active layout without
// Shift if it can, else at the first level of any layout (GTK and Qt match Ctrl+V on a Cyrillic
// or Greek layout by the key that carries a Latin v in another), else at any level.
std::optional<KeyPosition> key_carrying(xkb_keymap* keymap, std::uint32_t keysym, std::uint32_t active_layout);

class Keys {
public:
    enum class Route { VirtualKeyboard, FakeInput };
    // Null when the compositor offers neither a virtual keyboard nor fake input, or no seat.
    static std::unique_ptr<Keys> create(Connection& connection);
    ~Keys();
    Keys(const Keys&) = delete;
    Keys& operator=(const Keys&) = delete;

    Route route() const { return m_route; }
    // How many records the compositor was handed (all or none).
    std::size_t send(std::span<const KeyRecord> records);

private:
    Keys(Connection& connection, Route route);
    xkb_keymap* current_keymap();
    bool upload_keymap(xkb_keymap* keymap);
    void on_capabilities(std::uint32_t capabilities);
    static void on_keymap(void* data, wl_keyboard*, std::uint32_t format, int32_t fd, std::uint32_t size) noexcept;

    Connection& m_connection;
    Route m_route;
    wl_keyboard* m_keyboard = nullptr;
    std::string m_seat_keymap;  // as the compositor sent it; empty: none yet
    xkb_context* m_context = nullptr;
    xkb_keymap* m_keymap = nullptr;  // compiled from m_compiled_from
    std::string m_compiled_from;
    zwp_virtual_keyboard_v1* m_virtual = nullptr;
    std::string m_uploaded;  // the keymap the virtual keyboard carries
};

}  // namespace orvella::platform::wayland

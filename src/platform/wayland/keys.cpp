// Synthetic keys on Wayland: the keycodes for Ctrl and v picked from the user's keymap, sent by
// the virtual keyboard with its modifier state, or by KDE's fake input as evdev codes.
#include "platform/wayland/keys.h"

#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <cstring>
#include <ctime>

#include "fake-input-client-protocol.h"
#include "virtual-keyboard-unstable-v1-client-protocol.h"

namespace orvella::platform::wayland {

namespace {

std::uint32_t now_ms()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint32_t>(now.tv_sec * 1000 + now.tv_nsec / 1000000);
}

constexpr std::uint32_t kPressed = WL_KEYBOARD_KEY_STATE_PRESSED;
constexpr std::uint32_t kReleased = WL_KEYBOARD_KEY_STATE_RELEASED;

}  // namespace

std::optional<KeyPosition> key_carrying(xkb_keymap* keymap, std::uint32_t keysym, std::uint32_t active_layout)
{
    std::optional<KeyPosition> any_layout, any_level;
    for (xkb_keycode_t code = xkb_keymap_min_keycode(keymap); code <= xkb_keymap_max_keycode(keymap); ++code) {
        const xkb_layout_index_t layouts = xkb_keymap_num_layouts_for_key(keymap, code);
        for (xkb_layout_index_t layout = 0; layout < layouts; ++layout) {
            const xkb_level_index_t levels = xkb_keymap_num_levels_for_key(keymap, code, layout);
            for (xkb_level_index_t level = 0; level < levels; ++level) {
                const xkb_keysym_t* syms = nullptr;
                const int count = xkb_keymap_key_get_syms_by_level(keymap, code, layout, level, &syms);
                bool carries = false;
                for (int i = 0; i < count && !carries; ++i)
                    carries = syms[i] == keysym;
                if (!carries)
                    continue;
                if (level == 0 && layout == active_layout)
                    return KeyPosition{code, layout};
                if (level == 0 && !any_layout)
                    any_layout = KeyPosition{code, layout};
                if (!any_level)
                    any_level = KeyPosition{code, layout};
            }
        }
    }
    return any_layout ? any_layout : any_level;
}

std::unique_ptr<Keys> Keys::create(Connection& connection)
{
    const Globals& globals = connection.globals();
    if (!globals.seat)
        return nullptr;
    // KWin offers fake input to the programs its desktop entry names; wlroots compositors offer
    // the virtual keyboard.
    if (globals.fake_input)
        return std::unique_ptr<Keys>(new Keys(connection, Route::FakeInput));
    if (globals.virtual_keyboard)
        return std::unique_ptr<Keys>(new Keys(connection, Route::VirtualKeyboard));
    return nullptr;
}

Keys::Keys(Connection& connection, Route route) : m_connection(connection), m_route(route)
{
    m_context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    connection.on_seat_capabilities([this](std::uint32_t capabilities) { on_capabilities(capabilities); });
    on_capabilities(connection.seat_capabilities());
    if (route == Route::FakeInput)
        org_kde_kwin_fake_input_authenticate(connection.globals().fake_input, "Orvella",
                                             "pastes the text the doctor chose into the program in front");
    // The keyboard's keymap.
    connection.roundtrip();
}

Keys::~Keys()
{
    m_connection.on_seat_capabilities(nullptr);
    if (m_virtual)
        zwp_virtual_keyboard_v1_destroy(m_virtual);
    if (m_keyboard)
        wl_keyboard_release(m_keyboard);
    if (m_keymap)
        xkb_keymap_unref(m_keymap);
    if (m_context)
        xkb_context_unref(m_context);
    m_connection.flush();
}

void Keys::on_capabilities(std::uint32_t capabilities)
{
    Keys* self = this;
    wl_seat* seat = m_connection.globals().seat;
    const bool has_keyboard = (capabilities & WL_SEAT_CAPABILITY_KEYBOARD) != 0;
    if (has_keyboard && !self->m_keyboard) {
        static const wl_keyboard_listener listener{
            &Keys::on_keymap,
            [](void*, wl_keyboard*, std::uint32_t, wl_surface*, wl_array*) noexcept {},
            [](void*, wl_keyboard*, std::uint32_t, wl_surface*) noexcept {},
            [](void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) noexcept {},
            [](void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
               std::uint32_t) noexcept {},
            [](void*, wl_keyboard*, int32_t, int32_t) noexcept {}};
        self->m_keyboard = wl_seat_get_keyboard(seat);
        wl_keyboard_add_listener(self->m_keyboard, &listener, self);
    } else if (!has_keyboard && self->m_keyboard) {
        // The keymap it sent stays the best guess at the user's layout.
        wl_keyboard_release(self->m_keyboard);
        self->m_keyboard = nullptr;
    }
}

void Keys::on_keymap(void* data, wl_keyboard*, std::uint32_t format, int32_t fd, std::uint32_t size) noexcept
{
    auto* self = static_cast<Keys*>(data);
    if (format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 && size > 0) {
        void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (map != MAP_FAILED) {
            try {
                const char* text = static_cast<const char*>(map);
                self->m_seat_keymap.assign(text, strnlen(text, size));
            } catch (...) {
            }
            munmap(map, size);
        }
    }
    close(fd);
}

xkb_keymap* Keys::current_keymap()
{
    if (m_keymap && m_compiled_from == m_seat_keymap)
        return m_keymap;
    xkb_keymap* keymap = nullptr;
    if (!m_seat_keymap.empty())
        keymap = xkb_keymap_new_from_string(m_context, m_seat_keymap.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1,
                                            XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (!keymap)
        keymap = xkb_keymap_new_from_names(m_context, nullptr, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (!keymap)
        return m_keymap;
    if (m_keymap)
        xkb_keymap_unref(m_keymap);
    m_keymap = keymap;
    m_compiled_from = m_seat_keymap;
    return m_keymap;
}

bool Keys::upload_keymap(xkb_keymap* keymap)
{
    // The user's keymap as the compositor sent it, so that the target reads our keys exactly as
    // the user's own (a keymap of a few keys did not paste into GTK 3 programs).
    std::string text = m_seat_keymap;
    if (text.empty()) {
        char* compiled = xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
        if (!compiled)
            return false;
        text = compiled;
        free(compiled);
    }
    if (m_virtual && text == m_uploaded)
        return true;
    int fd = memfd_create("orvella-keymap", MFD_CLOEXEC);
    if (fd < 0)
        return false;
    const std::size_t size = text.size() + 1;  // with its NUL, as wl_keyboard sends it
    bool written = write(fd, text.c_str(), size) == static_cast<ssize_t>(size);
    if (written) {
        if (!m_virtual)
            m_virtual = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(
                m_connection.globals().virtual_keyboard, m_connection.globals().seat);
        zwp_virtual_keyboard_v1_keymap(m_virtual, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd,
                                       static_cast<std::uint32_t>(size));
        m_uploaded = std::move(text);
    }
    close(fd);
    return written;
}

std::size_t Keys::send(std::span<const KeyRecord> records)
{
    if (records.empty() || m_connection.broken())
        return 0;
    // The user may have switched the layout a moment ago: take any keymap that is on its way.
    m_connection.roundtrip();
    xkb_keymap* keymap = current_keymap();
    if (!keymap)
        return 0;
    // Our own connection never holds the keyboard focus, so it is never told the active layout:
    // the first one counts as active, and v is found in another where the first has none.
    const auto control = key_carrying(keymap, XKB_KEY_Control_L, 0);
    const auto v = key_carrying(keymap, XKB_KEY_v, 0);
    if (!control || !v)
        return 0;

    if (m_route == Route::FakeInput) {
        // KWin reads the codes through the user's keymap and keeps the modifier state itself.
        if (m_connection.globals().fake_input_version < ORG_KDE_KWIN_FAKE_INPUT_KEYBOARD_KEY_SINCE_VERSION)
            return 0;
        for (const KeyRecord& record : records) {
            const KeyPosition& key = record.key == VirtualKey::Control ? *control : *v;
            org_kde_kwin_fake_input_keyboard_key(m_connection.globals().fake_input, key.keycode - 8,
                                                 record.action == KeyAction::Down ? kPressed : kReleased);
        }
        return m_connection.flush() ? records.size() : 0;
    }

    if (!upload_keymap(keymap))
        return 0;
    // A virtual keyboard's key events do not move the compositor's modifier state: it is sent
    // along, as a real keyboard's driver would, with v's layout locked so the target reads a v.
    xkb_state* state = xkb_state_new(keymap);
    if (!state)
        return 0;
    xkb_state_update_mask(state, 0, 0, 0, 0, 0, v->layout);
    auto send_modifiers = [&] {
        zwp_virtual_keyboard_v1_modifiers(m_virtual, xkb_state_serialize_mods(state, XKB_STATE_MODS_DEPRESSED),
                                          xkb_state_serialize_mods(state, XKB_STATE_MODS_LATCHED),
                                          xkb_state_serialize_mods(state, XKB_STATE_MODS_LOCKED),
                                          xkb_state_serialize_layout(state, XKB_STATE_LAYOUT_EFFECTIVE));
    };
    send_modifiers();
    const std::uint32_t time = now_ms();
    for (const KeyRecord& record : records) {
        const KeyPosition& key = record.key == VirtualKey::Control ? *control : *v;
        const bool down = record.action == KeyAction::Down;
        zwp_virtual_keyboard_v1_key(m_virtual, time, key.keycode - 8, down ? kPressed : kReleased);
        if (xkb_state_update_key(state, key.keycode, down ? XKB_KEY_DOWN : XKB_KEY_UP) & XKB_STATE_MODS_DEPRESSED)
            send_modifiers();
    }
    xkb_state_unref(state);
    return m_connection.flush() ? records.size() : 0;
}

}  // namespace orvella::platform::wayland

// KDE Plasma's exchanges against a recording fake compositor: fake input for the keys, plasma
// window management for the active window and its process.
//
//  No KWin runs here. The fake (a libwayland-server of the test's own, code generated from the
//  same Plasma protocol descriptions) offers a seat whose keyboard sends a keymap, fake input and
//  the window list, records every request, and answers as KWin 5.27 does by those descriptions and
//  its handling of restricted interfaces: fake input is simply not advertised to a program whose
//  desktop entry does not name it; once a window is asked for by its uuid, its state, pid and
//  "initial state done" follow; set_state on a window activates it.
#include <gtest/gtest.h>
#include <linux/input-event-codes.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-server.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fake-input-server-protocol.h"
#include "plasma-window-management-server-protocol.h"
#include "platform/wayland/desktop_on_socket.h"

namespace orvella::platform::wayland {
namespace {

// Plays the compositor's side of the KDE protocols in this process, on a thread of its own, while
// the test thread drives the real desktop object through the socket. Requests from the client are
// dispatched on the server thread and written down as strings, which the tests fetch with
// requests() and compare. Work in the other direction, such as changing the active window, is
// posted to the server thread, because libwayland's server objects may not be used from two
// threads at once. The runtime folder must be set before a fake is built, since its socket is
// created there.
constexpr auto kIgnore = [](auto...) {};

// One entry of the window list. Only active changes after construction, and only on the server
// thread.
struct FakeWindow {
    std::uint32_t id;
    std::string uuid;
    std::uint32_t pid;
    bool active;
};

class FakeKWin {
public:
    // The layout and variant are kept as bare pointers and read whenever a keyboard is asked for,
    // so the strings must outlive the fake.
    struct Options {
        bool fake_input = true;
        const char* layout = "us";
        const char* variant = "";
        std::vector<FakeWindow> windows;
    };

    // Everything is advertised before the thread starts, so a client sees the full set of globals
    // in its first registry round. The socket already listens when the constructor returns, so a
    // test can connect at once.
    explicit FakeKWin(Options options) : m_options(std::move(options))
    {
        m_display = wl_display_create();
        const char* socket = wl_display_add_socket_auto(m_display);
        // The call returns null when no socket could be made; a std::string must not be built from
        // that.
        m_socket = socket ? socket : "";
        wl_global_create(m_display, &wl_seat_interface, 5, this, &FakeKWin::bind_seat);
        // Withholding the global is the whole refusal: the client finds no fake input in the
        // registry and gets no error.
        if (m_options.fake_input)
            wl_global_create(m_display, &org_kde_kwin_fake_input_interface, 4, this, &FakeKWin::bind_fake_input);
        wl_global_create(m_display, &org_kde_plasma_window_management_interface, 16, this, &FakeKWin::bind_windows);
        m_thread = std::thread([this] {
            wl_event_loop* loop = wl_display_get_event_loop(m_display);
            while (!m_stop) {
                // The 20 ms timeout bounds how long a posted task or the stop flag waits when no
                // client sends anything.
                wl_event_loop_dispatch(loop, 20);
                run_posted();
                // Events are only queued by the send calls; without this flush they could sit in
                // the buffer while the client waits for them.
                wl_display_flush_clients(m_display);
            }
        });
    }
    // The thread is joined first, so nothing else touches the display while it is taken down.
    // Clients go before the display, as libwayland requires.
    ~FakeKWin()
    {
        m_stop = true;
        m_thread.join();
        wl_display_destroy_clients(m_display);
        wl_display_destroy(m_display);
    }
    const std::string& socket() const { return m_socket; }
    // Returns a copy, since the server thread may append to the list while the test is still
    // looking at it.
    std::vector<std::string> requests()
    {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }
    // Makes another window the active one, as a click of the user's would, and waits until sent.
    void activate(std::uint32_t id)
    {
        // Lives on this stack frame and is captured by reference, so the function may not return
        // before the task has run.
        std::atomic<bool> done = false;
        {
            std::lock_guard lock(m_mutex);
            m_posted.push_back([this, id, &done] {
                // Reaches only windows the client has already asked for by uuid. With 7 and 9
                // listed, activate(7) sends state 1 for 7 and state 0 for 9.
                for (auto& [window, resource] : m_window_resources) {
                    window->active = window->id == id;
                    org_kde_plasma_window_send_state_changed(resource, window->active ? 1 : 0);
                }
                done = true;
            });
        }
        while (!done)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

private:
    void record(std::string request)
    {
        std::lock_guard lock(m_mutex);
        m_requests.push_back(std::move(request));
    }
    void run_posted()
    {
        // Tasks are swapped out under the lock and run without it, so a task may call record() or
        // post another without locking the mutex twice.
        std::vector<std::function<void()>> posted;
        {
            std::lock_guard lock(m_mutex);
            posted.swap(m_posted);
        }
        for (auto& task : posted)
            task();
    }

    // Holds for seats, fake input and the window manager, whose user data is the fake. A window's
    // resource carries its FakeWindow instead.
    static FakeKWin* of(wl_resource* resource) { return static_cast<FakeKWin*>(wl_resource_get_user_data(resource)); }

    static void bind_seat(wl_client* client, void* data, uint32_t version, uint32_t id)
    {
        // Static because libwayland keeps the pointer rather than a copy. Requests of no interest
        // get kIgnore, not null, as libwayland aborts on a request whose handler is null.
        static const struct wl_seat_interface implementation{
            .get_pointer = kIgnore,
            .get_keyboard =
                [](wl_client* c, wl_resource* seat, uint32_t keyboard_id) {
                    wl_resource* keyboard = wl_resource_create(c, &wl_keyboard_interface,
                                                               wl_resource_get_version(seat), keyboard_id);
                    static const struct wl_keyboard_interface keyboard_implementation{
                        .release = [](wl_client*, wl_resource* r) { wl_resource_destroy(r); }};
                    wl_resource_set_implementation(keyboard, &keyboard_implementation, nullptr, nullptr);
                    of(seat)->send_keymap(keyboard);
                },
            .get_touch = kIgnore,
            .release = [](wl_client*, wl_resource* r) { wl_resource_destroy(r); },
        };
        wl_resource* seat = wl_resource_create(client, &wl_seat_interface, static_cast<int>(version), id);
        wl_resource_set_implementation(seat, &implementation, data, nullptr);
        // The client asks for a keyboard only after it learns that the seat has one.
        wl_seat_send_capabilities(seat, WL_SEAT_CAPABILITY_KEYBOARD);
    }

    // The user's layout, as KWin sends its keymap to every keyboard of the seat.
    void send_keymap(wl_resource* keyboard)
    {
        xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
        xkb_rule_names names{"evdev", "pc105", m_options.layout, m_options.variant, nullptr};
        xkb_keymap* keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
        char* text = xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
        // The terminating NUL is part of the keymap's size on the wire, hence the added one.
        const std::size_t size = std::strlen(text) + 1;
        int fd = memfd_create("fake-kwin-keymap", MFD_CLOEXEC);
        if (::write(fd, text, size) == static_cast<ssize_t>(size))
            wl_keyboard_send_keymap(keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd, static_cast<uint32_t>(size));
        // Sending duplicated the descriptor, so ours can be closed before the event is flushed.
        close(fd);
        free(text);
        xkb_keymap_unref(keymap);
        xkb_context_unref(context);
    }

    static void bind_fake_input(wl_client* client, void* data, uint32_t version, uint32_t id)
    {
        static const struct org_kde_kwin_fake_input_interface implementation{
            .authenticate =
                [](wl_client*, wl_resource* r, const char* application, const char* reason) {
                    of(r)->record(std::string("authenticate ") + application + " / " + reason);
                },
            .pointer_motion = kIgnore,
            .button = kIgnore,
            .axis = kIgnore,
            .touch_down = kIgnore,
            .touch_motion = kIgnore,
            .touch_up = kIgnore,
            .touch_cancel = kIgnore,
            .touch_frame = kIgnore,
            .pointer_motion_absolute = kIgnore,
            .keyboard_key =
                [](wl_client*, wl_resource* r, uint32_t key, uint32_t state) {
                    // Recorded as, for example, "key 29 down"; the number is an evdev code,
                    // without the offset of 8 that xkb keycodes carry.
                    of(r)->record("key " + std::to_string(key) + (state ? " down" : " up"));
                },
        };
        wl_resource* resource =
            wl_resource_create(client, &org_kde_kwin_fake_input_interface, static_cast<int>(version), id);
        wl_resource_set_implementation(resource, &implementation, data, nullptr);
    }

    static void bind_windows(wl_client* client, void* data, uint32_t version, uint32_t id)
    {
        static const struct org_kde_plasma_window_management_interface implementation{
            .show_desktop = kIgnore,
            .get_window = kIgnore,
            .get_window_by_uuid =
                [](wl_client* c, wl_resource* manager, uint32_t window_id, const char* uuid) {
                    of(manager)->create_window(c, manager, window_id, uuid);
                },
        };
        auto* self = static_cast<FakeKWin*>(data);
        wl_resource* manager =
            wl_resource_create(client, &org_kde_plasma_window_management_interface, static_cast<int>(version), id);
        wl_resource_set_implementation(manager, &implementation, data, nullptr);
        // Only the id and uuid are announced here. State and pid follow once the client asks for
        // the window, in create_window.
        for (const FakeWindow& window : self->m_options.windows)
            org_kde_plasma_window_management_send_window_with_uuid(manager, window.id, window.uuid.c_str());
    }

    void create_window(wl_client* client, wl_resource* manager, uint32_t id, const char* uuid)
    {
        static const struct org_kde_plasma_window_interface implementation{
            .set_state =
                [](wl_client*, wl_resource* r, uint32_t flags, uint32_t state) {
                    auto* window = static_cast<FakeWindow*>(wl_resource_get_user_data(r));
                    FakeKWin* kwin = nullptr;
                    // The resource's user data is the window, so the fake itself is found through
                    // s_instances. The request is only recorded; the window's active flag stays as
                    // it was.
                    for (auto* candidate : s_instances)
                        kwin = candidate;
                    kwin->record("set_state " + window->uuid + " " + std::to_string(flags) + " " +
                                 std::to_string(state));
                },
            .set_virtual_desktop = kIgnore,
            .set_minimized_geometry = kIgnore,
            .unset_minimized_geometry = kIgnore,
            .close = kIgnore,
            .request_move = kIgnore,
            .request_resize = kIgnore,
            .destroy = [](wl_client*, wl_resource* r) { wl_resource_destroy(r); },
            .get_icon = kIgnore,
            .request_enter_virtual_desktop = kIgnore,
            .request_enter_new_virtual_desktop = kIgnore,
            .request_leave_virtual_desktop = kIgnore,
            .request_enter_activity = kIgnore,
            .request_leave_activity = kIgnore,
            .send_to_output = kIgnore,
        };
        s_instances = {this};
        for (FakeWindow& window : m_options.windows) {
            if (window.uuid != uuid)
                continue;
            wl_resource* resource =
                wl_resource_create(client, &org_kde_plasma_window_interface, wl_resource_get_version(manager), id);
            // Points into m_options.windows, which is never resized after construction, so the
            // address stays valid.
            wl_resource_set_implementation(resource, &implementation, &window, nullptr);
            org_kde_plasma_window_send_state_changed(resource, window.active ? 1 : 0);
            org_kde_plasma_window_send_pid_changed(resource, window.pid);
            // Sent last: it tells the client that the state and pid before it are complete.
            org_kde_plasma_window_send_initial_state(resource);
            m_window_resources.emplace_back(&window, resource);
        }
    }

    static inline std::vector<FakeKWin*> s_instances;
    Options m_options;
    wl_display* m_display = nullptr;
    std::string m_socket;
    std::thread m_thread;
    std::atomic<bool> m_stop = false;
    // Guards m_requests and m_posted, the two lists both threads use.
    std::mutex m_mutex;
    std::vector<std::string> m_requests;
    std::vector<std::function<void()>> m_posted;
    // Used on the server thread only, by create_window and by the tasks activate() posts, so it
    // needs no lock.
    std::vector<std::pair<FakeWindow*, wl_resource*>> m_window_resources;
};

class OnFakeKWin : public ::testing::Test {
protected:
    // Gives each case a private runtime folder, so the socket name the fake picks cannot collide
    // with a real session's.
    void SetUp() override
    {
        // An array and not a pointer to a literal, because mkdtemp writes the final name over the
        // X's.
        char folder[] = "/tmp/orvella-fake-kwin.XXXXXX";
        ASSERT_TRUE(mkdtemp(folder));
        m_runtime = folder;
        setenv("XDG_RUNTIME_DIR", folder, 1);
    }
    void TearDown() override
    {
        // Passed so that a failed removal is ignored instead of throwing out of the teardown.
        std::error_code ignored;
        std::filesystem::remove_all(m_runtime, ignored);
    }
    std::filesystem::path m_runtime;
};

const KeyRecord kCtrlV[] = {{VirtualKey::Control, KeyAction::Down},
                            {VirtualKey::V, KeyAction::Down},
                            {VirtualKey::V, KeyAction::Up},
                            {VirtualKey::Control, KeyAction::Up}};

TEST_F(OnFakeKWin, CtrlVGoesAsEvdevCodesOfTheUsersLayoutAfterAuthenticating)
{
    struct Case {
        const char* layout;
        const char* variant;
        int v;
    };
    // The same v sits on different keys: KEY_V under US, KEY_DOT under Dvorak. For "ru,us" the
    // first layout has no Latin v, so the key must come from the second, where it is KEY_V again.
    for (const Case c : {Case{"us", "", KEY_V}, Case{"us", "dvorak", KEY_DOT}, Case{"ru,us", "", KEY_V}}) {
        SCOPED_TRACE(std::string(c.layout) + "(" + c.variant + ")");
        // Declared before the desktop, so it is destroyed after it and the client disconnects from
        // a server that is still running.
        FakeKWin kwin({.fake_input = true, .layout = c.layout, .variant = c.variant, .windows = {}});
        auto desktop = make_desktop_on_socket(kwin.socket(), nullptr, "", Needs::Nothing);
        ASSERT_TRUE(desktop);
        // The return value counts the key records taken, here all four of them.
        EXPECT_EQ(desktop->send_keys(kCtrlV), 4u);
        const std::string ctrl = std::to_string(KEY_LEFTCTRL), v = std::to_string(c.v);
        // The keys reach the server thread after send_keys returns. Five requests are expected,
        // one authenticate and four keys, and the wait gives up after about a second.
        for (int i = 0; i < 100 && kwin.requests().size() < 5; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        auto requests = kwin.requests();
        ASSERT_FALSE(requests.empty());
        // Only the beginning is compared, leaving the wording of the reason free. Being first
        // matters too: authentication has to precede the keys.
        EXPECT_EQ(requests.front().rfind("authenticate Orvella / ", 0), 0u) << requests.front();
        EXPECT_EQ(std::vector<std::string>(requests.begin() + 1, requests.end()),
                  (std::vector<std::string>{"key " + ctrl + " down", "key " + v + " down", "key " + v + " up",
                                            "key " + ctrl + " up"}));
    }
}

TEST_F(OnFakeKWin, WithFakeInputWithheldNoKeysAreTakenAndThePanelHasNoDesktopHere)
{
    FakeKWin kwin({.fake_input = false, .layout = "us", .variant = "", .windows = {}});
    // A caller that needs the clipboard and keys gets no desktop at all, while one that needs
    // nothing gets an object whose calls fail one by one.
    EXPECT_FALSE(make_desktop_on_socket(kwin.socket(), nullptr, "", Needs::ClipboardAndKeys));
    auto desktop = make_desktop_on_socket(kwin.socket(), nullptr, "", Needs::Nothing);
    ASSERT_TRUE(desktop);
    EXPECT_EQ(desktop->send_keys(kCtrlV), 0u);
    // Leaves time for a stray request to arrive; checking at once would pass even if one were on
    // its way.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(kwin.requests().empty());
    // The fake advertises no clipboard protocol, so the read must come back as a failure.
    EXPECT_FALSE(desktop->read_clipboard_text().ok());
}

TEST_F(OnFakeKWin, TheActiveWindowAndItsProcessComeFromTheWindowList)
{
    // The active window is the second in the list, so an answer that merely took the first would
    // be caught.
    FakeKWin kwin({.fake_input = true,
                   .layout = "us",
                   .variant = "",
                   .windows = {{7, "{aaaa}", 4101, false}, {9, "{bbbb}", 4202, true}}});
    auto desktop = make_desktop_on_socket(kwin.socket(), nullptr, "", Needs::Nothing);
    ASSERT_TRUE(desktop);
    auto active = desktop->foreground_window();
    ASSERT_TRUE(active);
    EXPECT_EQ(active->id, 9u);
    EXPECT_EQ(desktop->window_process_id(*active), 4202u);
    // A window's process is known even when it is not the active one.
    EXPECT_EQ(desktop->window_process_id(NativeWindow{7}), 4101u);
    EXPECT_EQ(desktop->window_process_id(NativeWindow{8}), 0u) << "a window KWin never listed";

    kwin.activate(7);
    active = desktop->foreground_window();
    ASSERT_TRUE(active);
    EXPECT_EQ(active->id, 7u);

    desktop->bring_to_foreground(NativeWindow{9});
    auto asked = [&] {
        auto requests = kwin.requests();
        // Reads as window, flags, state: the flags name the bit to change and the state gives its
        // new value, so "1 1" switches the active bit on.
        return std::find(requests.begin(), requests.end(), "set_state {bbbb} 1 1") != requests.end();
    };
    for (int i = 0; i < 100 && !asked(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(asked());
}

}  // namespace
}  // namespace orvella::platform::wayland

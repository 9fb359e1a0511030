// Shared set-up for the Wayland layer tests against a real headless sway: one session per test
// process (scripts/sway-env.sh), GTK on it, the native text-field fixture, wl-paste as the
// reference reader, and dispatch helpers.
#pragma once

#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <sys/mman.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include "commands/dispatcher.h"
#include "platform/wayland/wayland_desktop.h"
#include "virtual-keyboard-unstable-v1-client-protocol.h"
#include "x_session.h"  // ChildProcess, pump, pump_until

namespace orvella::waylandtest {

using namespace std::chrono_literals;
using x11test::ChildProcess;
using x11test::pump;
using x11test::pump_until;

// Runs a program to its end while the main loop keeps turning (it may read a clipboard this
// process serves); its stdout, or nullopt when it failed or took longer than the timeout.
inline std::optional<std::string> run_program(const std::vector<std::string>& argv,
                                              std::chrono::milliseconds timeout = 10s)
{
    // Borrows the characters of argv, which therefore has to stay alive until the spawn call below
    // returns.
    std::vector<const gchar*> args;
    for (const std::string& arg : argv)
        args.push_back(arg.c_str());
    args.push_back(nullptr);
    GError* error = nullptr;
    GSubprocess* process = g_subprocess_newv(args.data(), G_SUBPROCESS_FLAGS_STDOUT_PIPE, &error);
    if (!process) {
        g_clear_error(&error);
        return std::nullopt;
    }
    struct Outcome {
        bool done = false;
        bool ok = false;
        std::string out;
    } outcome;
    g_subprocess_communicate_async(
        process, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* o = static_cast<Outcome*>(data);
            GBytes* out = nullptr;
            // Success here means only that the exchange completed, even if the program exited with
            // an error, so the exit status is tested separately below. The finish call passes
            // ownership of out, hence the unref.
            o->ok = g_subprocess_communicate_finish(G_SUBPROCESS(source), result, &out, nullptr, nullptr);
            if (out) {
                gsize size = 0;
                const auto* bytes = static_cast<const char*>(g_bytes_get_data(out, &size));
                o->out.assign(bytes, size);
                g_bytes_unref(out);
            }
            // Set last, because the waiting loop takes it as the sign that ok and out are final.
            o->done = true;
        },
        &outcome);
    pump_until([&] { return outcome.done; }, timeout);
    if (!outcome.done) {
        // The callback writes into outcome, a local of this function, so after the kill the loop
        // turns again to let it run before the function returns.
        g_subprocess_force_exit(process);
        pump_until([&] { return outcome.done; }, 2s);
    }
    // The order matters: the exit queries are valid only once the process has been waited for, and
    // the exit status only after a normal exit. A program killed at the timeout did not exit
    // normally, so it gives nullopt.
    const bool ok = outcome.done && outcome.ok && g_subprocess_get_if_exited(process) &&
                    g_subprocess_get_exit_status(process) == 0;
    g_object_unref(process);
    if (!ok)
        return std::nullopt;
    return outcome.out;
}

// The user's keyboard layout in a session: sway's input configuration and the stand-in keyboard.
struct Layout {
    std::string layout = "us";
    std::string variant;
    // Layout{"us", "dvorak"} gives two lines, "input type:keyboard xkb_layout us" and "input
    // type:keyboard xkb_variant dvorak"; an empty variant gives only the first.
    std::vector<std::string> sway_config() const
    {
        std::vector<std::string> lines{"input type:keyboard xkb_layout " + layout};
        if (!variant.empty())
            lines.push_back("input type:keyboard xkb_variant " + variant);
        return lines;
    }
};

// A stand-in for the user's physical keyboard (the headless session has none): a virtual keyboard
// of the test's own, on a connection of its own, carrying the layout's keymap as libxkbcommon
// compiles it. One key press makes it the seat's active keyboard, whose keymap the compositor
// then sends every client, the desktop layer under test among them.
class UserKeyboard {
public:
    // Connects, binds the seat and the keyboard manager, compiles and uploads the keymap, then
    // taps Shift. A failure returns null with the reason in why, and the destructor releases the
    // Wayland objects obtained up to then.
    static std::unique_ptr<UserKeyboard> start(const Layout& layout, std::string& why)
    {
        std::unique_ptr<UserKeyboard> keyboard(new UserKeyboard);
        keyboard->m_display = wl_display_connect(nullptr);
        if (!keyboard->m_display) {
            why = "the stand-in keyboard cannot connect";
            return nullptr;
        }
        // Static because libwayland keeps the pointer to the listener instead of copying it. The
        // lambdas capture nothing, so that they convert to C function pointers, and reach the
        // object through data.
        static const wl_registry_listener listener{
            [](void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
                auto* self = static_cast<UserKeyboard*>(data);
                // Only the first seat announced is bound; a later one would otherwise overwrite
                // the pointer.
                if (std::string_view(interface) == wl_seat_interface.name && !self->m_seat)
                    self->m_seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
                else if (std::string_view(interface) == zwp_virtual_keyboard_manager_v1_interface.name)
                    self->m_manager = static_cast<zwp_virtual_keyboard_manager_v1*>(
                        wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
            },
            [](void*, wl_registry*, uint32_t) {}};
        keyboard->m_registry = wl_display_get_registry(keyboard->m_display);
        wl_registry_add_listener(keyboard->m_registry, &listener, keyboard.get());
        // The globals are announced as events, so both pointers stay null until this round trip
        // has delivered them.
        wl_display_roundtrip(keyboard->m_display);
        if (!keyboard->m_seat || !keyboard->m_manager) {
            why = "sway offers no virtual keyboard";
            return nullptr;
        }
        xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
        xkb_rule_names names{"evdev", "pc105", layout.layout.c_str(), layout.variant.c_str(), nullptr};
        xkb_keymap* keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
        char* text = keymap ? xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1) : nullptr;
        if (!text) {
            why = "libxkbcommon cannot compile the layout";
            return nullptr;
        }
        // The terminating zero is counted, since the XKB text format is passed as a
        // null-terminated string.
        const std::size_t size = std::strlen(text) + 1;
        int fd = memfd_create("user-keymap", MFD_CLOEXEC);
        // A short write counts as a failure, because a truncated keymap would not parse.
        const bool written = fd >= 0 && ::write(fd, text, size) == static_cast<ssize_t>(size);
        free(text);
        xkb_keymap_unref(keymap);
        xkb_context_unref(context);
        if (!written) {
            why = "cannot write the keymap";
            return nullptr;
        }
        keyboard->m_keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(keyboard->m_manager,
                                                                                        keyboard->m_seat);
        // The keymap has to be sent before any key, as the protocol treats a key without one as an
        // error. libwayland duplicates the descriptor when it queues the request, so ours can be
        // closed straight away.
        zwp_virtual_keyboard_v1_keymap(keyboard->m_keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd,
                                       static_cast<uint32_t>(size));
        ::close(fd);
        keyboard->tap_shift();
        return keyboard;
    }
    // Each pointer is tested because start may have stopped halfway. The proxies go before the
    // connection they belong to, and the round trip makes sure sway has handled their destruction
    // before the disconnect.
    ~UserKeyboard()
    {
        if (m_keyboard)
            zwp_virtual_keyboard_v1_destroy(m_keyboard);
        if (m_manager)
            zwp_virtual_keyboard_manager_v1_destroy(m_manager);
        if (m_seat)
            wl_seat_destroy(m_seat);
        if (m_registry)
            wl_registry_destroy(m_registry);
        if (m_display) {
            wl_display_roundtrip(m_display);
            wl_display_disconnect(m_display);
        }
    }
    // A press and release of Shift, as a user's hands resting on the keyboard would give: the
    // seat's keyboard is this one again, its keymap sent to every client.
    void tap_shift()
    {
        constexpr uint32_t kLeftShift = 42;  // evdev
        // The 1 and 2 are event times, which only need to move forward. The release follows at
        // once, so Shift is not left held for the keys of a test.
        zwp_virtual_keyboard_v1_key(m_keyboard, 1, kLeftShift, WL_KEYBOARD_KEY_STATE_PRESSED);
        zwp_virtual_keyboard_v1_key(m_keyboard, 2, kLeftShift, WL_KEYBOARD_KEY_STATE_RELEASED);
        // When this returns, sway has processed both key events.
        wl_display_roundtrip(m_display);
    }

private:
    UserKeyboard() = default;
    // These stay null until start reaches the step that fills them; the destructor relies on that.
    wl_display* m_display = nullptr;
    wl_registry* m_registry = nullptr;
    wl_seat* m_seat = nullptr;
    zwp_virtual_keyboard_manager_v1* m_manager = nullptr;
    zwp_virtual_keyboard_v1* m_keyboard = nullptr;
};

// A headless sway in a folder of its own; the environment of this process points at it.
class SwaySession {
public:
    // The script leaves its variables in a file named env inside the folder. They are copied into
    // this process, so GTK and the programs started later reach the same sway; that is why this
    // must run before GTK is initialised.
    static std::unique_ptr<SwaySession> start(const std::vector<std::string>& config_lines, std::string& why)
    {
        std::unique_ptr<SwaySession> session(new SwaySession);
        // An array and not a pointer to a literal, because mkdtemp writes the final name over the
        // X's.
        char folder[] = "/tmp/orvella-wl-test.XXXXXX";
        if (!mkdtemp(folder)) {
            why = "mkdtemp failed";
            return nullptr;
        }
        session->m_state = folder;
        std::vector<std::string> argv{"bash", ORVELLA_SWAY_ENV, "start", session->m_state.string()};
        argv.insert(argv.end(), config_lines.begin(), config_lines.end());
        if (!run_program(argv, 30s)) {
            why = "scripts/sway-env.sh could not start sway";
            return nullptr;
        }
        std::ifstream env(session->m_state / "env");
        for (std::string line; std::getline(env, line);) {
            // With position 0, rfind can match only at the start of the line, which makes it a
            // prefix test.
            if (line.rfind("export ", 0) != 0)
                continue;
            auto equals = line.find('=');
            // For "export SWAYSOCK=/tmp/s" the equals sign is at 15, so the name is the 8
            // characters from 7, "SWAYSOCK", and the value is "/tmp/s". The value is taken
            // literally, with no shell unquoting.
            setenv(line.substr(7, equals - 7).c_str(), line.substr(equals + 1).c_str(), 1);
        }
        setenv("GDK_BACKEND", "wayland", 1);
        unsetenv("DISPLAY");
        // No accessibility bus here: GTK's bridge to it would only wait for one and leak its names.
        setenv("NO_AT_BRIDGE", "1", 1);
        if (!getenv("SWAYSOCK") || !getenv("WAYLAND_DISPLAY")) {
            why = "sway-env.sh wrote no session";
            return nullptr;
        }
        // Set only once the session is usable; the destructor runs the script's stop command only
        // then.
        session->m_started = true;
        return session;
    }
    ~SwaySession()
    {
        if (m_started)
            run_program({"bash", ORVELLA_SWAY_ENV, "stop", m_state.string()}, 30s);
        // The overload with an error code is used because an exception must not leave a
        // destructor.
        std::error_code ignored;
        std::filesystem::remove_all(m_state, ignored);
    }
    // Runs a sway command through swaymsg; true when sway carried it out.
    bool command(const std::string& text) { return run_program({"swaymsg", text}).has_value(); }

private:
    SwaySession() = default;
    std::filesystem::path m_state;
    bool m_started = false;
};

// Holds the one session of the process in static members. GoogleTest owns the registered object
// and calls TearDown after the last test, while SwayTest::SetUp reaches the session through
// ensure.
class SessionEnvironment : public ::testing::Environment {
public:
    explicit SessionEnvironment(Layout layout) { s_layout = std::move(layout); }
    void TearDown() override
    {
        // The keyboard and GDK's display are closed while sway still runs, because both hold
        // connections to it; sway is stopped last.
        s_keyboard.reset();
        if (s_session) {
            if (GdkDisplay* display = gdk_display_get_default())
                gdk_display_close(display);
        }
        s_session.reset();
    }
    static SwaySession* ensure(std::string& why)
    {
        // Tried once per process. After a failure each later test fails at once with the
        // remembered reason, instead of waiting for another start.
        if (!s_session && !s_failed) {
            s_session = SwaySession::start(s_layout.sway_config(), why);
            // Has to follow the session start, which sets the variables GTK reads. The check
            // variant reports failure where gtk_init would end the process.
            if (s_session && !gtk_init_check(nullptr, nullptr)) {
                why = "GTK cannot open the sway session";
                s_session.reset();
            }
            // The assignment is intended: it stores the keyboard and tests it for null. Without a
            // keyboard the session is given up too.
            if (s_session && !(s_keyboard = UserKeyboard::start(s_layout, why)))
                s_session.reset();
            s_failed = !s_session;
            s_why = why;
        }
        why = s_why;
        return s_session.get();
    }
    // Valid only after ensure has returned a session, since the pointer is dereferenced unchecked;
    // the same goes for keyboard().
    static SwaySession& session() { return *s_session; }
    static UserKeyboard& keyboard() { return *s_keyboard; }

private:
    static inline Layout s_layout;
    static inline std::unique_ptr<UserKeyboard> s_keyboard;
    static inline std::unique_ptr<SwaySession> s_session;
    static inline bool s_failed = false;
    static inline std::string s_why;
};

// Registers the environment from a test file: `ORVELLA_SWAY_SESSION((Layout{"us", "dvorak"}));`
#define ORVELLA_SWAY_SESSION(layout)                                                                \
    static ::testing::Environment* const orvella_sway_environment =                                \
        ::testing::AddGlobalTestEnvironment(new ::orvella::waylandtest::SessionEnvironment(layout))

// The native text-field program (tests/fixtures/wayland_text_fixture.cpp).
class WaylandFixture {
public:
    // Starts the program with its stdin and stdout on pipes: commands go out as single lines and
    // replies come back in the same order. Returns only after the "ready " line, so that the first
    // request finds the program listening.
    static std::unique_ptr<WaylandFixture> start(std::string& why)
    {
        std::unique_ptr<WaylandFixture> fixture(new WaylandFixture);
        int to_child[2], from_child[2];
        // Close-on-exec keeps these ends out of other children. A stray copy of a write end would
        // stop the reader from ever seeing end of file.
        if (pipe2(to_child, O_CLOEXEC) != 0 || pipe2(from_child, O_CLOEXEC) != 0) {
            why = "pipe failed";
            return nullptr;
        }
        // The child reads commands from to_child as its stdin and answers on from_child as its
        // stdout. Its ends are closed here afterwards, so a read returns 0 once the child is gone.
        fixture->m_process = ChildProcess::start({ORVELLA_WAYLAND_TEXT_FIXTURE}, {{to_child[0], 0}, {from_child[1], 1}});
        ::close(to_child[0]);
        ::close(from_child[1]);
        fixture->m_to = to_child[1];
        fixture->m_from = from_child[0];
        // Lets fill turn the main loop between reads; a blocking read would stop this process from
        // serving its own windows and clipboard.
        fcntl(fixture->m_from, F_SETFL, O_NONBLOCK);
        if (!fixture->m_process) {
            why = "cannot start the fixture";
            return nullptr;
        }
        auto ready = fixture->read_line(15s);
        if (!ready || ready->rfind("ready ", 0) != 0) {
            why = "the fixture did not report ready";
            return nullptr;
        }
        // The pid in the name keeps test processes running side by side from sharing files.
        fixture->m_files = std::filesystem::temp_directory_path() /
                           ("orvella-wl-fixture-" + std::to_string(fixture->m_process->pid()));
        std::filesystem::create_directories(fixture->m_files);
        return fixture;
    }
    // Closes the command pipe before stopping the program. m_files is empty when start failed
    // early, and then there is no folder to remove.
    ~WaylandFixture()
    {
        if (m_to >= 0)
            ::close(m_to);
        if (m_process)
            m_process->stop();
        if (m_from >= 0)
            ::close(m_from);
        std::error_code ignored;
        if (!m_files.empty())
            std::filesystem::remove_all(m_files, ignored);
    }

    pid_t pid() const { return m_process->pid(); }

    // The reply is a header with the byte count, the text itself and one closing byte. For "hello"
    // the header is "text 5", six bytes are read and the last is dropped. The count is needed
    // because the text may contain newlines.
    std::optional<std::string> text()
    {
        auto head = request("text");
        if (!head)
            return std::nullopt;
        std::size_t size = 0;
        if (std::sscanf(head->c_str(), "text %zu", &size) != 1)
            return std::nullopt;
        std::string payload;
        // Leaving the closing byte unread would keep it in m_buffer, where it would be taken as
        // the start of the next reply.
        if (!read_bytes(size + 1, payload, 5s))
            return std::nullopt;
        payload.pop_back();
        return payload;
    }
    // A timeout or a dead program gives nullopt, which is not equal to "ok", so it counts as false
    // like any other reply.
    bool clear() { return request("clear") == "ok"; }
    // The text must hold no newline, because that would end the command early.
    bool copy(const std::string& single_line) { return request("copy " + single_line) == "ok"; }
    bool hang_clipboard() { return request("hang") == "ok"; }
    // The bytes travel in files because commands are single lines and image data may contain
    // newlines. The command lists pairs, such as "offer image/png <folder>/item0", separated by
    // spaces, so neither a type nor the path may contain one.
    bool offer(const std::vector<std::pair<std::string, std::string>>& types_and_bytes)
    {
        std::string command = "offer";
        int index = 0;
        for (const auto& [type, bytes] : types_and_bytes) {
            auto file = m_files / ("item" + std::to_string(index++));
            // The temporary stream is closed at the end of the statement, so the file is complete
            // before the request names it.
            std::ofstream(file, std::ios::binary) << bytes;
            command += " " + type + " " + file.string();
        }
        return request(command) == "ok";
    }
    bool wait_for_text(const std::string& expected, std::chrono::milliseconds timeout)
    {
        return pump_until([&] { return text() == expected; }, timeout);
    }

private:
    WaylandFixture() = default;
    // One command, then one reply line; nothing but the order ties a reply to its command.
    std::optional<std::string> request(const std::string& command)
    {
        const std::string line = command + "\n";
        if (::write(m_to, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
            return std::nullopt;
        return read_line(5s);
    }
    // Adds whatever has arrived to m_buffer and returns true, or returns false at end of file, on
    // a real error or at the deadline. The deadline is looked at only when no data is waiting, so
    // bytes already in the pipe are still taken.
    bool fill(std::chrono::steady_clock::time_point deadline)
    {
        for (;;) {
            char chunk[65536];
            ssize_t n = ::read(m_from, chunk, sizeof chunk);
            if (n > 0) {
                m_buffer.append(chunk, static_cast<std::size_t>(n));
                return true;
            }
            if (n == 0 || (errno != EAGAIN && errno != EINTR) || std::chrono::steady_clock::now() >= deadline)
                return false;
            pump(2ms);
        }
    }
    // Returns the line without its newline and leaves the rest in m_buffer, since one read may
    // bring a header together with the start of its payload.
    std::optional<std::string> read_line(std::chrono::milliseconds timeout)
    {
        auto end = std::chrono::steady_clock::now() + timeout;
        std::size_t newline;
        while ((newline = m_buffer.find('\n')) == std::string::npos)
            if (!fill(end))
                return std::nullopt;
        std::string line = m_buffer.substr(0, newline);
        m_buffer.erase(0, newline + 1);
        return line;
    }
    bool read_bytes(std::size_t count, std::string& out, std::chrono::milliseconds timeout)
    {
        auto end = std::chrono::steady_clock::now() + timeout;
        while (m_buffer.size() < count)
            if (!fill(end))
                return false;
        out = m_buffer.substr(0, count);
        m_buffer.erase(0, count);
        return true;
    }

    std::unique_ptr<ChildProcess> m_process;
    int m_to = -1, m_from = -1;
    // Bytes received but not yet consumed, shared by read_line and read_bytes.
    std::string m_buffer;
    std::filesystem::path m_files;
};

// What a reader elsewhere gets from the clipboard as that MIME type (wl-paste, over data-control).
inline std::optional<std::string> paste_as(const std::string& type)
{
    // Without --no-newline wl-paste may add a line end to text, and comparisons with the exact
    // bytes would fail.
    return run_program({"wl-paste", "--no-newline", "--type", type});
}

// Gives each test a fresh fixture and desktop on the shared session, with the fixture focused. A
// test can then call paste and check the result in the field or through paste_as.
class SwayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why;
        ASSERT_TRUE(SessionEnvironment::ensure(why)) << why;
        fixture = WaylandFixture::start(why);
        ASSERT_TRUE(fixture) << why;
        desktop = platform::make_wayland_desktop();
        ASSERT_TRUE(desktop) << "no Wayland desktop on sway";
        // Keys go to whichever window has the focus, so a test must not begin before sway has
        // given it to the fixture.
        ASSERT_TRUE(pump_until([&] { return foreground_pid() == static_cast<platform::ProcessId>(fixture->pid()); },
                               5s))
            << "the fixture never had the focus";
    }

    void TearDown() override
    {
        // The dispatcher was built on a reference to the desktop, so it has to go first.
        dispatcher.reset();
        desktop.reset();
        if (panel) {
            gtk_widget_destroy(panel);
            // Until the compositor has given back the window's last buffer, which GDK frees then.
            pump(200ms);
        }
        fixture.reset();
        pump(20ms);
    }

    SwaySession& session() { return SessionEnvironment::session(); }

    // Gives 0 when no window has the focus, which cannot equal the fixture's pid.
    platform::ProcessId foreground_pid()
    {
        auto window = desktop->foreground_window();
        return window ? desktop->window_process_id(*window) : 0;
    }

    // A stand-in for the panel: an ordinary toplevel of ours (the layer-shell panel is the host's).
    GtkWindow* make_panel()
    {
        // Kept in the member so that TearDown destroys it. There is room for one panel per test,
        // as a second call would overwrite the pointer.
        panel = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(panel), 340, 560);
        gtk_widget_show_all(panel);
        // Waits for mapping only; a test that needs the focus on the panel has to wait for that
        // itself.
        pump_until([&] { return gtk_widget_get_mapped(panel); }, 5s);
        return GTK_WINDOW(panel);
    }

    commands::CommandDispatcher& commands()
    {
        // Built on first use, so tests that send no command do without one.
        if (!dispatcher)
            dispatcher = std::make_unique<commands::CommandDispatcher>(*desktop);
        return *dispatcher;
    }

    // Sends a command as the panel would and returns its reply. The reply has to arrive before
    // dispatch returns, because it is checked straight afterwards without turning the main loop.
    commands::CommandReply call(const std::string& name, nlohmann::json arguments)
    {
        std::optional<commands::CommandReply> reply;
        commands::CommandCall command;
        command.name = name;
        command.payload = std::move(arguments);
        // Becomes 0 when the test has made no panel.
        const auto window = reinterpret_cast<std::uintptr_t>(panel);
        command.window = commands::CallingWindow{
            "main", [window]() -> Result<platform::NativeWindow> { return platform::NativeWindow{window}; }};
        command.reply = commands::ReplyChannel([&](const commands::CommandReply& r) { reply = r; });
        EXPECT_TRUE(commands().dispatch(std::move(command)));
        EXPECT_TRUE(reply.has_value()) << name << " was not answered";
        // After a missing reply the test goes on with a failed one instead of dereferencing an
        // empty optional.
        return reply.value_or(commands::CommandReply::failed("no reply"));
    }

    // The nested braces build a JSON object with the single key "text".
    commands::CommandReply paste(const std::string& text) { return call("wklej_tekst", {{"text", text}}); }

    std::unique_ptr<WaylandFixture> fixture;
    std::unique_ptr<platform::Desktop> desktop;
    std::unique_ptr<commands::CommandDispatcher> dispatcher;
    GtkWidget* panel = nullptr;
};

}  // namespace orvella::waylandtest

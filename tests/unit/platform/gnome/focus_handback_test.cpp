// The GNOME layer's focus hand-back under a headless sway (which, like GNOME, is a Wayland
// compositor that focuses whatever is beneath a window that goes away): the panel is gone and
// another program's window has the focus when the portal receives the keys, and the panel is
// back, focused, a moment later.
#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/gnome/gnome_desktop.h"
#include "support/fake_portal.h"

extern char** environ;

namespace orvella::gnometest {
namespace {

using namespace std::chrono_literals;
using platform::KeyAction;
using platform::KeyRecord;
using platform::VirtualKey;

constexpr const char* kPanelTitle = "orvella-gnome-panel";
constexpr const char* kTargetTitle = "orvella-gnome-target";

constexpr std::array<KeyRecord, 4> kCtrlV{{{VirtualKey::Control, KeyAction::Down},
                                           {VirtualKey::V, KeyAction::Down},
                                           {VirtualKey::V, KeyAction::Up},
                                           {VirtualKey::Control, KeyAction::Up}}};

std::string run_output(const std::string& command)
{
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char chunk[4096];
        std::size_t got = 0;
        while ((got = fread(chunk, 1, sizeof chunk, pipe)) > 0)
            out.append(chunk, got);
        pclose(pipe);
    }
    return out;
}

// What sway shows: the focused window's title and the titles of the windows on screen (a hidden
// window leaves the tree).
struct Screen {
    std::string focused;
    std::vector<std::string> shown;
    bool shows(const std::string& title) const { return std::find(shown.begin(), shown.end(), title) != shown.end(); }
};

Screen screen()
{
    static const char* kWalk =
        "import json,subprocess\n"
        "t=json.loads(subprocess.check_output(['swaymsg','-t','get_tree']))\n"
        "f='';s=[]\n"
        "def walk(n):\n"
        "  global f\n"
        "  kids=n.get('nodes',[])+n.get('floating_nodes',[])\n"
        "  if n.get('type') in ('con','floating_con') and not kids:\n"
        "    s.append(n.get('name') or '')\n"
        "    if n.get('focused'): f=n.get('name') or ''\n"
        "  for c in kids: walk(c)\n"
        "walk(t)\n"
        "print(f)\n"
        "for x in s: print(x)\n";
    std::istringstream lines(run_output("python3 -c \"" + std::string(kWalk) + "\" 2>/dev/null"));
    Screen result;
    std::getline(lines, result.focused);
    for (std::string line; std::getline(lines, line);)
        result.shown.push_back(line);
    return result;
}

void pump(std::chrono::milliseconds duration)
{
    const auto end = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < end) {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        std::this_thread::sleep_for(5ms);
    }
}

template <typename Done>
bool pump_until(Done done, std::chrono::milliseconds bound)
{
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        pump(10ms);
    }
    return true;
}

// The sway session, the private bus with its portal, GTK on the session, and the target window
// (foot, another program): one for the whole test process, since GTK starts once.
class Session : public ::testing::Environment {
public:
    void TearDown() override
    {
        if (s_target_pid > 0) {
            kill(s_target_pid, SIGTERM);
            int status = 0;
            waitpid(s_target_pid, &status, 0);
        }
        s_portal.reset();
        if (!s_state.empty())
            std::system(("'" + std::string(ORVELLA_SWAY_ENV) + "' stop '" + s_state + "'").c_str());
        std::error_code ignored;
        if (!s_state.empty())
            std::filesystem::remove_all(s_state, ignored);
        s_bus.reset();
    }

    static bool ensure(std::string& why)
    {
        if (!s_tried) {
            s_tried = true;
            s_ready = start(s_why);
        }
        why = s_why;
        return s_ready;
    }
    static FakePortal& portal() { return *s_portal; }

private:
    static bool start(std::string& why)
    {
        char folder[] = "/tmp/orvella-gnome-sway.XXXXXX";
        if (!mkdtemp(folder)) {
            why = "cannot make a state folder";
            return false;
        }
        s_state = folder;
        if (std::system(("'" + std::string(ORVELLA_SWAY_ENV) + "' start '" + s_state + "'").c_str()) != 0) {
            why = "sway did not start (scripts/sway-env.sh)";
            return false;
        }
        std::ifstream env(s_state + "/env");
        for (std::string line; std::getline(env, line);) {
            const auto equals = line.find('=');
            if (line.rfind("export ", 0) != 0 || equals == std::string::npos)
                continue;
            setenv(line.substr(7, equals - 7).c_str(), line.substr(equals + 1).c_str(), 1);
        }
        s_bus = PrivateBus::start(why);
        if (!s_bus)
            return false;
        s_portal = FakePortal::start(s_bus->address(), {}, why);
        if (!s_portal)
            return false;
        // The desktop's portal keyboard, and anything else of GTK's, finds the private bus.
        setenv("DBUS_SESSION_BUS_ADDRESS", s_bus->address().c_str(), 1);
        setenv("GDK_BACKEND", "wayland", 1);
        setenv("NO_AT_BRIDGE", "1", 1);
        unsetenv("DISPLAY");

        char* argv[] = {const_cast<char*>("foot"), const_cast<char*>("--title"), const_cast<char*>(kTargetTitle),
                        const_cast<char*>("sleep"), const_cast<char*>("600"), nullptr};
        if (posix_spawnp(&s_target_pid, "foot", nullptr, nullptr, argv, environ) != 0) {
            s_target_pid = 0;
            why = "cannot run foot";
            return false;
        }
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (screen().focused != kTargetTitle && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(50ms);
        if (screen().focused != kTargetTitle) {
            why = "foot's window did not get the focus";
            return false;
        }
        if (!gtk_init_check(nullptr, nullptr)) {
            why = "GTK cannot open the Wayland display";
            return false;
        }
        return true;
    }

    static inline bool s_tried = false, s_ready = false;
    static inline std::string s_why, s_state;
    static inline std::unique_ptr<PrivateBus> s_bus;
    static inline std::unique_ptr<FakePortal> s_portal;
    static inline pid_t s_target_pid = 0;
};

::testing::Environment* const kSession = ::testing::AddGlobalTestEnvironment(new Session);

class FocusHandBackTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why;
        ASSERT_TRUE(Session::ensure(why)) << why;
        desktop = platform::make_gnome_desktop();
        ASSERT_TRUE(desktop) << "the default display is a Wayland display";
        panel = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_title(GTK_WINDOW(panel), kPanelTitle);
        gtk_window_set_default_size(GTK_WINDOW(panel), 340, 560);
        gtk_widget_show_all(panel);
        ASSERT_TRUE(pump_until([&] { return desktop->foreground_window().has_value(); }, 5s))
            << "the panel has the focus, as after a click on its button";
    }

    void TearDown() override
    {
        Session::portal().set_key_hook(nullptr);
        desktop.reset();
        if (panel)
            gtk_widget_destroy(panel);
        pump(100ms);
    }

    std::unique_ptr<platform::Desktop> desktop;
    GtkWidget* panel = nullptr;
};

TEST_F(FocusHandBackTest, PanelIsGoneWhileTheKeysGoToTheWindowBeneathAndComesBackFocused)
{
    // While the panel holds the focus, the target is the window behind it: not ours, no program.
    auto target = desktop->foreground_window();
    ASSERT_TRUE(target);
    EXPECT_EQ(desktop->window_process_id(*target), 0u);
    EXPECT_NE(desktop->window_process_id(*target), desktop->current_process_id());
    EXPECT_EQ(desktop->window_program_name(*target), "");
    const platform::NativeWindow ours{reinterpret_cast<std::uintptr_t>(panel)};
    EXPECT_EQ(desktop->window_process_id(ours), desktop->current_process_id());

    std::mutex lock;
    std::vector<Screen> at_keys;
    Session::portal().set_key_hook([&](const PortalCall&) {
        Screen now = screen();
        std::lock_guard<std::mutex> guard(lock);
        at_keys.push_back(std::move(now));
    });
    const auto before = Session::portal().calls_of("NotifyKeyboardKeysym").size();
    const auto asked = std::chrono::steady_clock::now();
    ASSERT_EQ(desktop->send_keys(kCtrlV), 4u);
    const auto sent = std::chrono::steady_clock::now();
    const auto first_key = Session::portal().calls_of("NotifyKeyboardKeysym").at(before).at;

    {
        std::lock_guard<std::mutex> guard(lock);
        ASSERT_EQ(at_keys.size(), 4u);
        for (std::size_t i = 0; i < at_keys.size(); ++i) {
            EXPECT_FALSE(at_keys[i].shows(kPanelTitle)) << "key " << i << ": the panel is hidden";
            EXPECT_EQ(at_keys[i].focused, kTargetTitle) << "key " << i << ": the window beneath has the focus";
        }
    }
    EXPECT_EQ(Session::portal().calls_of("NotifyKeyboardKeysym").size(), before + 4);

    // The paste writes the earlier clipboard back 300 ms after the keys; the write needs the focus.
    ASSERT_TRUE(pump_until([&] { return desktop->foreground_window().has_value(); }, 2s))
        << "the panel comes back focused";
    const auto back = std::chrono::steady_clock::now() - sent;
    EXPECT_EQ(screen().focused, kPanelTitle);
    EXPECT_GE(back, 140ms) << "not before the target has had its moment";
    EXPECT_LT(back, 300ms) << "focused again before the paste's write-back";
    using std::chrono::duration_cast;
    using std::chrono::milliseconds;
    std::printf("focus handed back %lld ms after the panel was hidden; panel focused again %lld ms after the keys\n",
                static_cast<long long>(duration_cast<milliseconds>(first_key - asked).count()),
                static_cast<long long>(duration_cast<milliseconds>(back).count()));
}

// Without the focus there is no target, and the clipboard is not written: the compositor would
// drop the write without a word.
TEST_F(FocusHandBackTest, WithoutTheFocusThereIsNoTargetAndNoClipboardWrite)
{
    auto written = desktop->write_clipboard_text("while focused", platform::ClipboardPrivacy::Private);
    ASSERT_TRUE(written.ok());
    EXPECT_TRUE(desktop->clipboard_unchanged_since(written.value()));

    gtk_widget_hide(panel);
    ASSERT_TRUE(pump_until([&] { return !desktop->foreground_window(); }, 2s)) << "no target without the focus";
    auto refused = desktop->write_clipboard_text("unfocused", platform::ClipboardPrivacy::Private);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.failure(), platform::ClipboardFailure::HeldByAnotherParty);
    EXPECT_TRUE(desktop->clipboard_unchanged_since(written.value())) << "the earlier write is still in place";
}

}  // namespace
}  // namespace orvella::gnometest

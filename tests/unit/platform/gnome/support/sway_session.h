// The sway session the GNOME layer's Wayland tests share: headless sway (scripts/sway-env.sh),
// a private bus with the scripted portal, GTK on the session, and foot as another program's window.
#pragma once

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fake_portal.h"

extern char** environ;

namespace orvella::gnometest {

using namespace std::chrono_literals;

inline constexpr const char* kPanelTitle = "orvella-gnome-panel";
inline constexpr const char* kTargetTitle = "orvella-gnome-target";

inline std::string run_output(const std::string& command)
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

inline Screen screen()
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

inline void pump(std::chrono::milliseconds duration)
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
        for (pid_t pid : {s_target_pid, s_keyboard_pid}) {
            if (pid > 0) {
                kill(pid, SIGTERM);
                int status = 0;
                waitpid(pid, &status, 0);
            }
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

        // The headless seat has no keyboard, and without one the compositor gives no client the
        // keyboard focus (nor, with it, the clipboard). A virtual keyboard that types nothing gives
        // it one for as long as the tests run.
        char* keyboard_argv[] = {const_cast<char*>("wtype"), const_cast<char*>("-s"), const_cast<char*>("3600000"),
                                 const_cast<char*>("-m"), const_cast<char*>("shift"), nullptr};
        if (posix_spawnp(&s_keyboard_pid, "wtype", nullptr, nullptr, keyboard_argv, environ) != 0) {
            s_keyboard_pid = 0;
            why = "cannot run wtype (package wtype), which gives the headless seat a keyboard";
            return false;
        }
        std::this_thread::sleep_for(200ms);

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
    static inline pid_t s_keyboard_pid = 0;
};


// Registers the session from a test file.
#define ORVELLA_GNOME_SWAY_SESSION()                                                                \
    static ::testing::Environment* const orvella_gnome_sway_session =                              \
        ::testing::AddGlobalTestEnvironment(new ::orvella::gnometest::Session)

}  // namespace orvella::gnometest

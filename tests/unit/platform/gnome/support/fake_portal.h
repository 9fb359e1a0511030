// A private D-Bus session bus (dbus-daemon, started and stopped by PID) and a fake desktop portal
// on it that answers the remote-desktop calls from a script and records what it receives.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;
typedef struct _GDBusConnection GDBusConnection;

namespace orvella::gnometest {

// dbus-daemon with a configuration of our own: a unix socket in a temporary folder, no service
// activation (so a name nobody owns fails at once, as on a desktop without the portal).
class PrivateBus {
public:
    // Null with `why` filled when the daemon cannot start.
    static std::unique_ptr<PrivateBus> start(std::string& why);
    ~PrivateBus();
    const std::string& address() const { return m_address; }

private:
    PrivateBus() = default;
    pid_t m_pid = 0;
    std::string m_address;
    std::string m_folder;
};

// How the fake answers a request's Response: as the user who allows, refuses (1), or as a portal
// that ended the request otherwise (2); or never.
enum class Answer { Grant, Refuse, EndOtherwise, Never };

struct PortalScript {
    Answer create = Answer::Grant;
    Answer select = Answer::Grant;
    Answer start = Answer::Grant;
    std::uint32_t devices = 1;  // what Start's Response says the user allowed
    // Send CreateSession's session_handle as a string rather than the documented object path.
    bool session_handle_as_string = false;
};

// One call the fake received, with the time it arrived.
struct PortalCall {
    std::string method;  // "CreateSession", "Start", "NotifyKeyboardKeysym", "Session.Close", "Request.Close", ...
    std::string path;    // the session handle or request path it was made on
    std::string parent_window;  // Start
    std::uint32_t types = 0;    // SelectDevices' options
    std::int32_t keysym = 0;
    std::uint32_t state = 0;
    std::chrono::steady_clock::time_point at;
};

class FakePortal {
public:
    // Connects to the bus, takes org.freedesktop.portal.Desktop and serves it on a thread of its own.
    static std::unique_ptr<FakePortal> start(const std::string& bus_address, PortalScript script, std::string& why);
    ~FakePortal();

    std::vector<PortalCall> calls() const;
    std::vector<PortalCall> calls_of(const std::string& method) const;
    // The session handles the fake has handed out, in order.
    std::vector<std::string> sessions() const;
    void set_script(PortalScript script);
    // Called on the fake's thread for each key, before the fake answers it: the sender waits
    // meanwhile, so the hook sees the desktop as it was when the key arrived.
    void set_key_hook(std::function<void(const PortalCall&)> hook);
    // Ends a session from the portal's side (Session::Closed), as GNOME's "stop sharing" does.
    void close_session(const std::string& handle);

private:
    FakePortal() = default;
    struct Impl;
    friend struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace orvella::gnometest

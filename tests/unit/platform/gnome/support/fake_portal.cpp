// The private bus and the scripted desktop portal of the portal keyboard's tests.
#include "fake_portal.h"

#include <gio/gio.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <set>

// PrivateBus::start writes a configuration, spawns dbus-daemon and reads the bus address from its
// stdout. That address goes to FakePortal::start, which connects from a new thread, claims the
// portal's name and then runs a GLib main loop. Incoming calls reach Impl::handle on that thread,
// which records them, replies, and sends the scripted outcome later as a Response signal on a
// request object. Test threads read the record, swap the script or end sessions through
// FakePortal, sharing state with the portal thread under one mutex. The portal should be destroyed
// before the bus it is connected to.
extern char** environ;

namespace orvella::gnometest {

namespace {

// Path of the RemoteDesktop object, and the prefix of the request and session paths built in
// handle.
constexpr const char* kBase = "/org/freedesktop/portal/desktop";

// The interfaces as the portal's documentation gives them (RemoteDesktop version 2, Request,
// Session), cut to the members the keyboard uses.
constexpr const char* kIntrospection = R"(<node>
  <interface name='org.freedesktop.portal.RemoteDesktop'>
    <method name='CreateSession'>
      <arg type='a{sv}' name='options' direction='in'/><arg type='o' name='handle' direction='out'/>
    </method>
    <method name='SelectDevices'>
      <arg type='o' name='session_handle' direction='in'/><arg type='a{sv}' name='options' direction='in'/>
      <arg type='o' name='handle' direction='out'/>
    </method>
    <method name='Start'>
      <arg type='o' name='session_handle' direction='in'/><arg type='s' name='parent_window' direction='in'/>
      <arg type='a{sv}' name='options' direction='in'/><arg type='o' name='handle' direction='out'/>
    </method>
    <method name='NotifyKeyboardKeysym'>
      <arg type='o' name='session_handle' direction='in'/><arg type='a{sv}' name='options' direction='in'/>
      <arg type='i' name='keysym' direction='in'/><arg type='u' name='state' direction='in'/>
    </method>
  </interface>
  <interface name='org.freedesktop.portal.Request'>
    <method name='Close'/>
    <signal name='Response'><arg type='u' name='response'/><arg type='a{sv}' name='results'/></signal>
  </interface>
  <interface name='org.freedesktop.portal.Session'>
    <method name='Close'/>
    <signal name='Closed'><arg type='a{sv}' name='details'/></signal>
  </interface>
</node>)";

// Turns a unique bus name into the path element used in request and session handles: ":1.42"
// becomes "1_42". Just the leading colon is dropped, and a null sender gives an empty string.
std::string escaped_sender(const char* sender)
{
    std::string s = sender ? sender : "";
    if (!s.empty() && s[0] == ':')
        s.erase(0, 1);
    for (char& c : s)
        if (c == '.')
            c = '_';
    return s;
}

PortalCall call_of(std::string method, std::string path)
{
    PortalCall call;
    call.method = std::move(method);
    call.path = std::move(path);
    return call;
}

// The "&s" format borrows the text from options, so it is copied into the returned string before
// the caller releases options. A key that is missing or holds another type gives the fallback.
std::string option_string(GVariant* options, const char* key, const char* fallback)
{
    const gchar* value = nullptr;
    return g_variant_lookup(options, key, "&s", &value) ? value : fallback;
}

}  // namespace

std::unique_ptr<PrivateBus> PrivateBus::start(std::string& why)
{
    char folder_template[] = "/tmp/orvella-bus.XXXXXX";
    if (!mkdtemp(folder_template)) {
        why = "cannot make a folder for the bus";
        return nullptr;
    }
    // From here on an early return destroys bus, whose destructor removes the folder and stops the
    // daemon if one was spawned.
    std::unique_ptr<PrivateBus> bus(new PrivateBus);
    bus->m_folder = folder_template;
    const std::string config = bus->m_folder + "/bus.conf";
    // The temporary stream is closed at the end of this statement, so the configuration is on disk
    // before the daemon is spawned to read it.
    std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig><type>session</type><listen>unix:dir="
                          << bus->m_folder
                          << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                             "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                             "<allow own=\"*\"/></policy></busconfig>\n";

    int out[2];
    if (pipe(out) != 0) {
        why = "pipe failed";
        return nullptr;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's stdout becomes the pipe's write end, which is where --print-address=1 makes the
    // daemon write its address.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const std::string config_arg = "--config-file=" + config;
    // With --nofork the spawned process stays the daemon itself, so m_pid is the process the
    // destructor must signal and wait for.
    char* argv[] = {const_cast<char*>("dbus-daemon"), const_cast<char*>(config_arg.c_str()),
                    const_cast<char*>("--nofork"), const_cast<char*>("--print-address=1"), nullptr};
    const int spawned = posix_spawnp(&bus->m_pid, "dbus-daemon", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent has to drop its copy of the write end; otherwise a daemon that exits early would
    // never produce end of file below, and the loop would run to its deadline.
    close(out[1]);
    if (spawned != 0) {
        close(out[0]);
        // A failed spawn leaves the pid unspecified, and the destructor signals whatever positive
        // pid it finds.
        bus->m_pid = 0;
        why = "cannot run dbus-daemon (package dbus)";
        return nullptr;
    }
    std::string line;
    pollfd ready{out[0], POLLIN, 0};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The address may arrive in pieces, so chunks are gathered until a newline shows that the line
    // is complete. Waiting in steps of 100 ms lets the 10 second deadline be checked even while
    // the daemon prints nothing.
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        if (poll(&ready, 1, 100) <= 0)
            continue;
        char chunk[256];
        const ssize_t got = read(out[0], chunk, sizeof chunk);
        // Zero means the daemon closed its stdout, usually by exiting; the missing newline is then
        // reported below.
        if (got <= 0)
            break;
        line.append(chunk, static_cast<std::size_t>(got));
    }
    close(out[0]);
    if (line.find('\n') == std::string::npos) {
        why = "dbus-daemon printed no address";
        return nullptr;
    }
    bus->m_address = line.substr(0, line.find('\n'));
    return bus;
}

// Waits for the daemon to exit before removing its folder, so that the process is reaped and its
// socket is no longer in use. The error_code overload keeps a failed removal from throwing out of
// the destructor.
PrivateBus::~PrivateBus()
{
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        int status = 0;
        waitpid(m_pid, &status, 0);
    }
    std::error_code ignored;
    std::filesystem::remove_all(m_folder, ignored);
}

// State shared by the portal thread and the test's threads. Once the thread runs, lock guards
// script, key_hook, calls, sessions and started. The portal thread sets bus and node before
// start() returns successfully.
struct FakePortal::Impl {
    PortalScript script;
    std::function<void(const PortalCall&)> key_hook;
    mutable std::mutex lock;
    std::vector<PortalCall> calls;
    std::vector<std::string> sessions;
    std::set<std::string> started;  // sessions whose Start was granted and not closed

    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    GDBusConnection* bus = nullptr;
    GDBusNodeInfo* node = nullptr;
    std::thread thread;

    // Takes lock itself, and std::mutex is not recursive, so callers must not hold it.
    void record(PortalCall call)
    {
        call.at = std::chrono::steady_clock::now();
        std::lock_guard<std::mutex> guard(lock);
        calls.push_back(std::move(call));
    }

    // Takes over the floating results in each branch, so callers must not release them.
    void respond(Answer answer, const std::string& request, GVariant* results)
    {
        // Sinking the floating reference and then dropping it frees the unused results; no signal
        // is sent and the client keeps waiting.
        if (answer == Answer::Never) {
            g_variant_unref(g_variant_ref_sink(results));
            return;
        }
        const guint32 code = answer == Answer::Grant ? 0 : answer == Answer::Refuse ? 1 : 2;
        // A request that was not granted carries an empty dictionary. Its element type must be
        // given explicitly because there are no entries to infer it from.
        if (code != 0) {
            g_variant_unref(g_variant_ref_sink(results));
            results = g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0);
        }
        // After the method's reply, as the portal does: the reply is queued first on this connection.
        g_dbus_connection_emit_signal(bus, nullptr, request.c_str(), "org.freedesktop.portal.Request", "Response",
                                      g_variant_new("(u@a{sv})", code, results), nullptr);
    }

    // Runs on the portal thread. Each branch answers the invocation once and returns, since GDBus
    // expects exactly one reply per call.
    void handle(GDBusMethodInvocation* invocation, const char* sender, const char* path, const char* interface,
                const char* method, GVariant* parameters)
    {
        const std::string who = escaped_sender(sender);
        const std::string name = method;
        // One copy of the script serves the whole call, so a set_script arriving midway cannot mix
        // two scripts. The lock is released at once because record takes it again.
        std::unique_lock<std::mutex> guard(lock);
        const PortalScript now = script;
        guard.unlock();

        // Everything outside RemoteDesktop is a Close on an exported request or session, recorded
        // with the object path it was called on. Closing a session also removes it from started,
        // so later keys on it are refused.
        if (std::string(interface) != "org.freedesktop.portal.RemoteDesktop") {
            const bool session = std::string(interface) == "org.freedesktop.portal.Session";
            record(call_of(session ? "Session.Close" : "Request.Close", path));
            if (session) {
                std::lock_guard<std::mutex> g(lock);
                started.erase(path);
            }
            g_dbus_method_invocation_return_value(invocation, nullptr);
            return;
        }
        if (name == "CreateSession") {
            GVariant* options = nullptr;
            // The "@a{sv}" format hands back a reference of its own, which is released once both
            // tokens have been read.
            g_variant_get(parameters, "(@a{sv})", &options);
            // For sender ":1.5" and handle_token "abc" this gives
            // /org/freedesktop/portal/desktop/request/1_5/abc; without a token the last element is
            // "t".
            const std::string request = std::string(kBase) + "/request/" + who + "/" +
                                        option_string(options, "handle_token", "t");
            const std::string session = std::string(kBase) + "/session/" + who + "/" +
                                        option_string(options, "session_handle_token", "s");
            g_variant_unref(options);
            // Recorded under the request path, as the client has no session handle yet; the other
            // RemoteDesktop calls are recorded under their session handle.
            record(call_of(name, request));
            // Exported before the reply that reveals the path, so a Close sent right after that
            // reply finds the object.
            export_object(request, "org.freedesktop.portal.Request");
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", request.c_str()));
            // A session exists only when creation is granted, and it is listed before the Response
            // goes out, so a client reacting to the signal finds it in place. It does not accept
            // keys until Start is granted.
            if (now.create == Answer::Grant) {
                export_object(session, "org.freedesktop.portal.Session");
                std::lock_guard<std::mutex> g(lock);
                sessions.push_back(session);
            }
            GVariantBuilder results;
            g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
            // The results are built whatever the script says; respond discards them unless the
            // answer is Grant.
            g_variant_builder_add(&results, "{sv}", "session_handle",
                                  now.session_handle_as_string ? g_variant_new_string(session.c_str())
                                                               : g_variant_new_object_path(session.c_str()));
            respond(now.create, request, g_variant_builder_end(&results));
            return;
        }
        // The two calls differ in the parent window argument and in their results. For
        // SelectDevices parent stays empty, and types stays 0 when the options do not hold it.
        if (name == "SelectDevices" || name == "Start") {
            const gchar* session = nullptr;
            const gchar* parent = "";
            GVariant* options = nullptr;
            if (name == "Start")
                g_variant_get(parameters, "(&o&s@a{sv})", &session, &parent, &options);
            else
                g_variant_get(parameters, "(&o@a{sv})", &session, &options);
            guint32 types = 0;
            g_variant_lookup(options, "types", "u", &types);
            const std::string request = std::string(kBase) + "/request/" + who + "/" +
                                        option_string(options, "handle_token", "t");
            g_variant_unref(options);
            PortalCall call = call_of(name, session);
            call.parent_window = parent;
            call.types = types;
            record(call);
            export_object(request, "org.freedesktop.portal.Request");
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", request.c_str()));
            GVariantBuilder results;
            g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
            if (name == "Start") {
                g_variant_builder_add(&results, "{sv}", "devices", g_variant_new_uint32(now.devices));
                // The session is marked as started before the Response is emitted, so a key the
                // client sends on seeing the signal is already accepted.
                if (now.start == Answer::Grant) {
                    std::lock_guard<std::mutex> g(lock);
                    started.insert(session);
                }
            }
            respond(name == "Start" ? now.start : now.select, request, g_variant_builder_end(&results));
            return;
        }
        if (name == "NotifyKeyboardKeysym") {
            const gchar* session = nullptr;
            GVariant* options = nullptr;
            PortalCall call = call_of(name, "");
            g_variant_get(parameters, "(&o@a{sv}iu)", &session, &options, &call.keysym, &call.state);
            g_variant_unref(options);
            call.path = session;
            // Recorded before the hook runs and before the session is checked, so refused keys
            // appear in calls() too, and the hook can already find this one there.
            record(call);
            std::function<void(const PortalCall&)> hook;
            {
                // The hook is copied and called without the lock, so it may itself use calls(),
                // set_script or close_session without deadlocking.
                std::lock_guard<std::mutex> g(lock);
                hook = key_hook;
            }
            if (hook)
                hook(call);
            bool known = false;
            {
                // Looked up after the hook, so a hook that closes the session gets this very key
                // refused.
                std::lock_guard<std::mutex> g(lock);
                known = started.contains(session);
            }
            // The portal refuses input on a session that was never started or has ended.
            if (!known)
                g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.Failed",
                                                           "Invalid session");
            else
                g_dbus_method_invocation_return_value(invocation, nullptr);
            return;
        }
        // GDBus itself rejects methods absent from the introspection XML, so this is reached when
        // a method is declared there but has no branch above.
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
    }

    static void on_method(GDBusConnection*, const gchar* sender, const gchar* path, const gchar* interface,
                          const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                          gpointer user_data) noexcept
    {
        // An exception must not unwind into the GLib C code that called this function, and
        // noexcept would end the process.
        try {
            static_cast<Impl*>(user_data)->handle(invocation, sender, path, interface, method, parameters);
        } catch (...) {
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed", "fake");
        }
    }

    static inline const GDBusInterfaceVTable s_vtable{&Impl::on_method, nullptr, nullptr, {}};

    // Requests and sessions are objects of their own, as the portal's are, so that their Close is received.
    void export_object(const std::string& path, const char* interface)
    {
        // The object is served on the thread-default context of the calling thread. handle runs on
        // the portal thread, so a Close is dispatched by the same loop as the other calls.
        g_dbus_connection_register_object(bus, path.c_str(), g_dbus_node_info_lookup_interface(node, interface),
                                          &s_vtable, this, nullptr, nullptr);
    }
};

// Blocks until the new thread reports through the promise: an empty string means the name is owned
// and calls will be served, anything else is the reason for failure.
std::unique_ptr<FakePortal> FakePortal::start(const std::string& bus_address, PortalScript script, std::string& why)
{
    std::unique_ptr<FakePortal> portal(new FakePortal);
    portal->m_impl = std::make_unique<Impl>();
    Impl& impl = *portal->m_impl;
    impl.script = script;
    impl.context = g_main_context_new();
    impl.loop = g_main_loop_new(impl.context, FALSE);
    std::promise<std::string> ready;
    auto started = ready.get_future();
    impl.thread = std::thread([&impl, bus_address, &ready] {
        // Pushed before the connection is made and the object registered, because GDBus delivers
        // method calls to the context that is the thread's default at registration.
        g_main_context_push_thread_default(impl.context);
        GError* error = nullptr;
        std::string failure;
        impl.node = g_dbus_node_info_new_for_xml(kIntrospection, &error);
        // A connection of its own rather than the process-wide shared one, so closing it later
        // does not affect other D-Bus users in the test process. The message bus flag makes it
        // register with the daemon and receive a unique name.
        impl.bus = g_dbus_connection_new_for_address_sync(
            bus_address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        guint portal_object = 0;
        if (impl.bus)
            portal_object = g_dbus_connection_register_object(
                impl.bus, kBase, g_dbus_node_info_lookup_interface(impl.node, "org.freedesktop.portal.RemoteDesktop"),
                &Impl::s_vtable, &impl, nullptr, &error);
        // The object is registered before the name is requested, so a client that sees the name
        // owned also finds the object behind it.
        if (portal_object) {
            GVariant* owned = g_dbus_connection_call_sync(
                impl.bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                g_variant_new("(su)", "org.freedesktop.portal.Desktop", 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
            guint32 answer = 0;
            if (owned) {
                g_variant_get(owned, "(u)", &answer);
                g_variant_unref(owned);
                // Reply 1 means this connection became the primary owner. Other replies are not
                // D-Bus errors, so they need a message of their own.
                if (answer != 1)
                    failure = "the portal's name is taken";
            }
        }
        if (error) {
            failure = error->message;
            g_error_free(error);
        }
        ready.set_value(failure);
        // After a failure the loop is skipped and the thread goes straight to the cleanup below.
        if (failure.empty())
            g_main_loop_run(impl.loop);
        if (impl.bus) {
            g_dbus_connection_close_sync(impl.bus, nullptr, nullptr);
            g_object_unref(impl.bus);
        }
        // Runs the callbacks still pending after the close, so that the references they hold are
        // released while this context is still the thread's default.
        while (g_main_context_iteration(impl.context, FALSE)) {
        }
        if (impl.node)
            g_dbus_node_info_unref(impl.node);
        g_main_context_pop_thread_default(impl.context);
    });
    why = started.get();
    // Returning null destroys portal, whose destructor joins the thread that has failed.
    if (!why.empty())
        return nullptr;
    return portal;
}

// The thread must be joined before the loop and context are released, because it uses both until
// its last statement.
FakePortal::~FakePortal()
{
    if (!m_impl)
        return;
    g_main_loop_quit(m_impl->loop);
    if (m_impl->thread.joinable())
        m_impl->thread.join();
    g_main_loop_unref(m_impl->loop);
    g_main_context_unref(m_impl->context);
}

// Returns a snapshot; calls arriving later are not in it.
std::vector<PortalCall> FakePortal::calls() const
{
    std::lock_guard<std::mutex> guard(m_impl->lock);
    return m_impl->calls;
}

// Filters a private copy, so moving entries out leaves the record untouched. The order of arrival
// is kept.
std::vector<PortalCall> FakePortal::calls_of(const std::string& method) const
{
    std::vector<PortalCall> found;
    for (PortalCall& call : calls())
        if (call.method == method)
            found.push_back(std::move(call));
    return found;
}

std::vector<std::string> FakePortal::sessions() const
{
    std::lock_guard<std::mutex> guard(m_impl->lock);
    return m_impl->sessions;
}

// Takes effect with the next call to arrive; one already being handled keeps the copy it took.
void FakePortal::set_script(PortalScript script)
{
    std::lock_guard<std::mutex> guard(m_impl->lock);
    m_impl->script = script;
}

// An empty function removes the hook, since handle tests it before calling.
void FakePortal::set_key_hook(std::function<void(const PortalCall&)> hook)
{
    std::lock_guard<std::mutex> guard(m_impl->lock);
    m_impl->key_hook = std::move(hook);
}

// Removes the session from started before announcing the end, so a key sent in reaction to Closed
// is refused. The handle stays in sessions(), which lists what was handed out.
void FakePortal::close_session(const std::string& handle)
{
    {
        std::lock_guard<std::mutex> guard(m_impl->lock);
        m_impl->started.erase(handle);
    }
    g_dbus_connection_emit_signal(m_impl->bus, nullptr, handle.c_str(), "org.freedesktop.portal.Session", "Closed",
                                  g_variant_new("(a{sv})", nullptr), nullptr);
    // Waits until the signal has been written to the bus, so it is no longer sitting in this
    // connection's queue when the test goes on.
    g_dbus_connection_flush_sync(m_impl->bus, nullptr, nullptr);
}

}  // namespace orvella::gnometest

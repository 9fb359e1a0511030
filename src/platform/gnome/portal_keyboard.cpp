// The remote-desktop exchange with the desktop portal over GDBus: session, prompt, keysyms.
#include "platform/gnome/portal_keyboard.h"

#include <gio/gio.h>

#include <optional>
#include <utility>

#include "platform/linux/main_loop_tasks.h"

//  The calls follow org.freedesktop.portal.RemoteDesktop as its documentation describes version 2
//  of the interface, and the Request/Response convention of org.freedesktop.portal.Request
//  (request handles /org/freedesktop/portal/desktop/request/SENDER/TOKEN since portal 0.9):
//    CreateSession(a{sv} options) -> o handle;        Response results: session_handle
//    SelectDevices(o session, a{sv} options) -> o handle   (options: types u, 1 = keyboard)
//    Start(o session, s parent_window, a{sv} options) -> o handle;  Response results: devices u
//    NotifyKeyboardKeysym(o session, a{sv} options, i keysym, u state)   (1 pressed, 0 released)
//  and Response(u response, a{sv} results) with 0 success, 1 cancelled by the user, 2 ended
//  otherwise. Only what version 1 already had is used, so Debian 12's portal (1.16) and later
//  ones answer alike.

namespace orvella::platform::gnome {

namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kRemoteDesktop = "org.freedesktop.portal.RemoteDesktop";
constexpr const char* kRequest = "org.freedesktop.portal.Request";
constexpr const char* kSession = "org.freedesktop.portal.Session";
constexpr guint32 kDeviceKeyboard = 1;

constexpr gint32 kKeysymControlL = 0xffe3;
constexpr gint32 kKeysymV = 0x76;

gint32 keysym_for(VirtualKey key) { return key == VirtualKey::Control ? kKeysymControlL : kKeysymV; }

int timeout_of(std::chrono::milliseconds bound) { return static_cast<int>(bound.count()); }

// One asynchronous call's outcome. The waiter owns it until it stops waiting; a reply that comes
// after that (or the cancellation at shutdown) finds it abandoned and frees it.
struct Reply {
    explicit Reply(int* count) : outstanding(count) {}
    int* outstanding;
    bool done = false;
    bool abandoned = false;
    GVariant* value = nullptr;
    GDBusConnection* connection = nullptr;
    std::string error;
};

void finish_reply(Reply* reply, GVariant* value, GDBusConnection* connection, GError* error) noexcept
{
    --*reply->outstanding;
    if (reply->abandoned) {
        if (value)
            g_variant_unref(value);
        if (connection)
            g_object_unref(connection);
        if (error)
            g_error_free(error);
        delete reply;
        return;
    }
    reply->done = true;
    reply->value = value;
    reply->connection = connection;
    if (error) {
        try {
            reply->error = error->message;
        } catch (...) {
        }
        g_error_free(error);
    }
}

}  // namespace

struct PortalKeyboard::State {
    std::string address;
    PortalBounds bounds;
    GMainContext* context = g_main_context_new();
    GCancellable* cancellable = g_cancellable_new();
    GDBusConnection* bus = nullptr;
    int outstanding = 0;
    std::uint64_t tokens = 0;

    std::string session;  // empty: no started session
    guint session_closed_watch = 0;
    bool session_closed = false;

    // The Response we wait for; its subscription is made before the call that causes it.
    struct Response {
        bool arrived = false;
        guint32 code = 2;
        GVariant* results = nullptr;
    } response;

    ~State()
    {
        drop_session();
        g_cancellable_cancel(cancellable);
        // Cancelled calls answer at once; let their callbacks (and GDBus's queued signal
        // deliveries) run so that nothing is left holding memory.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (outstanding > 0 && std::chrono::steady_clock::now() < deadline)
            g_main_context_iteration(context, FALSE);
        while (g_main_context_iteration(context, FALSE)) {
        }
        if (bus) {
            g_dbus_connection_flush_sync(bus, nullptr, nullptr);
            g_object_unref(bus);
        }
        if (response.results)
            g_variant_unref(response.results);
        g_object_unref(cancellable);
        g_main_context_unref(context);
    }

    // Runs the private context until `done` or the bound has passed.
    bool wait_for(const bool& done, std::chrono::milliseconds bound)
    {
        return linux_desktop::iterate_until(context, [&done] { return done; }, bound);
    }

    // Waits for the reply; on success hands it back (null with `error` set otherwise).
    Reply* wait_reply(Reply* reply, std::chrono::milliseconds bound)
    {
        if (!wait_for(reply->done, bound)) {
            reply->abandoned = true;
            return nullptr;
        }
        return reply;
    }

    Result<void> connect()
    {
        if (bus)
            return {};
        std::string where = address;
        if (where.empty()) {
            GError* error = nullptr;
            gchar* found = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
            if (!found) {
                std::string why = std::string("no session bus: ") + (error ? error->message : "unknown");
                g_clear_error(&error);
                return fail(why);
            }
            where = found;
            g_free(found);
        }
        auto* reply = new Reply(&outstanding);
        ++outstanding;
        g_dbus_connection_new_for_address(
            where.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, cancellable,
            [](GObject*, GAsyncResult* result, gpointer user_data) noexcept {
                GError* error = nullptr;
                GDBusConnection* made = g_dbus_connection_new_for_address_finish(result, &error);
                finish_reply(static_cast<Reply*>(user_data), nullptr, made, error);
            },
            reply);
        Reply* answered = wait_reply(reply, bounds.answer);
        if (!answered)
            return fail("the session bus did not answer in time");
        std::unique_ptr<Reply> owned(answered);
        if (!owned->connection)
            return fail("cannot connect to the session bus: " + owned->error);
        bus = owned->connection;
        return {};
    }

    // Calls a method and waits (bounded) for its reply.
    Result<GVariant*> call(const char* path, const char* interface, const char* method, GVariant* parameters,
                           const GVariantType* reply_type)
    {
        auto* reply = new Reply(&outstanding);
        ++outstanding;
        g_dbus_connection_call(
            bus, kPortalName, path, interface, method, parameters, reply_type, G_DBUS_CALL_FLAGS_NONE,
            timeout_of(bounds.answer), cancellable,
            [](GObject* source, GAsyncResult* result, gpointer user_data) noexcept {
                GError* error = nullptr;
                GVariant* value = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
                finish_reply(static_cast<Reply*>(user_data), value, nullptr, error);
            },
            reply);
        Reply* answered = wait_reply(reply, bounds.answer);
        if (!answered)
            return fail(std::string(method) + ": the portal did not reply in time");
        std::unique_ptr<Reply> owned(answered);
        if (!owned->value)
            return fail(std::string(method) + ": " + owned->error);
        return owned->value;
    }

    std::string request_path(const std::string& token) const
    {
        std::string sender = g_dbus_connection_get_unique_name(bus);
        if (!sender.empty() && sender[0] == ':')
            sender.erase(0, 1);
        for (char& c : sender)
            if (c == '.')
                c = '_';
        return std::string(kPortalPath) + "/request/" + sender + "/" + token;
    }

    guint watch_response(const std::string& path)
    {
        return g_dbus_connection_signal_subscribe(
            bus, kPortalName, kRequest, "Response", path.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
               gpointer user_data) noexcept {
                auto* slot = static_cast<Response*>(user_data);
                if (slot->arrived || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})")))
                    return;
                slot->arrived = true;
                g_variant_get(parameters, "(u@a{sv})", &slot->code, &slot->results);
            },
            &response, nullptr);
    }

    enum class Outcome { Granted, Refused, Failed };
    struct Answer {
        Outcome outcome;
        GVariant* results = nullptr;  // owned by the caller when set
        std::string why;
    };

    // One portal request: subscribes to the Response on the handle predicted from `token`, calls
    // the method, waits for the Response within `bound`. `parameters` must carry the token.
    Answer request(const char* method, GVariant* parameters, const std::string& token, std::chrono::milliseconds bound)
    {
        std::string path = request_path(token);
        if (response.results)
            g_variant_unref(response.results);
        response = {};
        guint watch = watch_response(path);
        auto handle = call(kPortalPath, kRemoteDesktop, method, parameters, G_VARIANT_TYPE("(o)"));
        if (!handle) {
            g_dbus_connection_signal_unsubscribe(bus, watch);
            return {Outcome::Failed, nullptr, handle.error()};
        }
        const gchar* returned = nullptr;
        g_variant_get(handle.value(), "(&o)", &returned);
        if (path != returned) {
            // A portal older than the handle convention: follow the handle it gave.
            g_dbus_connection_signal_unsubscribe(bus, watch);
            path = returned;
            watch = watch_response(path);
        }
        g_variant_unref(handle.value());
        const bool arrived = wait_for(response.arrived, bound);
        g_dbus_connection_signal_unsubscribe(bus, watch);
        if (!arrived) {
            // Takes the prompt away; the portal sends no Response after a Close.
            g_dbus_connection_call(bus, kPortalName, path.c_str(), kRequest, "Close", nullptr, nullptr,
                                   G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
            return {Outcome::Failed, nullptr, std::string(method) + ": no answer within " +
                                                  std::to_string(bound.count()) + " ms"};
        }
        GVariant* results = std::exchange(response.results, nullptr);
        if (response.code != 0) {
            if (results)
                g_variant_unref(results);
            return {response.code == 1 ? Outcome::Refused : Outcome::Failed, nullptr,
                    std::string(method) + ": the portal answered " + std::to_string(response.code)};
        }
        return {Outcome::Granted, results, {}};
    }

    std::string next_token(const char* what) { return std::string("orvella_") + what + std::to_string(++tokens); }

    Result<void> start_session()
    {
        if (auto connected = connect(); !connected)
            return fail(connected.error());

        std::string token = next_token("create");
        GVariantBuilder options;
        g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
        g_variant_builder_add(&options, "{sv}", "session_handle_token",
                              g_variant_new_string(next_token("session").c_str()));
        Answer created = request("CreateSession", g_variant_new("(a{sv})", &options), token, bounds.answer);
        if (created.outcome != Outcome::Granted)
            return fail(created.why);
        // Documented as an object path; the portal has been seen to send it as a string: take either.
        GVariant* handle = g_variant_lookup_value(created.results, "session_handle", nullptr);
        g_variant_unref(created.results);
        if (handle && (g_variant_is_of_type(handle, G_VARIANT_TYPE_OBJECT_PATH) ||
                       g_variant_is_of_type(handle, G_VARIANT_TYPE_STRING)))
            session = g_variant_get_string(handle, nullptr);
        if (handle)
            g_variant_unref(handle);
        if (session.empty() || !g_variant_is_object_path(session.c_str())) {
            session.clear();
            return fail("CreateSession: the portal gave no session handle");
        }
        session_closed = false;
        session_closed_watch = g_dbus_connection_signal_subscribe(
            bus, kPortalName, kSession, "Closed", session.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
               gpointer user_data) noexcept { *static_cast<bool*>(user_data) = true; },
            &session_closed, nullptr);

        token = next_token("devices");
        g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
        g_variant_builder_add(&options, "{sv}", "types", g_variant_new_uint32(kDeviceKeyboard));
        Answer selected = request("SelectDevices", g_variant_new("(oa{sv})", session.c_str(), &options), token,
                                  bounds.answer);
        if (selected.results)
            g_variant_unref(selected.results);
        if (selected.outcome != Outcome::Granted) {
            drop_session();
            return fail(selected.why);
        }

        // No parent window: a Wayland parent needs an exported handle, and GTK 3 exports one only
        // through a protocol GNOME's portal then has to resolve; the prompt shows on its own.
        token = next_token("start");
        g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
        Answer started = request("Start", g_variant_new("(osa{sv})", session.c_str(), "", &options), token,
                                 bounds.prompt);
        guint32 devices = 0;
        if (started.results) {
            g_variant_lookup(started.results, "devices", "u", &devices);
            g_variant_unref(started.results);
        }
        if (started.outcome != Outcome::Granted) {
            drop_session();
            return fail(started.why);
        }
        if ((devices & kDeviceKeyboard) == 0) {
            drop_session();
            return fail("Start: the user did not allow the keyboard");
        }
        return {};
    }

    void drop_session()
    {
        if (session.empty())
            return;
        g_dbus_connection_signal_unsubscribe(bus, session_closed_watch);
        session_closed_watch = 0;
        if (!session_closed)
            g_dbus_connection_call(bus, kPortalName, session.c_str(), kSession, "Close", nullptr, nullptr,
                                   G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
        session.clear();
    }

    std::size_t send(std::span<const KeyRecord> records)
    {
        // A Closed signal that came since the last send is delivered here.
        while (g_main_context_iteration(context, FALSE)) {
        }
        if (session_closed)
            drop_session();
        const bool kept = !session.empty();
        if (!kept && !begin())
            return 0;
        std::size_t taken = send_records(records);
        // A kept session may have ended without its Closed signal having reached us yet: ask
        // again at once rather than fail this paste.
        if (taken == 0 && kept && session.empty() && !records.empty() && begin())
            taken = send_records(records);
        return taken;
    }

    bool begin()
    {
        if (auto started = start_session(); !started) {
            g_message("portal keyboard: %s", started.error().c_str());
            return false;
        }
        return true;
    }

    std::size_t send_records(std::span<const KeyRecord> records)
    {
        std::size_t taken = 0;
        for (const KeyRecord& record : records) {
            const guint32 state = record.action == KeyAction::Down ? 1 : 0;
            auto sent = call(kPortalPath, kRemoteDesktop, "NotifyKeyboardKeysym",
                             g_variant_new("(oa{sv}iu)", session.c_str(), nullptr, keysym_for(record.key), state),
                             nullptr);
            if (!sent) {
                // The session is of no more use; the next send asks the user again.
                g_message("portal keyboard: %s", sent.error().c_str());
                drop_session();
                break;
            }
            g_variant_unref(sent.value());
            ++taken;
        }
        return taken;
    }
};

PortalKeyboard::PortalKeyboard(std::string bus_address, PortalBounds bounds) : m_state(std::make_unique<State>())
{
    m_state->address = std::move(bus_address);
    m_state->bounds = bounds;
}

PortalKeyboard::~PortalKeyboard()
{
    g_main_context_push_thread_default(m_state->context);
    GMainContext* context = m_state->context;
    g_main_context_ref(context);
    m_state.reset();
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
}

std::size_t PortalKeyboard::send(std::span<const KeyRecord> records)
{
    // Replies and signals are dispatched to the context that is the thread's default when the
    // call or subscription is made: ours, so that our waits run nothing of the program's.
    g_main_context_push_thread_default(m_state->context);
    std::size_t taken = m_state->send(records);
    g_main_context_pop_thread_default(m_state->context);
    return taken;
}

bool PortalKeyboard::has_session() const { return !m_state->session.empty(); }

}  // namespace orvella::platform::gnome

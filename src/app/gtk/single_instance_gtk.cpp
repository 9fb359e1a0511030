// One panel per session on Linux: GApplication on the session bus, else a lock file and socket.
#include "app/gtk/single_instance_gtk.h"

#include <gio/gio.h>
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <optional>
#include <string>

#include "app/gtk/session_lock.h"

namespace orvella::app::gtk {

namespace {

// Decides which start of the panel in a session is the primary and passes later starts' requests
// to it. claim() tries GApplication on the session bus first and turns to SessionLock only when
// the bus gives no answer. Both routes end in request(), which runs the stored callback: the bus
// through the "activate" signal, the lock through a main-loop watch on its socket. Each holds a
// raw pointer to this object, so it cannot be copied.
class GtkSingleInstance final : public SingleInstance {
public:
    GtkSingleInstance() = default;
    GtkSingleInstance(const GtkSingleInstance&) = delete;
    GtkSingleInstance& operator=(const GtkSingleInstance&) = delete;
    ~GtkSingleInstance() override
    {
        // The watch goes first: its callback reaches into m_lock through the raw pointer, and
        // m_lock is destroyed only after this body.
        if (m_watch != 0)
            g_source_remove(m_watch);
        if (m_application != nullptr)
            g_object_unref(m_application);
    }

    Result<InstanceRole> claim(std::string_view identifier, std::function<void()> on_request) override
    {
        // Stored before either route is tried, because both handlers read it when a request
        // arrives.
        m_on_request = std::move(on_request);
        if (std::optional<InstanceRole> role = claim_on_bus(std::string(identifier)))
            return *role;
        Result<std::string> folder = SessionLock::folder(identifier);
        if (!folder)
            return folder.failure();
        Result<SessionLock> lock = SessionLock::claim(*folder, identifier);
        if (!lock)
            return lock.failure();
        m_lock.emplace(std::move(lock.value()));
        // Only the primary has a listening socket. The watch starts after the emplace, since
        // on_socket_ready reads m_lock.
        if (m_lock->role() == InstanceRole::Primary)
            m_watch = g_unix_fd_add(m_lock->listener(), G_IO_IN, &on_socket_ready, this);
        return m_lock->role();
    }

    void bring_forward(const host::AppHandle& app, std::string_view window_label) override
    {
        (void)app.with_platform_window(window_label, [](void* window) {
            gtk_window_deiconify(GTK_WINDOW(window));
            gtk_window_present(GTK_WINDOW(window));
        });
    }

private:
    // No value: no session bus answers here (GApplication then registers as a plain local
    // application), so the bus cannot tell.
    std::optional<InstanceRole> claim_on_bus(const std::string& identifier)
    {
        // An identifier that GApplication would reject can still name a lock file, so it takes the
        // fallback.
        if (!g_application_id_is_valid(identifier.c_str()))
            return std::nullopt;
        GApplication* application = g_application_new(identifier.c_str(), G_APPLICATION_DEFAULT_FLAGS);
        g_signal_connect(application, "activate", G_CALLBACK(&on_activate), this);
        GError* error = nullptr;
        const bool registered = g_application_register(application, nullptr, &error) != FALSE;
        g_clear_error(&error);
        if (!registered || g_application_get_dbus_connection(application) == nullptr) {
            g_object_unref(application);
            return std::nullopt;
        }
        if (g_application_get_is_remote(application)) {
            // The primary's Activate; the call expects no reply, so only its sending is waited for.
            g_application_activate(application);
            (void)g_dbus_connection_flush_sync(g_application_get_dbus_connection(application), nullptr, nullptr);
            g_object_unref(application);
            return InstanceRole::Secondary;
        }
        // The reference is kept until destruction, so that the application stays registered and
        // later starts find it.
        m_application = application;
        return InstanceRole::Primary;
    }

    void request() noexcept
    {
        // An exception must not unwind into the GLib code that called the handler.
        try {
            if (m_on_request)
                m_on_request();
        } catch (...) {
        }
    }

    static void on_activate(GApplication*, gpointer self) noexcept { static_cast<GtkSingleInstance*>(self)->request(); }

    static gboolean on_socket_ready(gint, GIOCondition, gpointer data) noexcept
    {
        auto* self = static_cast<GtkSingleInstance*>(data);
        // One wake-up may cover several connections: three waiting starts give three calls of
        // request().
        for (int n = self->m_lock->accept_requests(); n > 0; --n)
            self->request();
        return G_SOURCE_CONTINUE;
    }

    std::function<void()> m_on_request;
    GApplication* m_application = nullptr;
    std::optional<SessionLock> m_lock;
    guint m_watch = 0;
};

}  // namespace

std::unique_ptr<SingleInstance> make_single_instance() { return std::make_unique<GtkSingleInstance>(); }

}  // namespace orvella::app::gtk

// The Linux process entry: chooses the display system (X11, or Wayland with the desktop layer of the
// compositor's family), builds the platform bundle (GTK host backend, that desktop layer, GTK panel
// hooks, one panel per session) and hands the main thread to the host for good. Takes no arguments.
#include <cstdlib>
#include <optional>
#include <string_view>

#include "app/gtk/crash_log_posix.h"
#include "app/gtk/display_choice.h"
#include "app/gtk/panel_hooks_gtk.h"
#include "app/gtk/single_instance_gtk.h"
#include "app/gtk/wayland_probe.h"
#include "app/startup.h"
#include "host/gtk/gtk_backend.h"
#include "host/paths.h"
#include "platform/gnome/gnome_desktop.h"
#include "platform/wayland/wayland_desktop.h"
#include "platform/x11/x11_desktop.h"

namespace {

// Decided before GTK opens its display, which then follows the choice (GDK_BACKEND), so that the
// desktop layer and the toolkit always speak to the same display system.
orvella::app::gtk::DisplayChoice choose_display_system()
{
    using namespace orvella::app::gtk;
    const char* forced = std::getenv(kBackendVariable.data());
    const char* x11 = std::getenv("DISPLAY");
    DisplayChoice choice = choose_display(forced != nullptr ? std::optional<std::string_view>(forced) : std::nullopt,
                                          probe_wayland_session(), x11 != nullptr && *x11 != '\0');
    setenv("GDK_BACKEND", choice.backend == DisplayBackend::Wayland ? "wayland" : "x11", 1);
    return choice;
}

}  // namespace

int main()
{
    using namespace orvella;
    const app::gtk::DisplayChoice display = choose_display_system();
    app::PlatformBundle bundle;
    bundle.worker = app::make_posix_worker_thread();
    bundle.make_backend = &host::gtk::create_gtk_backend;
    bundle.make_desktop = [family = display.family]() -> std::unique_ptr<platform::Desktop> {
        if (!family)
            return platform::make_x11_desktop();
        if (*family == app::gtk::WaylandFamily::Gnome)
            return platform::make_gnome_desktop();
        return platform::make_wayland_desktop();
    };
    bundle.display_description = display.description;
    bundle.display_notice = display.notice;
    bundle.panel_hooks = app::gtk::panel_hooks();
    bundle.single_instance = app::gtk::make_single_instance();
    bundle.data_folder = [](std::string_view identifier) -> std::optional<std::filesystem::path> {
        return host::paths::base_directory("AppData", identifier);  // $XDG_DATA_HOME/<identifier>
    };
    bundle.install_crash_log = &app::gtk::install_crash_log;
    bundle.read_policy = [] { return config::read_policy_file(config::kPolicyFile); };
    bundle.make_autostart = [](const config::AppConfig& config) -> std::unique_ptr<app::Autostart> {
        const std::optional<std::string> folder = host::paths::base_directory("Config", config.identifier);
        std::error_code error;
        const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
        if (!folder || error)
            return nullptr;
        return std::make_unique<app::XdgAutostart>(*folder, config.identifier, config.product_name.value_or("Orvella"),
                                                   executable);
    };
    app::run_program(std::move(bundle));
}

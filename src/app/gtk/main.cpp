// The Linux process entry: builds the platform bundle (GTK host backend, X11 desktop, GTK panel
// hooks, one panel per session) and hands the main thread to the host for good. Takes no arguments.
#include "app/gtk/crash_log_posix.h"
#include "app/gtk/panel_hooks_gtk.h"
#include "app/gtk/single_instance_gtk.h"
#include "app/startup.h"
#include "host/gtk/gtk_backend.h"
#include "host/paths.h"
#include "platform/x11/x11_desktop.h"

int main()
{
    using namespace orvella;
    app::PlatformBundle bundle;
    bundle.worker = app::make_posix_worker_thread();
    bundle.make_backend = &host::gtk::create_gtk_backend;
    bundle.make_desktop = [] { return platform::make_x11_desktop(); };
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

// The Linux process entry: builds the platform bundle (GTK host backend, X11 desktop, GTK panel
// hooks, one panel per session) and hands the main thread to the host for good. Takes no arguments.
#include "app/gtk/panel_hooks_gtk.h"
#include "app/gtk/single_instance_gtk.h"
#include "app/startup.h"
#include "host/gtk/gtk_backend.h"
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
    app::run_program(std::move(bundle));
}

// The start-up sequence itself; compiled into each executable together with its host backend.
#include "app/panel_setup.h"
#include "app/startup.h"

namespace orvella::app {

void run_program(WorkerThread& thread, DesktopFactory make_desktop)
{
    host::HostBuilder builder = host::HostBuilder::with_defaults();
    builder.setup([](host::AppHandle& app) { return setup_panel(app); });
    builder.command_handler(make_command_handler(std::move(make_desktop)));

    Result<host::StartupContext> context = produce_startup_context(thread);
    if (!context)
        host::exit_fatal(context.error());

    Result<host::HostApp> app = std::move(builder).build(std::move(context.value()));
    if (!app)
        host::exit_fatal("blad uruchomienia aplikacji " + std::string(host::kHostName) + ": " + app.error());
    app->run();
}

}  // namespace orvella::app

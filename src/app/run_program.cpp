// The start-up sequence itself, over the platform bundle the entry point passes in.
#include "app/panel_setup.h"
#include "app/startup.h"

namespace orvella::app {

void run_program(PlatformBundle platform)
{
    host::HostBuilder builder = host::HostBuilder::with_defaults();
    builder.backend(std::move(platform.make_backend));
    builder.setup([hooks = std::move(platform.panel_hooks)](host::AppHandle& app) { return setup_panel(app, hooks); });
    builder.command_handler(make_command_handler(std::move(platform.make_desktop)));

    if (!platform.worker)
        host::exit_fatal("the platform gave no start-up thread");
    Result<host::StartupContext> context = produce_startup_context(*platform.worker);
    if (!context)
        host::exit_fatal(context.error());

    Result<host::HostApp> app = std::move(builder).build(std::move(context.value()));
    if (!app)
        host::exit_fatal("blad uruchomienia aplikacji " + std::string(host::kHostName) + ": " + app.error());
    app->run();
}

}  // namespace orvella::app

// The start-up sequence itself, over the platform bundle the entry point passes in.
#include <cstdio>
#include <cstdlib>

#include "app/panel_setup.h"
#include "app/single_instance.h"
#include "app/startup.h"

namespace orvella::app {

void run_program(PlatformBundle platform)
{
    host::HostBuilder builder = host::HostBuilder::with_defaults();
    builder.backend(std::move(platform.make_backend));
    // Lives as long as the process: it holds the session's claim.
    auto instance = std::make_shared<InstanceGuard>(std::move(platform.single_instance));
    builder.setup([hooks = std::move(platform.panel_hooks), instance](host::AppHandle& app) {
        Status done = setup_panel(app, hooks);
        instance->panel_ready(app);
        return done;
    });
    builder.command_handler(make_command_handler(std::move(platform.make_desktop)));

    if (!platform.worker)
        host::exit_fatal("the platform gave no start-up thread");
    Result<host::StartupContext> context = produce_startup_context(*platform.worker);
    if (!context)
        host::exit_fatal(context.error());

    // Another panel of this session has been asked to come forward: this start opens nothing.
    std::string note;
    if (instance->decide(context->config.identifier, &note) == StartDecision::Exit) {
        std::fflush(nullptr);
        std::exit(0);
    }
    if (!note.empty())
        std::fprintf(stderr, "%s\n", note.c_str());

    Result<host::HostApp> app = std::move(builder).build(std::move(context.value()));
    if (!app)
        host::exit_fatal("blad uruchomienia aplikacji " + std::string(host::kHostName) + ": " + app.error());
    app->run();
}

}  // namespace orvella::app

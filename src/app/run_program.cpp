// The start-up sequence itself, over the platform bundle the entry point passes in.
#include <cstdio>
#include <cstdlib>

#include "app/log_file.h"
#include "app/panel_setup.h"
#include "app/single_instance.h"
#include "app/startup.h"
#include "config/build_settings.h"

namespace orvella::app {

namespace {

// Opens the support log in the user's data folder and writes the start's lines; a panel without
// a data folder or whose log cannot be opened runs on without one.
std::shared_ptr<FileLog> open_support_log(PlatformBundle& platform, const config::AppConfig& config,
                                          const config::ItPolicyRead& policy)
{
    if (!platform.data_folder)
        return nullptr;
    const std::optional<std::filesystem::path> folder = platform.data_folder(config.identifier);
    if (!folder)
        return nullptr;
    LogFileOptions options{log_path_in(*folder)};
    options.level = policy.policy.log_level.value_or(LogLevel::Info);
    std::shared_ptr<FileLog> log = FileLog::open(std::move(options));
    if (!log)
        return nullptr;
    if (platform.install_crash_log)
        platform.install_crash_log(*log);
    const std::string name = config.product_name.value_or("Orvella");
    log->write(LogLevel::Info, "start",
               name + " " + config.version.value_or("?") +
                   (config::build::kDevelopmentBuild ? " (development build)" : " (release build)"));
    switch (log->previous_run()) {
    case PreviousRun::Crashed:
        log->write(LogLevel::Warning, "restart", "the previous run ended with a crash (see its line above)");
        break;
    case PreviousRun::Unfinished:
        log->write(LogLevel::Warning, "restart",
                   "the previous run ended without its exit line (killed, logged out, or the machine stopped)");
        break;
    case PreviousRun::None:
    case PreviousRun::CleanExit:
        break;
    }
    log->write(LogLevel::Info, "policy", config::describe_it_policy(policy.policy));
    for (const std::string& complaint : policy.complaints)
        log->write(LogLevel::Warning, "policy", complaint);
    return log;
}

}  // namespace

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

    // IT's settings sit beside the configuration record and never reach into it: only the log,
    // the start at login, the paste's two delays and the web view's proxy follow them.
    const config::ItPolicyRead policy = platform.read_policy ? platform.read_policy() : config::ItPolicyRead{};
    std::shared_ptr<FileLog> log = open_support_log(platform, context->config, policy);
    builder.log(log);
    if (log && !platform.display_description.empty())
        log->write(LogLevel::Info, "display", platform.display_description);
    if (!platform.display_notice.empty()) {
        std::fprintf(stderr, "%s\n", platform.display_notice.c_str());
        if (log)
            log->write(LogLevel::Warning, "display", platform.display_notice);
    }
    if (platform.make_autostart) {
        NullLog quiet;
        if (std::unique_ptr<Autostart> autostart = platform.make_autostart(context->config))
            apply_start_at_login(policy.policy.start_at_login, *autostart, log ? static_cast<Log&>(*log) : quiet);
    }
    builder.proxy(policy.policy.proxy.value_or(config::ProxySetting{}));
    commands::PasteTimings timings;
    timings.restore_delay = policy.policy.paste_restore_delay.value_or(timings.restore_delay);
    timings.remote_restore_bound = policy.policy.remote_restore_bound.value_or(timings.remote_restore_bound);
    builder.command_handler(make_command_handler(std::move(platform.make_desktop), log, timings));

    Result<host::HostApp> app = std::move(builder).build(std::move(context.value()));
    if (!app) {
        if (log)
            log->write(LogLevel::Error, "start", app.error());
        host::exit_fatal("blad uruchomienia aplikacji " + std::string(host::kHostName) + ": " + app.error());
    }
    app->run();
}

}  // namespace orvella::app

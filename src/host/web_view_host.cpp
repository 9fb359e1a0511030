// The host's builder and its running application; the backend comes from the factory given.
#include "host/web_view_host.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/host_core.h"

namespace orvella::host {

HostBuilder HostBuilder::with_defaults()
{
    HostBuilder builder;
    builder.m_setup = [](AppHandle&) -> Status { return {}; };
    builder.m_handler = [](commands::CommandCall) { return false; };
    return builder;
}

HostBuilder& HostBuilder::backend(BackendFactory factory)
{
    m_backend = std::move(factory);
    return *this;
}

HostBuilder& HostBuilder::setup(SetupStep step)
{
    m_setup = std::move(step);
    return *this;
}

HostBuilder& HostBuilder::command_handler(CommandHandler handler)
{
    m_handler = std::move(handler);
    return *this;
}

HostBuilder& HostBuilder::log(std::shared_ptr<Log> log)
{
    m_log = std::move(log);
    return *this;
}

HostBuilder& HostBuilder::proxy(config::ProxySetting proxy)
{
    m_proxy = std::move(proxy);
    return *this;
}

Result<HostApp> HostBuilder::build(StartupContext context) &&
{
    if (!m_backend)
        return fail("no platform backend was given to the host");
    auto core = std::make_shared<HostCore>(std::move(context), std::move(m_setup), std::move(m_handler));
    // Before the backend's factory runs, so that the backend can log its own start-up.
    core->attach_log(std::move(m_log));
    core->set_proxy(std::move(m_proxy));
    auto backend = m_backend(*core);
    if (!backend)
        return backend.failure();
    core->attach_backend(std::move(backend.value()));
    return HostApp(std::move(core));
}

void HostApp::run()
{
    Result<int> code = m_core->run();
    if (!code) {
        m_core->log().write(LogLevel::Error, "fatal", code.error());
        exit_fatal(code.error());
    }
    // The line the next start looks for: a log that ends without it was cut short.
    m_core->log().write(LogLevel::Info, "exit", "code " + std::to_string(code.value()));
    std::fflush(nullptr);
    std::exit(code.value());
}

}  // namespace orvella::host

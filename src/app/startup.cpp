// The start-up sequence: builder, registrations, start-up context, build, run.
#include "app/startup.h"

#include <optional>

#include "app/panel_setup.h"
#include "commands/dispatcher.h"
#include "commands/table.h"
#include "config/access_policy.h"
#include "config/app_config.h"

namespace orvella::app {

namespace {

// Owns the desktop and the dispatcher in that order, so the dispatcher (and its pending
// clipboard write-back) goes first when the host lets go of the handler after its loop.
class LazyDispatcher {
public:
    // A null log becomes a NullLog, so `*m_log` can be passed on later without a check.
    LazyDispatcher(DesktopFactory make_desktop, std::shared_ptr<Log> log, commands::PasteTimings timings)
        : m_make_desktop(std::move(make_desktop)),
          m_log(log ? std::move(log) : std::make_shared<NullLog>()),
          m_timings(timings)
    {
    }
    LazyDispatcher(const LazyDispatcher&) = delete;
    LazyDispatcher& operator=(const LazyDispatcher&) = delete;
    // The dispatcher was built over `*m_desktop`, so it must be gone before the desktop is.
    ~LazyDispatcher()
    {
        m_dispatcher.reset();
        m_desktop.reset();
    }

    bool dispatch(commands::CommandCall call)
    {
        // Unknown names return false before the desktop is made, with the call neither moved nor
        // answered, so the caller still holds it.
        const commands::CommandEntry* command = commands::find_command(call.name);
        if (command == nullptr)
            return false;
        // The desktop is tried once, on the first known command. `m_tried` is set before the
        // factory runs, so if it returns null, later commands go straight to the failure reply and
        // the factory is not called again.
        if (!m_dispatcher && !m_tried) {
            m_tried = true;
            m_desktop = m_make_desktop ? m_make_desktop() : nullptr;
            if (m_desktop)
                m_dispatcher.emplace(*m_desktop, *m_log, m_timings);
        }
        if (m_dispatcher) {
            m_dispatcher->dispatch(*command, std::move(call));
            return true;
        }
        // A known command counts as handled even without a desktop: it is answered with a failure
        // and the result is true.
        call.reply.answer(commands::CommandReply::failed("the desktop layer is not available on this display"));
        return true;
    }

private:
    DesktopFactory m_make_desktop;
    std::shared_ptr<Log> m_log;
    commands::PasteTimings m_timings;
    bool m_tried = false;
    std::unique_ptr<platform::Desktop> m_desktop;
    std::optional<commands::CommandDispatcher> m_dispatcher;
};

}  // namespace

host::CommandHandler make_command_handler(DesktopFactory make_desktop, std::shared_ptr<Log> log,
                                          commands::PasteTimings timings)
{
    // Copies of the returned lambda share this one dispatcher, and with it one desktop and one
    // attempt to make it. The last copy to go destroys both.
    auto dispatcher = std::make_shared<LazyDispatcher>(std::move(make_desktop), std::move(log), timings);
    return [dispatcher](commands::CommandCall call) { return dispatcher->dispatch(std::move(call)); };
}

Result<host::StartupContext> produce_startup_context(WorkerThread& thread)
{
    // Filled by the worker through a reference to this local, which works because run_and_join
    // returns only after the body has finished or the thread has failed.
    std::optional<host::StartupContext> context;
    Status joined = thread.run_and_join(kStartupStackBytes, [&context] {
        // The policy is made from the names in the command table. If that fails, the process ends
        // on the worker, so `policy.value()` below is reached only with a policy present.
        Result<config::AccessPolicy> policy = config::make_access_policy(commands::command_names());
        if (!policy)
            host::exit_fatal("the generated start-up context failed during its creation: " + policy.error());
        context.emplace(host::StartupContext{config::make_app_config(), std::move(policy.value())});
    });
    if (!joined)
        return joined.failure();
    // Covers a worker that reports success without having filled the context.
    if (!context)
        return fail("the generated start-up context failed during its creation");
    return std::move(*context);
}

}  // namespace orvella::app

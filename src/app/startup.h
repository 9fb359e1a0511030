// The process's start-up sequence, shared by every platform's entry point, and the one bundle
// through which a platform's entry point hands its pieces to it.
#pragma once

//  Threading: run_program() is called on the main thread, which becomes the host's
//  user-interface thread. The start-up context is produced on a worker thread with an 8 MiB
//  stack that the main thread joins before it builds the host.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/autostart.h"
#include "app/crash_log.h"
#include "app/panel_setup.h"
#include "app/single_instance.h"
#include "base/log.h"
#include "base/result.h"
#include "commands/paste.h"
#include "commands/command_call.h"
#include "config/it_policy.h"
#include "host/web_view_host.h"
#include "platform/desktop.h"

namespace orvella::app {

inline constexpr std::size_t kStartupStackBytes = 8u * 1024u * 1024u;

// Runs one body on a new thread with the given stack (reserved, not committed) and waits for
// it without a time limit. Failures carry the fatal texts: "unable to create thread with 8MiB
// stack: <system error>" and "failed to join on thread: <system error>".
class WorkerThread {
public:
    virtual ~WorkerThread() = default;
    virtual Status run_and_join(std::size_t stack_bytes, std::function<void()> body) = 0;
};

// POSIX threads; the Windows entry brings its own.
std::unique_ptr<WorkerThread> make_posix_worker_thread();

// Makes the desktop layer; called on the user-interface thread after the toolkit is up.
using DesktopFactory = std::function<std::unique_ptr<platform::Desktop>()>;

// The command handler: the CommandDispatcher over a desktop made on first use (the desktop
// needs the toolkit, which the host starts). Paste outcomes go to `log` (none: not logged).
host::CommandHandler make_command_handler(DesktopFactory make_desktop, std::shared_ptr<Log> log = nullptr,
                                          commands::PasteTimings timings = {});

// Produces the start-up context on the worker thread. A failure of the context itself ends
// the process on the worker (one line, code 101); the thread's own failures come back here.
Result<host::StartupContext> produce_startup_context(WorkerThread& thread);

// Everything that differs between platforms, made by the platform's entry point (app/gtk/main.cpp,
// app/win32/main.cpp) and passed in; nothing of a platform is found by the linker.
struct PlatformBundle {
    std::unique_ptr<WorkerThread> worker;  // runs the start-up context's production
    host::BackendFactory make_backend;     // the host's toolkit backend (host/gtk, host/win32)
    DesktopFactory make_desktop;           // the commands' desktop layer (platform/x11, platform/win32)
    PanelHooks panel_hooks;                // what the panel installs on the toolkit's objects
    std::unique_ptr<SingleInstance> single_instance;  // one panel per session; none: no check
    // The per-user data folder of the identifier; the support log is its logs/orvella.log. None,
    // or no value: the panel runs without a log.
    std::function<std::optional<std::filesystem::path>(std::string_view identifier)> data_folder;
    CrashLogInstaller install_crash_log;  // none: a crash leaves no line
    // IT's settings (config/it_policy.h) from the platform's place for them; none: no policy.
    std::function<config::ItPolicyRead()> read_policy;
    // The user's start-at-login entry for the program; none: StartAtLogin is not applied.
    std::function<std::unique_ptr<Autostart>(const config::AppConfig&)> make_autostart;
    // What the platform chose of its display system, for the support log; empty: nothing to say.
    std::string display_description;
    // Said once at start, on standard error and in the support log, when the panel cannot do
    // here all it does elsewhere (a Wayland desktop reached through XWayland); empty: all is well.
    std::string display_notice;
};

// The whole start-up sequence; never returns. Fatal errors go to standard error, code 101.
[[noreturn]] void run_program(PlatformBundle platform);

}  // namespace orvella::app

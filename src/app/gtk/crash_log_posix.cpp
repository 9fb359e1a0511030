// The Linux crash line: a fatal-signal handler that writes one prepared line with write(2).
#include "app/gtk/crash_log_posix.h"

#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <atomic>
#include <cstdint>

namespace orvella::app::gtk {

namespace {

// A signal handler reaches no object: the descriptor and the previous actions are the process's.
std::atomic<int> g_descriptor{-1};
constexpr std::array<int, 5> kSignals{SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
struct sigaction g_previous[kSignals.size()];
// A stack overflow leaves no stack to run the handler on.
alignas(16) char g_alternate_stack[64 * 1024];

const char* describe(int signal_number) noexcept
{
    switch (signal_number) {
    case SIGSEGV: return "signal 11 (SIGSEGV): the panel ended";
    case SIGBUS: return "signal 7 (SIGBUS): the panel ended";
    case SIGILL: return "signal 4 (SIGILL): the panel ended";
    case SIGFPE: return "signal 8 (SIGFPE): the panel ended";
    case SIGABRT: return "signal 6 (SIGABRT): the panel ended";
    default: return "a fatal signal: the panel ended";
    }
}

void on_fatal_signal(int signal_number, siginfo_t* info, void*) noexcept
{
    const int saved_errno = errno;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const std::int64_t millis = static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
    char line[160];
    const std::size_t length = crash_line(millis, describe(signal_number), line, sizeof line);
    if (const int descriptor = g_descriptor.load(); descriptor >= 0) {
        [[maybe_unused]] const ssize_t written = ::write(descriptor, line, length);
    }
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
        if (kSignals[i] == signal_number)
            sigaction(signal_number, &g_previous[i], nullptr);
    }
    errno = saved_errno;
    // A fault happens again when the handler returns, now under the previous handler; a signal
    // that was sent (abort, kill) is sent once more.
    if (info == nullptr || info->si_code <= 0 || signal_number == SIGABRT)
        raise(signal_number);
}

void point_at(const std::filesystem::path& path)
{
    const int descriptor = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    const int old = g_descriptor.exchange(descriptor);
    if (old >= 0)
        ::close(old);
}

}  // namespace

void install_crash_log(FileLog& log)
{
    stack_t alternate{};
    alternate.ss_sp = g_alternate_stack;
    alternate.ss_size = sizeof g_alternate_stack;
    sigaltstack(&alternate, nullptr);
    struct sigaction action{};
    action.sa_sigaction = &on_fatal_signal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < kSignals.size(); ++i)
        sigaction(kSignals[i], &action, &g_previous[i]);
    log.set_file_observer(&point_at);
}

}  // namespace orvella::app::gtk

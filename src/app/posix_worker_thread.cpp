// The start-up worker thread on POSIX: pthreads with an explicit 8 MiB stack.
#include <pthread.h>

#include <cstring>

#include "app/startup.h"

namespace orvella::app {

namespace {

// The thread's start routine. `data` points at run_and_join's own `body` parameter, which stays
// alive because that call waits in pthread_join. Exceptions end here because one leaving a
// noexcept function would terminate the process without this message.
void* run_body(void* data) noexcept
{
    auto* body = static_cast<std::function<void()>*>(data);
    try {
        (*body)();
    } catch (...) {
        host::exit_fatal("the generated start-up context failed during its creation");
    }
    return nullptr;
}

// On Linux, code 11 gives "Resource temporarily unavailable (os error 11)".
std::string system_error(int code) { return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")"; }

class PosixWorkerThread final : public WorkerThread {
public:
    Status run_and_join(std::size_t stack_bytes, std::function<void()> body) override
    {
        pthread_attr_t attributes;
        // The pthread calls return their error code instead of setting errno. `rc` keeps the first
        // failure and the later steps are skipped, so the message names the step that failed.
        int rc = pthread_attr_init(&attributes);
        if (rc == 0)
            rc = pthread_attr_setstacksize(&attributes, stack_bytes);
        pthread_t thread{};
        if (rc == 0)
            rc = pthread_create(&thread, &attributes, run_body, &body);
        pthread_attr_destroy(&attributes);
        if (rc != 0)
            return fail("unable to create thread with 8MiB stack: " + system_error(rc));
        // The join also makes the body's writes visible to the caller, which can then read its
        // results without a lock.
        rc = pthread_join(thread, nullptr);
        if (rc != 0)
            return fail("failed to join on thread: " + system_error(rc));
        return {};
    }
};

}  // namespace

std::unique_ptr<WorkerThread> make_posix_worker_thread() { return std::make_unique<PosixWorkerThread>(); }

}  // namespace orvella::app

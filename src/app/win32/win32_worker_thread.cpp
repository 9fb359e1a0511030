// The start-up worker thread on Win32.
#include "app/win32/win32_worker_thread.h"

#include <windows.h>

#include "platform/win32/utf16.h"

namespace orvella::app {
namespace {

// Thread entry: `data` points at the caller's std::function. An exception can't cross to the
// joining thread, so it ends in exit_fatal here.
DWORD WINAPI run_body(void* data) noexcept
{
    auto* body = static_cast<std::function<void()>*>(data);
    try {
        (*body)();
    } catch (...) {
        host::exit_fatal("the generated start-up context failed during its creation");
    }
    return 0;
}

class Win32WorkerThread final : public WorkerThread {
public:
    // `body` is passed by address, not copied: it stays alive because this call blocks until the
    // thread has finished with it.
    Status run_and_join(std::size_t stack_bytes, std::function<void()> body) override
    {
        // Without the flag, `stack_bytes` would set the initially committed size instead of the
        // reservation.
        HANDLE thread = CreateThread(nullptr, stack_bytes, &run_body, &body, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
        if (!thread)
            return fail("unable to create thread with 8MiB stack: " + platform::win32::system_error_text(GetLastError()));
        const DWORD waited = WaitForSingleObject(thread, INFINITE);
        // Read before CloseHandle, which could overwrite the wait's error code.
        const DWORD error = GetLastError();
        CloseHandle(thread);
        if (waited != WAIT_OBJECT_0)
            return fail("failed to join on thread: " + platform::win32::system_error_text(error));
        return {};
    }
};

}  // namespace

std::unique_ptr<WorkerThread> make_win32_worker_thread() { return std::make_unique<Win32WorkerThread>(); }

}  // namespace orvella::app

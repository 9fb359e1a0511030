// The Windows process entry: a window-subsystem program that takes no arguments and hands the
// main thread to the host for good.
#include <windows.h>

#include "app/startup.h"
#include "app/win32/win32_worker_thread.h"
#include "platform/win32/win32_desktop.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    auto thread = orvella::app::make_win32_worker_thread();
    orvella::app::run_program(*thread, []() -> std::unique_ptr<orvella::platform::Desktop> {
        auto desktop = orvella::platform::win32::Win32Desktop::create();
        if (!desktop)
            return nullptr;  // the commands then answer that the desktop layer is unavailable
        return std::move(desktop.value());
    });
}

// The Linux process entry: takes no arguments and hands the main thread to the host for good.
#include "app/startup.h"
#include "platform/x11/x11_desktop.h"

int main()
{
    auto thread = orvella::app::make_posix_worker_thread();
    orvella::app::run_program(*thread, [] { return orvella::platform::make_x11_desktop(); });
}

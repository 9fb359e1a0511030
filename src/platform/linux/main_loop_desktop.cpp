// What every Linux desktop layer does the same way.
#include "platform/linux/main_loop_desktop.h"

#include <glib.h>

#include "platform/linux/default_handler.h"

namespace orvella::platform::linux_desktop {

bool MainLoopDesktop::open_url(std::string_view utf8_url) { return open_with_default_handler(m_display, utf8_url); }

void MainLoopDesktop::sleep(std::chrono::milliseconds duration)
{
    if (duration.count() > 0)
        g_usleep(static_cast<gulong>(duration.count()) * 1000);
}

void MainLoopDesktop::run_after(std::chrono::milliseconds delay, std::function<void()> task)
{
    m_tasks.run_after(delay, std::move(task));
}

}  // namespace orvella::platform::linux_desktop

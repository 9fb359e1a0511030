// What every Linux desktop layer does the same way: the default handler for addresses, blocking
// sleeps, and delayed tasks on the GLib main loop.
#pragma once

//  Threading and lifetime as the Desktop's (platform/desktop.h): the GTK main thread. A layer
//  whose destructor runs the main loop (storing the clipboard does) drops the tasks first, with
//  m_tasks.drop_all(), so that none runs late.

#include <gdk/gdk.h>

#include "platform/desktop.h"
#include "platform/linux/main_loop_tasks.h"

namespace orvella::platform::linux_desktop {

class MainLoopDesktop : public Desktop {
public:
    bool open_url(std::string_view utf8_url) override;
    void sleep(std::chrono::milliseconds duration) override;
    void run_after(std::chrono::milliseconds delay, std::function<void()> task) override;

protected:
    explicit MainLoopDesktop(GdkDisplay* display) : m_display(display) {}

    GdkDisplay* const m_display;
    MainLoopTasks m_tasks;
};

}  // namespace orvella::platform::linux_desktop

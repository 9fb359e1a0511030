// Delayed tasks on the GLib main loop, for the Linux desktop layers' run_after(), and bounded
// waits that run a main context until something has happened.
#pragma once

//  Threading: construct, call and destroy on the thread that runs the default main context.
//  Lifetime: destroying the object drops every task that has not run yet; none runs late.

#include <chrono>
#include <functional>
#include <set>

#include <glib.h>

namespace orvella::platform::linux_desktop {

class MainLoopTasks {
public:
    MainLoopTasks() = default;
    MainLoopTasks(const MainLoopTasks&) = delete;
    MainLoopTasks& operator=(const MainLoopTasks&) = delete;
    ~MainLoopTasks();

    // Runs the task once, about `delay` from now, from a main-loop timer.
    void run_after(std::chrono::milliseconds delay, std::function<void()> task);
    // Drops every task that has not run yet.
    void drop_all();

private:
    struct Task;
    static int run_task(void* task) noexcept;
    static void forget_task(void* task) noexcept;
    std::set<Task*> m_tasks;
};

// Runs `context` (null: the default one) until `done` or the bound has passed, sleeping in the
// context's poll rather than spinning. True when `done` came first.
bool iterate_until(GMainContext* context, const std::function<bool()>& done, std::chrono::milliseconds bound);

}  // namespace orvella::platform::linux_desktop

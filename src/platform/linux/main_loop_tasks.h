// Delayed tasks on the GLib main loop, for the Linux desktop layers' run_after().
#pragma once

//  Threading: construct, call and destroy on the thread that runs the default main context.
//  Lifetime: destroying the object drops every task that has not run yet; none runs late.

#include <chrono>
#include <functional>
#include <set>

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

}  // namespace orvella::platform::linux_desktop

// Delayed tasks on the GLib main loop.
#include "platform/linux/main_loop_tasks.h"

#include <glib.h>

#include <utility>
#include <vector>

namespace orvella::platform::linux_desktop {

struct MainLoopTasks::Task {
    MainLoopTasks* owner;
    guint source = 0;
    std::function<void()> run;
};

MainLoopTasks::~MainLoopTasks() { drop_all(); }

void MainLoopTasks::drop_all()
{
    // g_source_remove() calls forget_task, which edits the set: take the ids first.
    std::vector<guint> sources;
    for (Task* task : m_tasks)
        sources.push_back(task->source);
    for (guint source : sources)
        g_source_remove(source);
}

void MainLoopTasks::run_after(std::chrono::milliseconds delay, std::function<void()> task)
{
    auto* entry = new Task{this, 0, std::move(task)};
    const guint interval = delay.count() > 0 ? static_cast<guint>(delay.count()) : 0;
    entry->source = g_timeout_add_full(G_PRIORITY_DEFAULT, interval, reinterpret_cast<GSourceFunc>(&run_task), entry,
                                       &forget_task);
    m_tasks.insert(entry);
}

int MainLoopTasks::run_task(void* task) noexcept
{
    try {
        static_cast<Task*>(task)->run();
    } catch (...) {
    }
    return G_SOURCE_REMOVE;
}

void MainLoopTasks::forget_task(void* task) noexcept
{
    auto* entry = static_cast<Task*>(task);
    entry->owner->m_tasks.erase(entry);
    delete entry;
}

bool iterate_until(GMainContext* context, const std::function<bool()>& done, std::chrono::milliseconds bound)
{
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        // A timer of our own ends the iteration at the deadline when nothing else wakes it.
        GSource* timer = g_timeout_source_new(static_cast<guint>(left.count()) + 1);
        g_source_set_callback(timer, [](gpointer) noexcept -> gboolean { return G_SOURCE_REMOVE; }, nullptr, nullptr);
        g_source_attach(timer, context);
        g_main_context_iteration(context, TRUE);
        g_source_destroy(timer);
        g_source_unref(timer);
    }
    return true;
}

}  // namespace orvella::platform::linux_desktop

// Work for the main thread from any thread, in the order it was posted.
#include "shell/window_parts.h"

namespace kestrilo::shell {

void MainLoopQueue::post(std::function<void()> work) {
    std::lock_guard guard(lock_);
    work_.push_back(std::move(work));
    if (scheduled_) return;
    scheduled_ = true;
    // Default priority, above redrawing: a reply must not wait behind a busy page.
    g_idle_add_full(G_PRIORITY_DEFAULT, reinterpret_cast<GSourceFunc>(&MainLoopQueue::drain), this,
                    nullptr);
}

int MainLoopQueue::drain(void* self) {
    auto& queue = *static_cast<MainLoopQueue*>(self);
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard guard(queue.lock_);
        batch.swap(queue.work_);
        // Work posted while this batch runs schedules the next drain; it lands
        // behind the batch, so the order holds.
        queue.scheduled_ = false;
    }
    for (auto& work : batch) work();
    return G_SOURCE_REMOVE;
}

}  // namespace kestrilo::shell

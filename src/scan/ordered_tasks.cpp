// Ordered tasks on a few threads with a window and a stop path (see
// ordered_tasks.h). Every wait is on one condition variable that is told of
// every task made, every task taken and the stop, so no thread can sleep
// through the end of the run.
#include "scan/internal/ordered_tasks.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace kestrilo::scan {
namespace {

// Past this many threads the tasks' writes to fresh memory contend more
// than they gain.
constexpr unsigned kMaxTaskThreads = 8;

// The text of the exception being handled.
std::string current_exception_text() {
    try {
        throw;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown exception";
    }
}

class TaskRun {
public:
    TaskRun(const TaskPlan& plan, const std::function<void(std::size_t, unsigned)>& make)
        : make_(make), done_(plan.count, false),
          window_(plan.window == 0 ? plan.count : plan.window) {}

    // A helper: makes tasks as the window lets it, until none is left to
    // claim or the run stops.
    void work(unsigned thread) {
        for (;;) {
            std::size_t k = 0;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return stop_ || next_ >= done_.size() || claimable(); });
                if (stop_ || next_ >= done_.size()) return;
                k = next_++;
            }
            if (!finish(k, thread)) return;
        }
    }

    // Takes the tasks in order on the calling thread, making claimable ones
    // itself, when it may, while the next one it needs is still being made.
    std::expected<std::size_t, std::string> take_in_order(
        const std::function<TakeNext(std::size_t)>& take, bool caller_makes) {
        std::size_t taken = 0;
        for (std::size_t k = 0; k < done_.size(); ++k) {
            {
                std::unique_lock lock(mutex_);
                while (!done_[k] && !stop_) {
                    if (caller_makes && claimable()) {
                        const std::size_t mine = next_++;
                        lock.unlock();
                        finish(mine, 0);
                        lock.lock();
                    } else {
                        changed_.wait(lock);
                    }
                }
                if (stop_) break;
            }
            TakeNext next = TakeNext::Go;
            try {
                next = take(k);
            } catch (...) {
                fail(current_exception_text());
                break;
            }
            taken = k + 1;
            {
                std::lock_guard lock(mutex_);
                taken_ = taken;
                if (next == TakeNext::Stop) stop_ = true;
            }
            changed_.notify_all();  // room for one more task, or the stop
            if (next == TakeNext::Stop) break;
        }
        stop();
        std::lock_guard lock(mutex_);
        if (error_) return std::unexpected(*error_);
        return taken;
    }

    // Tells every helper to end once its current task is made.
    void stop() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
    }

private:
    bool claimable() const { return next_ < done_.size() && next_ < taken_ + window_; }

    // Makes task k; false when it threw, which stops the run.
    bool finish(std::size_t k, unsigned thread) {
        try {
            make_(k, thread);
        } catch (...) {
            fail(current_exception_text());
            return false;
        }
        {
            std::lock_guard lock(mutex_);
            done_[k] = true;
        }
        changed_.notify_all();
        return true;
    }

    void fail(std::string text) {
        {
            std::lock_guard lock(mutex_);
            if (!error_) error_ = std::move(text);
            stop_ = true;
        }
        changed_.notify_all();
    }

    const std::function<void(std::size_t, unsigned)>& make_;
    std::mutex mutex_;
    std::condition_variable changed_;  // a task was made or taken, or the run stops
    std::vector<bool> done_;
    std::size_t window_;
    std::size_t next_ = 0;   // the next task nobody has claimed
    std::size_t taken_ = 0;  // tasks taken so far
    bool stop_ = false;
    std::optional<std::string> error_;  // the first exception's text
};

}  // namespace

unsigned task_threads() {
    return std::clamp(std::thread::hardware_concurrency(), 1u, kMaxTaskThreads);
}

std::expected<std::size_t, std::string> run_tasks_in_order(
    const TaskPlan& plan, const std::function<void(std::size_t, unsigned)>& make,
    const std::function<TakeNext(std::size_t)>& take) {
    TaskRun run(plan, make);
    std::vector<std::jthread> helpers;
    const std::size_t wanted =
        plan.count <= 1 ? 0 : std::min<std::size_t>(plan.helpers, plan.count);
    for (std::size_t i = 0; i < wanted; ++i) {
        try {
            helpers.emplace_back([&run, i] { run.work(static_cast<unsigned>(i + 1)); });
        } catch (...) {
            break;  // fewer helpers, or none: the calling thread makes the rest
        }
    }
    // Helpers are joined (when `helpers` goes) after the run has stopped.
    return run.take_in_order(take, plan.caller_makes || helpers.empty());
}

}  // namespace kestrilo::scan

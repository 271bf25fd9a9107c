#include "scan/ordered_tasks.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

namespace kestrilo::scan {
namespace {

// Past this many threads the tasks' writes to fresh memory contend more
// than they gain.
constexpr unsigned kMaxTaskThreads = 8;

class TaskRun {
public:
    TaskRun(std::size_t count, std::size_t window, const std::function<void(std::size_t)>& make)
        : make_(make), done_(count, false), window_(window == 0 ? count : window) {}

    // Makes tasks as the window lets it, until none is left to claim.
    void work() {
        for (;;) {
            std::size_t k = 0;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return next_ >= done_.size() || claimable(); });
                if (next_ >= done_.size()) return;
                k = next_++;
            }
            finish(k);
        }
    }

    // Takes the tasks in order on the calling thread, making claimable ones
    // itself while the next one it needs is still being made elsewhere.
    void take_in_order(const std::function<void(std::size_t)>& take) {
        for (std::size_t k = 0; k < done_.size(); ++k) {
            {
                std::unique_lock lock(mutex_);
                while (!done_[k]) {
                    if (claimable()) {
                        const std::size_t mine = next_++;
                        lock.unlock();
                        finish(mine);
                        lock.lock();
                    } else {
                        changed_.wait(lock);
                    }
                }
            }
            take(k);
            {
                std::lock_guard lock(mutex_);
                taken_ = k + 1;
            }
            changed_.notify_all();  // room for one more task
        }
    }

private:
    bool claimable() const { return next_ < done_.size() && next_ < taken_ + window_; }

    void finish(std::size_t k) {
        make_(k);
        {
            std::lock_guard lock(mutex_);
            done_[k] = true;
        }
        changed_.notify_all();
    }

    const std::function<void(std::size_t)>& make_;
    std::mutex mutex_;
    std::condition_variable changed_;  // a task was made or taken
    std::vector<bool> done_;
    std::size_t window_;
    std::size_t next_ = 0;   // the next task nobody has claimed
    std::size_t taken_ = 0;  // tasks taken so far
};

}  // namespace

unsigned task_threads() {
    return std::clamp(std::thread::hardware_concurrency(), 1u, kMaxTaskThreads);
}

void run_tasks_in_order(std::size_t count, unsigned threads,
                        const std::function<void(std::size_t)>& make,
                        const std::function<void(std::size_t)>& take, std::size_t window) {
    if (threads <= 1 || count <= 1) {
        for (std::size_t k = 0; k < count; ++k) {
            make(k);
            take(k);
        }
        return;
    }
    TaskRun run(count, window, make);
    std::vector<std::jthread> helpers;
    const std::size_t wanted = std::min<std::size_t>(threads - 1, count - 1);
    for (std::size_t i = 0; i < wanted; ++i) {
        try {
            helpers.emplace_back([&run] { run.work(); });
        } catch (const std::system_error&) {
            break;  // fewer helpers, or none: the calling thread makes the rest
        }
    }
    run.take_in_order(take);
}

}  // namespace kestrilo::scan

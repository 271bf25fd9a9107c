#include "scan/pieces.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

namespace kestrilo::scan {
namespace {

// Past this many threads the pieces' writes to fresh memory contend more
// than they gain.
constexpr unsigned kMaxPieceThreads = 8;

class PieceRun {
public:
    PieceRun(std::size_t count, std::size_t window, const std::function<void(std::size_t)>& make)
        : make_(make), done_(count, false), window_(window == 0 ? count : window) {}

    // Makes pieces as the window lets it, until none is left to claim.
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

    // Takes the pieces in order on the calling thread, making claimable ones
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
            changed_.notify_all();  // room for one more piece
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
    std::condition_variable changed_;  // a piece was made or taken
    std::vector<bool> done_;
    std::size_t window_;
    std::size_t next_ = 0;   // the next piece nobody has claimed
    std::size_t taken_ = 0;  // pieces taken so far
};

}  // namespace

unsigned piece_threads() {
    return std::clamp(std::thread::hardware_concurrency(), 1u, kMaxPieceThreads);
}

void run_pieces_in_order(std::size_t count, unsigned threads,
                         const std::function<void(std::size_t)>& make,
                         const std::function<void(std::size_t)>& take, std::size_t window) {
    if (threads <= 1 || count <= 1) {
        for (std::size_t k = 0; k < count; ++k) {
            make(k);
            take(k);
        }
        return;
    }
    PieceRun run(count, window, make);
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

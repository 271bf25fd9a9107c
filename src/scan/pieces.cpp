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
    PieceRun(std::size_t count, const std::function<void(std::size_t)>& make)
        : make_(make), done_(count, false) {}

    // Makes unclaimed pieces until none is left.
    void work() {
        while (auto k = claim()) finish(*k);
    }

    // Takes the pieces in order on the calling thread, making unclaimed ones
    // itself while the next one it needs is still being made elsewhere.
    void take_in_order(const std::function<void(std::size_t)>& take) {
        for (std::size_t k = 0; k < done_.size(); ++k) {
            for (;;) {
                std::unique_lock lock(mutex_);
                if (done_[k]) break;
                if (next_ < done_.size()) {
                    const std::size_t mine = next_++;
                    lock.unlock();
                    finish(mine);
                    continue;
                }
                made_.wait(lock, [&] { return done_[k]; });
                break;
            }
            take(k);
        }
    }

private:
    std::optional<std::size_t> claim() {
        std::lock_guard lock(mutex_);
        if (next_ >= done_.size()) return std::nullopt;
        return next_++;
    }

    void finish(std::size_t k) {
        make_(k);
        {
            std::lock_guard lock(mutex_);
            done_[k] = true;
        }
        made_.notify_all();
    }

    const std::function<void(std::size_t)>& make_;
    std::mutex mutex_;
    std::condition_variable made_;
    std::vector<bool> done_;
    std::size_t next_ = 0;  // the next piece nobody has claimed
};

}  // namespace

unsigned piece_threads() {
    return std::clamp(std::thread::hardware_concurrency(), 1u, kMaxPieceThreads);
}

void run_pieces_in_order(std::size_t count, unsigned threads,
                         const std::function<void(std::size_t)>& make,
                         const std::function<void(std::size_t)>& take) {
    if (threads <= 1 || count <= 1) {
        for (std::size_t k = 0; k < count; ++k) {
            make(k);
            take(k);
        }
        return;
    }
    PieceRun run(count, make);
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

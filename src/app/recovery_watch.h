// The recoveries under way, and the stop that the process's exit asks of them.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace kestrilo::app {

class RecoveryWatch {
public:
    const std::atomic<bool>& stop() const { return stop_; }
    // Sets the stop and waits until no recovery runs, at most `bound`; true
    // when none runs.
    bool stop_and_wait(std::chrono::milliseconds bound);

    // Counts one recovery as running for as long as it lives.
    class Running {
    public:
        explicit Running(RecoveryWatch& watch);
        Running(const Running&) = delete;
        Running& operator=(const Running&) = delete;
        ~Running();

    private:
        RecoveryWatch& watch_;
    };

private:
    std::atomic<bool> stop_{false};
    std::mutex lock_;
    std::condition_variable ended_;
    std::size_t running_ = 0;
};

}  // namespace kestrilo::app

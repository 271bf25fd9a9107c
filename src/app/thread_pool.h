// The pool of threads for blocking work (scans, previews, recoveries).
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

namespace kestrilo::app {

// Up to a fixed number of threads, started when work arrives and none is idle,
// ended after a while without work. The threads are detached and hold only the
// pool's own state: nothing ever joins them, so neither the back end's end nor
// the process's exit waits for a scan. Closing the pool drops the work still
// queued (its destructors run, which answers their calls) and lets idle threads
// end; work that runs goes on to its end.
class ThreadPool {
public:
    explicit ThreadPool(std::size_t max_threads);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // Queues the work; false when the pool is closed, or when no thread runs
    // and none could be started: the work is then dropped unrun.
    bool submit(std::function<void()> work);
    void close();

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace kestrilo::app

// The pool of threads for blocking work. The threads are detached: the
// window's close ends the process at once even while a scan runs, and nothing
// waits for them.
#include "app/thread_pool.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace kestrilo::app {

struct ThreadPool::State {
    std::mutex lock;
    std::condition_variable work_ready;
    std::deque<std::function<void()>> queue;
    std::size_t max_threads = 0;
    std::size_t threads = 0;
    std::size_t idle = 0;
    bool closed = false;
};

namespace {

// An idle thread ends after this long without work.
constexpr auto kIdleEnd = std::chrono::seconds(10);

void worker(std::shared_ptr<ThreadPool::State> state) {
    std::unique_lock hold(state->lock);
    while (true) {
        ++state->idle;
        const bool woken = state->work_ready.wait_for(
            hold, kIdleEnd, [&] { return state->closed || !state->queue.empty(); });
        --state->idle;
        if (state->closed || !woken) break;
        std::function<void()> work = std::move(state->queue.front());
        state->queue.pop_front();
        hold.unlock();
        // The work catches its own failures; this guard keeps the thread
        // alive should a destructor throw anyway.
        try {
            work();
            work = nullptr;
        } catch (...) {
        }
        hold.lock();
    }
    --state->threads;
}

}  // namespace

ThreadPool::ThreadPool(std::size_t max_threads) : state_(std::make_shared<State>()) {
    state_->max_threads = max_threads;
}

ThreadPool::~ThreadPool() { close(); }

bool ThreadPool::submit(std::function<void()> work) {
    std::unique_lock hold(state_->lock);
    if (state_->closed) return false;
    state_->queue.push_back(std::move(work));
    if (state_->idle >= state_->queue.size()) {
        state_->work_ready.notify_one();
        return true;
    }
    if (state_->threads < state_->max_threads) {
        try {
            std::thread(worker, state_).detach();
            ++state_->threads;
            return true;
        } catch (const std::system_error&) {
            // No new thread: a running one takes the work when it is free.
        }
    }
    if (state_->threads > 0) return true;
    // Nobody will ever run it: handed back to the caller's destructor order.
    std::function<void()> refused = std::move(state_->queue.back());
    state_->queue.pop_back();
    hold.unlock();
    return false;
}

void ThreadPool::close() {
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard hold(state_->lock);
        state_->closed = true;
        dropped.swap(state_->queue);
    }
    state_->work_ready.notify_all();
    // Dropped outside the lock: their destructors answer their calls.
    dropped.clear();
}

}  // namespace kestrilo::app

// The pool for blocking work and the wrapper that runs one command's work on
// it. The threads are detached: the window's close ends the process at once
// even while a scan runs, and nothing waits for them. A task answers its call
// in every case: with the work's outcome, with "task {} panicked…" when the
// work throws, with "task {} was cancelled" when the pool drops it unrun.
#include <chrono>
#include <exception>
#include <system_error>
#include <thread>
#include <utility>

#include "app/backend.h"
#include "app/messages.h"
#include "text/text.h"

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

bool ThreadPool::submit(std::uint64_t, std::function<void()> work) {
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

namespace {

// One call's work with its reply. Destroyed without having run, it answers
// that the task was cancelled.
class BlockingTask {
public:
    BlockingTask(std::uint64_t number, ReplyHandle reply, std::function<Outcome()> body)
        : number_(number), reply_(std::move(reply)), body_(std::move(body)) {}
    BlockingTask(const BlockingTask&) = delete;
    BlockingTask& operator=(const BlockingTask&) = delete;

    ~BlockingTask() {
        if (!reply_.answered())
            reply_.reject(text::fill_slots(messages::kTaskCancelled, {number_text()}));
    }

    void run() {
        std::optional<Outcome> outcome;
        std::string failure;
        try {
            outcome = body_();
        } catch (const std::exception& error) {
            failure = text::fill_slots(messages::kTaskPanickedWithMessage,
                                       {number_text(), text::quoted_literal(error.what())});
        } catch (...) {
            failure = text::fill_slots(messages::kTaskPanicked, {number_text()});
        }
        body_ = nullptr;  // what the work holds goes before the reply
        if (!outcome) {
            reply_.reject(std::move(failure));
        } else if (*outcome) {
            reply_.resolve(std::move(**outcome));
        } else {
            reply_.reject(std::move(outcome->error()));
        }
    }

    std::string number_text() const { return std::to_string(number_); }
    ReplyHandle& reply() { return reply_; }

private:
    std::uint64_t number_;
    ReplyHandle reply_;
    std::function<Outcome()> body_;
};

}  // namespace

void run_blocking(SharedState& shared, ThreadPool& pool, ReplyHandle& reply,
                  std::function<Outcome()> body) {
    const std::uint64_t number = shared.next_task.fetch_add(1, std::memory_order_relaxed);
    auto task = std::make_shared<BlockingTask>(number, std::move(reply), std::move(body));
    if (!pool.submit(number, [task] { task->run(); })) {
        // The pool let go of the work unrun; the last reference is here.
        task->reply().reject(text::fill_slots(messages::kTaskNotStarted, {task->number_text()}));
    }
}

}  // namespace kestrilo::app

// A call's blocking work with its reply. A task answers its call in every
// case: with the work's outcome, with "task {} panicked…" when the work
// throws, with "task {} was cancelled" when the pool drops it unrun, and with
// the not-started text when the pool refuses it. Each task has a number of
// its own, which those texts name.
#include "app/blocking_task.h"

#include <exception>
#include <memory>
#include <optional>
#include <utility>

#include "app/messages.h"
#include "app/shared_state.h"
#include "text/text.h"

namespace kestrilo::app {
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
    if (!pool.submit([task] { task->run(); })) {
        // The pool let go of the work unrun; the last reference is here.
        task->reply().reject(text::fill_slots(messages::kTaskNotStarted, {task->number_text()}));
    }
}

}  // namespace kestrilo::app

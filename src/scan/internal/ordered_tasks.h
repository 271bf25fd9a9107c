// Work cut into numbered tasks and run on a few threads, handed over in
// order: the walk's batches (read and parsed ahead of the walk) and a long
// list's rows and their text. One helper for both, with one stop path: a
// task or a taker that throws stops every thread and comes back as an error.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <string>

namespace kestrilo::scan {

// Threads worth starting for work that is spread evenly over the cores.
unsigned task_threads();

struct TaskPlan {
    std::size_t count = 0;
    unsigned helpers = 0;      // threads started besides the calling one
    bool caller_makes = true;  // the calling thread makes tasks while it waits
                               // for the next one (always, without helpers)
    std::size_t window = 0;    // make(k) starts only once take(k - window) has
                               // returned, so that a task can reuse the storage
                               // of task k - window; 0 is no bound
};

// After a task is taken: go on with the next one, or take no more.
enum class TakeNext { Go, Stop };

// Runs make(k, thread) for every k in [0, count) on the plan's threads and
// take(k) on the calling thread in order of k, each as soon as make(k) is
// done. `thread` is 0 on the calling thread and 1 to helpers on the others,
// for storage of a thread's own. Without helpers (or when none can be
// started) everything runs on the calling thread: make(0), take(0), make(1)...
//
// A take that answers Stop ends the run: no later task is taken, and the
// tasks already made or being made are dropped. A make or a take that throws
// ends the run the same way, and its exception's text is returned; every
// helper has finished before the call returns. Otherwise the number of tasks
// taken is returned.
std::expected<std::size_t, std::string> run_tasks_in_order(
    const TaskPlan& plan, const std::function<void(std::size_t, unsigned)>& make,
    const std::function<TakeNext(std::size_t)>& take);

}  // namespace kestrilo::scan

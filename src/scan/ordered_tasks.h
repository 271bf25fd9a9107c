// Work cut into numbered tasks and run on a few threads, for the scanner's
// own use: building a scan's rows and writing their text.
#pragma once

#include <cstddef>
#include <functional>

namespace kestrilo::scan {

// Threads worth starting for work that is spread evenly over the cores.
unsigned task_threads();

// Runs make(k) for every k in [0, count), on up to `threads` threads, the
// calling one among them, and take(k) on the calling thread in order of k,
// each as soon as make(k) is done. make(k) starts only once take(k - window)
// has returned, so that a task can reuse the storage of task k - window;
// a window of 0 is no bound. With one thread, or when no thread can be
// started, everything runs on the calling thread: make(0), take(0), make(1), ...
void run_tasks_in_order(std::size_t count, unsigned threads,
                        const std::function<void(std::size_t)>& make,
                        const std::function<void(std::size_t)>& take, std::size_t window = 0);

}  // namespace kestrilo::scan

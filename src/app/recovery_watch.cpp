// A count of the recoveries that run, under a lock, with a signal at each
// end; the stop is a flag that the recoveries read at each piece of data.
#include "app/recovery_watch.h"

namespace kestrilo::app {

RecoveryWatch::Running::Running(RecoveryWatch& watch) : watch_(watch) {
    std::lock_guard hold(watch_.lock_);
    ++watch_.running_;
}

RecoveryWatch::Running::~Running() {
    {
        std::lock_guard hold(watch_.lock_);
        --watch_.running_;
    }
    watch_.ended_.notify_all();
}

bool RecoveryWatch::stop_and_wait(std::chrono::milliseconds bound) {
    stop_.store(true);
    std::unique_lock hold(lock_);
    return ended_.wait_for(hold, bound, [this] { return running_ == 0; });
}

}  // namespace kestrilo::app

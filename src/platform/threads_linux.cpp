// A thread with a chosen stack size, and the process's immediate end.
#include "platform/platform.h"

#include <pthread.h>
#include <unistd.h>

#include <cstdio>

namespace kestrilo::platform {
namespace {

// The argument points at the caller's std::function, which stays alive because the caller joins
// the thread before it returns.
void* run_work(void* work) {
    (*static_cast<const std::function<void()>*>(work))();
    return nullptr;
}

}  // namespace

// Runs the work on a new thread and blocks until it ends. It returns false, with the work never
// run, if the attributes or the thread cannot be set up, for example when the stack size is too
// small.
bool run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& work) {
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) return false;
    pthread_t thread;
    const bool started = pthread_attr_setstacksize(&attributes, stack_bytes) == 0 &&
                         pthread_create(&thread, &attributes, run_work,
                                        const_cast<std::function<void()>*>(&work)) == 0;
    pthread_attr_destroy(&attributes);
    if (!started) return false;
    pthread_join(thread, nullptr);
    return true;
}

void exit_now(int status) {
    std::fflush(stdout);
    std::fflush(stderr);
    // _exit runs no atexit handlers and flushes no stdio buffers, hence the flushes above.
    _exit(status);
}

}  // namespace kestrilo::platform

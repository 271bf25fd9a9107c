// A thread with a chosen stack size, and the process's immediate end, on
// Windows.
#include "platform/win32_handle.h"

#include <cstdio>

namespace kestrilo::platform {
namespace {

DWORD WINAPI run_work(void* work) {
    (*static_cast<const std::function<void()>*>(work))();
    return 0;
}

}  // namespace

bool run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& work) {
    // The size is the stack's reservation, as a pthread's stack size is.
    win32::UniqueHandle thread(CreateThread(nullptr, stack_bytes, run_work,
                                            const_cast<std::function<void()>*>(&work),
                                            STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr));
    if (!thread.valid()) return false;
    WaitForSingleObject(thread.get(), INFINITE);
    return true;
}

void exit_now(int status) {
    std::fflush(stdout);
    std::fflush(stderr);
    // Not ExitProcess: that would run the libraries' detach code while other
    // threads may hold their locks.
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
    ExitProcess(static_cast<UINT>(status));
}

}  // namespace kestrilo::platform

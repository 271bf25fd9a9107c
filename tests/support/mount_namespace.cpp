/*
 * Checks for root, moves the process into a new mount namespace with unshare, and then marks every
 * mount under / as recursively private, so mounts made later do not propagate back to the machine.
 */
#include "support/mount_namespace.h"

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kestrilo::testing {

std::optional<std::string> private_mount_namespace() {
    // The lambda runs once, as a static initializer, and every later call returns the same cached
    // outcome, including a failure reason, so unshare is never retried.
    static const std::optional<std::string> outcome = []() -> std::optional<std::string> {
        if (::geteuid() != 0) return "needs root for loop devices and mounts";
        if (::unshare(CLONE_NEWNS) != 0)
            return std::string("cannot make a private mount namespace: ") + std::strerror(errno);
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return std::string("cannot make the mounts private: ") + std::strerror(errno);
        return std::nullopt;
    }();
    return outcome;
}

}  // namespace kestrilo::testing

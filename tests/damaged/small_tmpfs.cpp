/*
 * Mounts a size-capped tmpfs on a temporary directory inside a mount namespace private to the
 * process, so tests can fill a small disk without touching the host's mounts; when the namespace
 * or the mount fails, the reason is kept in why_not_ and nothing is mounted.
 */
#include "damaged/small_tmpfs.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <cstring>

namespace kestrilo::testing {
namespace {

// Once per process: a mount namespace of its own, every mount in it private,
// so that nothing mounted here reaches the machine's namespace.
std::optional<std::string> private_mount_namespace() {
    // The static lambda runs once; its outcome, a message or nullopt, is returned to every later
    // caller without a retry.
    static const std::optional<std::string> failure = []() -> std::optional<std::string> {
        if (::unshare(CLONE_NEWNS) != 0)
            return std::string("no private mount namespace: ") + std::strerror(errno);
        // Marks every mount private recursively, so the tmpfs mounted later does not propagate
        // outside this namespace.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return std::string("mounts cannot be made private: ") + std::strerror(errno);
        return std::nullopt;
    }();
    return failure;
}

struct statvfs stats_of(const std::filesystem::path& path) {
    struct statvfs stats {};
    if (::statvfs(path.c_str(), &stats) != 0) throw std::runtime_error("statvfs failed");
    return stats;
}

}  // namespace

SmallTmpfs::SmallTmpfs(std::uint64_t bytes) {
    if (auto failure = private_mount_namespace()) {
        why_not_ = *failure;
        return;
    }
    // For 64 MiB this gives "size=67108864,mode=0700".
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
    if (::mount("tmpfs", dir_.path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
        why_not_ = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
        return;
    }
    mounted_ = true;
}

SmallTmpfs::~SmallTmpfs() {
    // A lazy detach, so the unmount goes ahead even while files under it are still open.
    if (mounted_) ::umount2(dir_.path().c_str(), MNT_DETACH);
}

std::uint64_t SmallTmpfs::used_bytes() const {
    const struct statvfs stats = stats_of(path());
    return (stats.f_blocks - stats.f_bfree) * stats.f_frsize;
}

std::uint64_t SmallTmpfs::free_bytes() const {
    const struct statvfs stats = stats_of(path());
    // f_bavail counts the blocks available to unprivileged callers, which may be fewer than
    // f_bfree.
    return stats.f_bavail * stats.f_frsize;
}

}  // namespace kestrilo::testing

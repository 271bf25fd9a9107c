/*
 * Mounts a size-capped tmpfs over a TempDir after moving the process into a private mount
 * namespace, and reports its usage through statvfs. The constructor either sets mounted_ or
 * records why_not_. The destructor detaches only what it mounted. The byte queries read whatever
 * filesystem is at path(), which is the folder's own disk when the mount failed.
 */
#include "support/small_tmpfs.h"

#include "support/mount_namespace.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <cstring>

namespace kestrilo::testing {
namespace {

struct statvfs stats_of(const std::filesystem::path& path) {
    struct statvfs stats {};
    if (::statvfs(path.c_str(), &stats) != 0) throw std::runtime_error("statvfs failed");
    return stats;
}

}  // namespace

SmallTmpfs::SmallTmpfs(std::uint64_t bytes) {
    // A failure from private_mount_namespace is kept as the reason and nothing is mounted, so the
    // folder stays a plain directory.
    if (auto failure = private_mount_namespace()) {
        why_not_ = *failure;
        return;
    }
    // For bytes = 1048576 the options read "size=1048576,mode=0700": the filesystem is capped at
    // that size and its root is open only to its owner.
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
    if (::mount("tmpfs", dir_.path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
        why_not_ = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
        return;
    }
    mounted_ = true;
}

SmallTmpfs::~SmallTmpfs() {
    // MNT_DETACH unmounts lazily, so a child still holding a file open there does not make the
    // unmount fail.
    if (mounted_) ::umount2(dir_.path().c_str(), MNT_DETACH);
}

std::uint64_t SmallTmpfs::used_bytes() const {
    const struct statvfs stats = stats_of(path());
    // Counts every block not free, reserved ones included, in fragment-size units: f_blocks 256,
    // f_bfree 200 and f_frsize 4096 give 56 * 4096 = 229376 bytes.
    return (stats.f_blocks - stats.f_bfree) * stats.f_frsize;
}

std::uint64_t SmallTmpfs::free_bytes() const {
    const struct statvfs stats = stats_of(path());
    // Uses f_bavail, the blocks an unprivileged writer may still take, so used_bytes plus
    // free_bytes can fall short of the total when blocks are reserved.
    return stats.f_bavail * stats.f_frsize;
}

}  // namespace kestrilo::testing

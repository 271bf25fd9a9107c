// The Linux forms of the platform's identities: device numbers and inodes as
// fstat gives them, and the kernel's views (sysfs, mountinfo, /proc) that tell
// which file systems a source backs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestrilo::platform {

// A device number as major:minor.
struct DeviceId {
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    bool operator==(const DeviceId&) const = default;
};

// What a recovery reads, as the open handle tells (fstat): a block device by
// its own number; any other file by the device of its file system and its
// inode there.
struct SourceIdentity {
    DeviceId device;
    bool block_device = false;
    std::uint64_t inode = 0;  // meaningful when not a block device
    bool operator==(const SourceIdentity&) const = default;
};

// The file system a folder is on, by the device number of fstat's st_dev.
struct FolderIdentity {
    DeviceId device;
    bool operator==(const FolderIdentity&) const = default;
};

// Where the kernel's views of devices and mounts are read; tests point these
// at fake trees.
inline constexpr const char* SYSFS_ROOT = "/sys";

struct SystemRoots {
    std::string sysfs = SYSFS_ROOT;
    std::string mountinfo = "/proc/self/mountinfo";
    std::string proc = "/proc";  // the processes, for the servers of FUSE mounts
};

// The device of the file system that holds `path`, or that would hold it once
// created: that of its nearest existing ancestor, symbolic links resolved.
std::optional<DeviceId> folder_device(const std::string& path);

// The whole disks a block device lives on, as sysfs under `sysfs_root` tells:
// /dev/block/MAJ:MIN resolves to the device's folder; a device stacked on
// others (device mapper, RAID) lists them under "slaves" and lives on their
// disks; a partition's folder holds a "partition" file and its parent's "dev"
// names the disk; any other device is its own disk. Sorted by number; empty
// when sysfs does not know the device.
std::vector<DeviceId> disks_of(DeviceId device, const std::string& sysfs_root = SystemRoots{}.sysfs);

// True when writing into the file system on `device` could change the source:
// it is the source's own file system or device; for a block-device source, it
// lies on the same disk or is stacked on it; or it is built on the source
// through a loop device (sysfs loop/backing_file names the source image, or a
// file or device that is itself on the source) or a mount (FUSE and the like)
// whose source is the image or such a device. A FUSE mount also counts when
// a process that serves FUSE holds the source open: the mount table keeps the
// image's path as it was at mount time, so an image renamed after mounting is
// known only by its server.
bool device_backed_by_source(DeviceId device, const SourceIdentity& source,
                             const SystemRoots& roots = {});

}  // namespace kestrilo::platform

// The parts of the system that only Linux has: the window program beside the
// command-line program, and the block devices, udev database and mount table
// that the volume list reads.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace kestrilo::platform {

// Runs the program `name` that lies in the folder of the running executable
// (its links resolved) in this process's place, with `args` as its whole
// argument list and the same environment. Returns only when that fails.
IoError run_program_beside_self(const std::string& name, const std::vector<std::string>& args);

// ---------------------------------------------------------------------------
// Block devices that hold NTFS

// A file system's type and label as the udev database or a probe gives them.
struct FsIdentity {
    std::string type;   // "ntfs"
    std::string label;  // raw bytes, possibly not UTF-8
};

// The real readers, the defaults of VolumeSources.
std::optional<FsIdentity> udev_fs_identity(DeviceId device);
std::optional<FsIdentity> blkid_fs_identity(const std::string& device_path);
std::optional<std::uint64_t> statvfs_available_bytes(const std::string& folder);

// Where the volume list looks. The roots are files and folders of the running
// system by default; tests point them at fake trees and replace the readers.
struct VolumeSources {
    std::string sysfs_root = SYSFS_ROOT;
    std::string udev_root = "/run/udev";  // its "data" folder is the udev database
    std::string mountinfo = "/proc/self/mountinfo";
    std::string dev_root = "/dev";
    // From the udev database (libudev); nothing when udev does not know the device.
    std::function<std::optional<FsIdentity>(DeviceId device)> udev_identity = udev_fs_identity;
    // From the device's own superblock (libblkid), which needs read access.
    std::function<std::optional<FsIdentity>(const std::string& device_path)> probe_identity =
        blkid_fs_identity;
    // f_bavail × f_frsize of the file system mounted at the folder.
    std::function<std::optional<std::uint64_t>(const std::string& folder)> available_bytes =
        statvfs_available_bytes;
};

struct BlockVolume {
    std::string device_path;                // "/dev/sda2"
    std::optional<std::string> mount_point; // the first one, escapes decoded
    std::string label;                      // valid UTF-8
    std::uint64_t total_bytes = 0;
    std::uint64_t free_bytes = 0;           // 0 when unmounted
};

// Every disk, partition and loop device whose file system is NTFS, in natural
// order of device name (sda2 before sda10). The udev database answers when it
// exists; otherwise each device is probed. Never fails: what cannot be read is
// left out.
std::vector<BlockVolume> list_ntfs_volumes(const VolumeSources& sources);

// The mount table: one entry per line, in the table's order.
struct MountEntry {
    DeviceId device;          // the st_dev of the mounted file system
    std::string mount_point;  // escapes (\040 and the like) decoded
    std::string source;       // as mounted, escapes decoded
    std::string type;         // "ext4", "fuse.ntfs-3g", "overlay"
    std::string options;      // the file system's own options, escapes decoded
};
std::vector<MountEntry> parse_mountinfo(std::string_view text);

}  // namespace kestrilo::platform

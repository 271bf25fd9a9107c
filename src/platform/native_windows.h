// The Windows forms of the platform's identities: volumes by their volume GUID
// paths ("\\?\Volume{…}\"), files by the index that GetFileInformationByHandle
// gives within their volume, and the disks a volume lies on.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kestrilo::platform {

// A volume as the system names it: its volume GUID path, or, where the system
// gives none (a network share, a drive that is only a folder mapping), the
// root of its volume path (GetVolumePathNameW) upper-cased. UTF-8.
struct VolumeName {
    std::string path;
    bool operator==(const VolumeName&) const = default;
};

// The file system a folder is on: its volume, and the physical disks that
// volume lies on (IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS; empty when unknown).
struct FolderIdentity {
    VolumeName volume;
    std::vector<std::uint32_t> disks;
    bool operator==(const FolderIdentity&) const = default;
};

// What a recovery reads: a raw volume or disk ("\\.\X:", "\\.\PhysicalDriveN")
// by the volume and the disks it is, or a file by its volume and its index
// there.
struct SourceIdentity {
    VolumeName volume;             // the file's volume, or the raw volume itself
    std::vector<std::uint32_t> disks;  // a raw source's disks
    bool raw_device = false;
    std::uint64_t file_index = 0;  // meaningful when not a raw device
    bool operator==(const SourceIdentity&) const = default;
};

// Windows asks its own calls each time: there are no views of the system to
// point elsewhere.
struct SystemRoots {};

}  // namespace kestrilo::platform

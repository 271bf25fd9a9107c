// The machine's NTFS block devices.
#include "platform/system.h"

namespace kestrilo::platform {

std::optional<FsIdentity> udev_fs_identity(DeviceId) { return std::nullopt; }
std::optional<FsIdentity> blkid_fs_identity(const std::string&) { return std::nullopt; }
std::optional<std::uint64_t> statvfs_available_bytes(const std::string&) { return std::nullopt; }
std::vector<BlockVolume> list_ntfs_volumes(const VolumeSources&) { return {}; }
bool natural_less(std::string_view a, std::string_view b) { return a < b; }
std::vector<MountEntry> parse_mountinfo(std::string_view) { return {}; }

}  // namespace kestrilo::platform

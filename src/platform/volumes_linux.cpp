// The machine's NTFS block devices. The candidates come from sysfs (every
// block device with a size, but not optical drives, RAM disks, compressed RAM
// or network block devices); their file system comes from the udev database
// through libudev, so an ordinary user gets the list without opening any
// device, or, where there is no udev database (a container), from libblkid
// reading the superblock. A mounted device is named by its first mount point
// in the mount table, matched by the mount's source resolved to the device.
#include <blkid/blkid.h>
#include <libudev.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "platform/system.h"
#include "platform/system_linux.h"
#include "text/text.h"

namespace kestrilo::platform {
namespace {

namespace fs = std::filesystem;

std::optional<std::string> read_line(const fs::path& path) {
    std::ifstream in(path);
    std::string line;
    if (!in || !std::getline(in, line)) return std::nullopt;
    return line;
}

std::optional<DeviceId> parse_device_id(std::string_view text) {
    const auto colon = text.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    try {
        return DeviceId{static_cast<std::uint32_t>(std::stoul(std::string(text.substr(0, colon)))),
                        static_cast<std::uint32_t>(std::stoul(std::string(text.substr(colon + 1))))};
    } catch (...) {
        return std::nullopt;
    }
}

// Octal escapes of the mount table (\040 for a space and the like).
std::string decode_mount_text(std::string_view text) {
    std::string out;
    const auto octal = [&](std::size_t k) { return text[k] >= '0' && text[k] <= '7'; };
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size() && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
            out += static_cast<char>((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 +
                                     (text[i + 3] - '0'));
            i += 3;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Device names never listed: optical drives, RAM disks, compressed RAM and
// network block devices.
bool excluded_name(std::string_view name) {
    for (const std::string_view prefix : {"sr", "scd", "ram", "zram", "nbd", "rbd", "drbd"}) {
        if (name.starts_with(prefix)) return true;
    }
    return false;
}

// "\x20"-style escapes of udev's encoded properties.
std::string decode_udev_text(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x' &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 3]))) {
            out += static_cast<char>(std::stoi(std::string(text.substr(i + 2, 2)), nullptr, 16));
            i += 3;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The device path a mount source names, symbolic links resolved, with the
// system's /dev read under `dev_root`.
std::string resolve_source(const std::string& source, const std::string& dev_root) {
    if (!source.starts_with("/dev/")) return source;
    std::error_code error;
    const fs::path under_root = fs::path(dev_root) / source.substr(5);
    const fs::path resolved = fs::weakly_canonical(under_root, error);
    return error ? under_root.string() : resolved.string();
}

}  // namespace

std::vector<MountEntry> parse_mountinfo(std::string_view text) {
    std::vector<MountEntry> entries;
    std::istringstream in{std::string(text)};
    std::string line;
    while (std::getline(in, line)) {
        // id parent maj:min root mount-point options [optional...] - type source super-options
        std::istringstream fields(line);
        std::vector<std::string> words;
        for (std::string word; fields >> word;) words.push_back(word);
        const auto dash = std::find(words.begin(), words.end(), "-");
        if (words.size() < 5 || std::distance(dash, words.end()) < 3) continue;
        const auto device = parse_device_id(words[2]);
        if (!device) continue;
        entries.push_back({*device, decode_mount_text(words[4]), decode_mount_text(*(dash + 2)),
                           *(dash + 1),
                           std::distance(dash, words.end()) > 3 ? decode_mount_text(*(dash + 3)) : ""});
    }
    return entries;
}

std::optional<FsIdentity> udev_fs_identity(DeviceId device) {
    const std::unique_ptr<udev, decltype(&udev_unref)> context(udev_new(), udev_unref);
    if (!context) return std::nullopt;
    const std::unique_ptr<udev_device, decltype(&udev_device_unref)> entry(
        udev_device_new_from_devnum(context.get(), 'b', makedev(device.major, device.minor)),
        udev_device_unref);
    if (!entry) return std::nullopt;
    const char* type = udev_device_get_property_value(entry.get(), "ID_FS_TYPE");
    if (type == nullptr) return std::nullopt;
    // The encoded label holds the label's own bytes; the plain one has some replaced.
    const char* encoded = udev_device_get_property_value(entry.get(), "ID_FS_LABEL_ENC");
    const char* plain = udev_device_get_property_value(entry.get(), "ID_FS_LABEL");
    FsIdentity identity{type, ""};
    if (encoded != nullptr) identity.label = decode_udev_text(encoded);
    else if (plain != nullptr) identity.label = plain;
    return identity;
}

std::optional<FsIdentity> blkid_fs_identity(const std::string& device_path) {
    const std::unique_ptr<blkid_struct_probe, decltype(&blkid_free_probe)> probe(
        blkid_new_probe_from_filename(device_path.c_str()), blkid_free_probe);
    if (!probe) return std::nullopt;
    blkid_probe_enable_superblocks(probe.get(), 1);
    blkid_probe_set_superblocks_flags(probe.get(), BLKID_SUBLKS_TYPE | BLKID_SUBLKS_LABEL);
    if (blkid_do_safeprobe(probe.get()) != 0) return std::nullopt;
    const char* type = nullptr;
    if (blkid_probe_lookup_value(probe.get(), "TYPE", &type, nullptr) != 0 || type == nullptr)
        return std::nullopt;
    FsIdentity identity{type, ""};
    const char* label = nullptr;
    if (blkid_probe_lookup_value(probe.get(), "LABEL", &label, nullptr) == 0 && label != nullptr)
        identity.label = label;
    return identity;
}

std::optional<std::uint64_t> statvfs_available_bytes(const std::string& folder) {
    struct statvfs info{};
    if (::statvfs(folder.c_str(), &info) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(info.f_bavail) * static_cast<std::uint64_t>(info.f_frsize);
}

std::vector<BlockVolume> list_ntfs_volumes(const VolumeSources& sources) {
    std::vector<BlockVolume> volumes;
    std::error_code error;
    const fs::path class_block = fs::path(sources.sysfs_root) / "class" / "block";
    const bool have_udev = fs::is_directory(fs::path(sources.udev_root) / "data", error);
    std::vector<MountEntry> mounts;
    if (const auto table = read_whole_file(sources.mountinfo)) mounts = parse_mountinfo(*table);

    for (fs::directory_iterator it(class_block, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (excluded_name(name)) continue;
        const auto dev = read_line(it->path() / "dev");
        const auto device = dev ? parse_device_id(*dev) : std::nullopt;
        const auto size = read_line(it->path() / "size");
        if (!device || !size) continue;
        std::uint64_t sectors = 0;
        try {
            sectors = std::stoull(*size);
        } catch (...) {
            continue;
        }
        if (sectors == 0) continue;  // no medium
        const std::string device_path = (fs::path(sources.dev_root) / name).string();
        const auto identity = have_udev ? sources.udev_identity(*device)
                                        : sources.probe_identity(device_path);
        if (!identity || identity->type != "ntfs") continue;

        BlockVolume volume;
        volume.device_path = device_path;
        volume.label = text::repair_utf8(identity->label);
        volume.total_bytes = sectors * 512;  // sysfs counts 512-byte sectors
        for (const MountEntry& mount : mounts) {
            if (mount.device == *device || resolve_source(mount.source, sources.dev_root) == device_path) {
                volume.mount_point = mount.mount_point;
                break;
            }
        }
        if (volume.mount_point)
            volume.free_bytes = sources.available_bytes(*volume.mount_point).value_or(0);
        volumes.push_back(std::move(volume));
    }
    std::sort(volumes.begin(), volumes.end(), [](const BlockVolume& a, const BlockVolume& b) {
        return natural_less(a.device_path, b.device_path);
    });
    return volumes;
}

std::vector<VolumeEntry> list_volumes(const VolumeSources& sources) {
    std::vector<VolumeEntry> entries;
    for (BlockVolume& volume : list_ntfs_volumes(sources)) {
        std::string name = volume.mount_point.value_or(volume.device_path);
        if (volume.mount_point && !name.ends_with('/')) name += '/';
        entries.push_back({std::move(name), std::move(volume.device_path), std::move(volume.label),
                           "NTFS", volume.total_bytes, volume.free_bytes});
    }
    return entries;
}

}  // namespace kestrilo::platform

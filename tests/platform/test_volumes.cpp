// The NTFS volume list over fake sysfs, udev and mount trees, and once over a
// real loop device where the machine allows it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "platform/system.h"
#include "support/image_builder.h"
#include "support/loop_device.h"

namespace kestrilo::testing {
namespace {

namespace fs = std::filesystem;

// Makes the parent folders first, so one call can lay down a file deep inside a fake sysfs or dev
// tree.
void put_text(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

// Builds a fake machine in a temporary folder and points every VolumeSources root at it.
// Identities are looked up through callbacks instead of real udev or probing, and each probe is
// recorded, so a test can tell which lookup path list_ntfs_volumes took.
class FakeMachine {
public:
    FakeMachine() {
        sources.sysfs_root = (dir / "sys").string();
        sources.udev_root = (dir / "udev").string();
        sources.mountinfo = (dir / "mountinfo").string();
        sources.dev_root = (dir / "dev").string();
        // Keys on "major:minor" text, the same form as the ids passed to device(), so DeviceId{8,
        // 2} finds the identity stored under "8:2".
        sources.udev_identity = [this](platform::DeviceId id) -> std::optional<platform::FsIdentity> {
            const auto found = identities.find(std::to_string(id.major) + ":" + std::to_string(id.minor));
            if (found == identities.end()) return std::nullopt;
            return found->second;
        };
        // Probing works from the node's file name: ".../dev/sda2" gives "sda2", which names maps
        // back to "8:2" and its identity.
        sources.probe_identity = [this](const std::string& path) -> std::optional<platform::FsIdentity> {
            probed.push_back(path);
            const auto name = fs::path(path).filename().string();
            for (const auto& [id, device] : names)
                if (device == name && identities.contains(id)) return identities.at(id);
            return std::nullopt;
        };
        // Free space is the folder path's length times 1000, so a test can tell which mount point
        // was queried: "/media/my disk" has 14 characters and gives 14000.
        sources.available_bytes = [](const std::string& folder) -> std::optional<std::uint64_t> {
            return folder.size() * 1000;
        };
        // Device paths are expected under this dev root even when no node file exists in it.
        fs::create_directories(dir / "dev");
    }

    // Writes the sysfs dev and size files with trailing newlines, as sysfs does; size counts
    // sectors.
    void device(const std::string& name, const std::string& id, std::uint64_t sectors,
                std::optional<platform::FsIdentity> identity) {
        put_text(dir / "sys" / "class" / "block" / name / "dev", id + "\n");
        put_text(dir / "sys" / "class" / "block" / name / "size", std::to_string(sectors) + "\n");
        names[id] = name;
        // A device given no identity, such as a whole disk, stays unknown to both lookups.
        if (identity) identities[id] = *identity;
    }

    TempDir dir;
    platform::VolumeSources sources;
    // Keyed by "major:minor" text.
    std::map<std::string, platform::FsIdentity> identities;
    std::map<std::string, std::string> names;
    std::vector<std::string> probed;
};

// Only sda2, sda10, sdb1 and loop3 are expected in the list. sda has no identity, sda1 is vfat,
// the optical, RAM and network devices are left out, and the card reader has zero sectors.
TEST(VolumeList, FakeMachine) {
    FakeMachine m;
    const platform::FsIdentity ntfs{"ntfs", "Data"};
    m.device("sda", "8:0", 1000, std::nullopt);
    m.device("sda1", "8:1", 100, platform::FsIdentity{"vfat", "EFI"});
    m.device("sda2", "8:2", 200, ntfs);
    m.device("sda10", "8:10", 300, platform::FsIdentity{"ntfs", "bad\xFFlabel"});
    m.device("sdb1", "8:17", 400, platform::FsIdentity{"ntfs", ""});
    m.device("loop3", "7:3", 500, ntfs);
    m.device("sr0", "11:0", 600, ntfs);      // optical: never listed
    m.device("ram0", "1:0", 600, ntfs);      // RAM disk
    m.device("nbd0", "43:0", 600, ntfs);     // network block device
    m.device("mmcblk0p1", "179:1", 0, ntfs);  // a card reader without a card
    // The udev data folder exists but stays empty; the test expects its presence alone to make
    // identities come from udev_identity.
    fs::create_directories(m.dir / "udev" / "data");
    fs::create_directories(m.dir / "dev" / "disk" / "by-label");
    put_text(m.dir / "dev" / "sdb1", "");  // the node the link points at
    // sdb1 is mounted only through this label link, which must resolve to the node under dev_root.
    fs::create_symlink("../../sdb1", m.dir / "dev" / "disk" / "by-label" / "Backup");
    // sda2 appears twice through fuseblk entries with device 0:45 and 0:46, so only its source
    // path can match it, and the first mount point is the one expected. \040 is an escaped space.
    // The garbage line must be skipped.
    put_text(m.dir / "mountinfo",
             "22 1 8:3 / / rw - ext4 /dev/sda3 rw\n"
             "30 22 0:45 / /media/my\\040disk rw,nosuid - fuseblk /dev/sda2 rw\n"
             "31 22 0:46 / /mnt/second rw - fuseblk /dev/sda2 rw\n"
             "32 22 8:10 / /mnt/ten rw shared:5 - ntfs3 /dev/sda10 rw\n"
             "33 22 0:47 / /mnt/b rw - fuseblk /dev/disk/by-label/Backup rw\n"
             "garbage line\n");

    const auto volumes = platform::list_ntfs_volumes(m.sources);
    // The expected order is natural order by device name: loop3, sda2, sda10, sdb1.
    ASSERT_EQ(volumes.size(), 4u);
    EXPECT_EQ(volumes[0].device_path, (m.dir / "dev" / "loop3").string());
    EXPECT_FALSE(volumes[0].mount_point.has_value());
    // An unmounted volume reports no free space.
    EXPECT_EQ(volumes[0].free_bytes, 0u);
    // Sectors are 512 bytes each, so 500 sectors give 256000.
    EXPECT_EQ(volumes[0].total_bytes, 500u * 512);
    EXPECT_EQ(volumes[1].device_path, (m.dir / "dev" / "sda2").string());
    EXPECT_EQ(volumes[1].mount_point, "/media/my disk");
    EXPECT_EQ(volumes[1].label, "Data");
    EXPECT_EQ(volumes[1].free_bytes, std::string("/media/my disk").size() * 1000);
    EXPECT_EQ(volumes[2].device_path, (m.dir / "dev" / "sda10").string());
    EXPECT_EQ(volumes[2].mount_point, "/mnt/ten");
    // The invalid byte 0xFF in the label becomes U+FFFD.
    EXPECT_EQ(volumes[2].label, "bad\xEF\xBF\xBDlabel");
    EXPECT_EQ(volumes[3].mount_point, "/mnt/b");
    EXPECT_EQ(volumes[3].label, "");
    EXPECT_TRUE(m.probed.empty()) << "probed although udev knows the devices";

    // Without the udev database every candidate is probed instead.
    fs::remove_all(m.dir / "udev");
    EXPECT_EQ(platform::list_ntfs_volumes(m.sources).size(), 4u);
    EXPECT_FALSE(m.probed.empty());

    // No sysfs at all: the empty list.
    m.sources.sysfs_root = (m.dir / "none").string();
    // Without sysfs there are no candidates to list.
    EXPECT_TRUE(platform::list_ntfs_volumes(m.sources).empty());
}

// Digit runs compare as numbers, so 2 comes before 10, and other text compares character by
// character. A prefix sorts first, and equal names are not less.
TEST(VolumeList, NaturalOrder) {
    EXPECT_TRUE(platform::natural_less("sda2", "sda10"));
    EXPECT_FALSE(platform::natural_less("sda10", "sda2"));
    EXPECT_TRUE(platform::natural_less("loop9", "sda1"));
    EXPECT_TRUE(platform::natural_less("nvme0n1p2", "nvme0n1p10"));
    EXPECT_TRUE(platform::natural_less("sda", "sda1"));
    EXPECT_FALSE(platform::natural_less("sda1", "sda1"));
}

// \134 and \011 are octal escapes for a backslash and a tab. The fields after " - " give the type
// and the source, and the root field /mnt1 is not the mount point.
TEST(VolumeList, MountTableEscapes) {
    const auto entries = platform::parse_mountinfo(
        "36 35 98:0 /mnt1 /mnt/a\\134b\\011c rw,noatime master:1 - ext3 /dev/root rw\n");
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].mount_point, "/mnt/a\\b\tc");
    EXPECT_EQ(entries[0].source, "/dev/root");
    EXPECT_EQ(entries[0].device, (platform::DeviceId{98, 0}));
}

// A real NTFS file system on a loop device, read as the program reads the machine.
TEST(VolumeList, RealLoopDevice) {
    // Sets up an 8 MiB NTFS image labelled LoopTest. An empty device path means this machine gave
    // no loop device.
    const LoopDevice loop(8u << 20, "LoopTest");
    if (loop.device().empty()) GTEST_SKIP() << loop.skip_reason();
    // Default sources read the real machine.
    const auto volumes = platform::list_ntfs_volumes(platform::VolumeSources{});
    const auto found = std::find_if(volumes.begin(), volumes.end(), [&](const platform::BlockVolume& v) {
        return v.device_path == loop.device();
    });
    ASSERT_NE(found, volumes.end()) << loop.device() << " not listed";
    EXPECT_EQ(found->label, "LoopTest");
    EXPECT_EQ(found->total_bytes, 8u << 20);
    EXPECT_FALSE(found->mount_point.has_value());
}

}  // namespace
}  // namespace kestrilo::testing

// The platform's services for recovered output.
#include <gtest/gtest.h>

#include <fstream>

#include "platform/platform.h"
#include "support/image_builder.h"

namespace kestrilo::testing {
namespace {

namespace fs = std::filesystem;
using platform::DeviceId;

TEST(OutputFiles, CreateFoldersLikeMkdirP) {
    TempDir dir;
    EXPECT_TRUE(platform::create_folders((dir / "a/b/c").string()));
    EXPECT_TRUE(fs::is_directory(dir / "a/b/c"));
    EXPECT_TRUE(platform::create_folders((dir / "a/b/c").string())) << "existing is fine";
    EXPECT_TRUE(platform::create_folders((dir / "a/b/c/").string()));
    EXPECT_TRUE(platform::create_folders((dir / "x/y/../z").string()));
    EXPECT_TRUE(fs::is_directory(dir / "x/z"));
    fs::create_directory_symlink(dir / "a", dir / "link");
    EXPECT_TRUE(platform::create_folders((dir / "link/new").string()));
    EXPECT_TRUE(fs::is_directory(dir / "a/new"));

    write_file(dir / "file", bytes_of("x"));
    const auto on_file = platform::create_folders((dir / "file").string());
    ASSERT_FALSE(on_file);
    EXPECT_EQ(platform::io_error_text(on_file.error()), "File exists (os error 17)");
    const auto under_file = platform::create_folders((dir / "file/sub").string());
    ASSERT_FALSE(under_file);
    EXPECT_EQ(platform::io_error_text(under_file.error()), "Not a directory (os error 20)");
    using namespace std::string_literals;
    const auto nul = platform::create_folders((dir / "n").string() + "\0x"s);
    ASSERT_FALSE(nul);
    EXPECT_EQ(nul.error().os_code, 22);
}

TEST(OutputFiles, FilesAreMadeOnlyDirectlyInTheFolder) {
    TempDir dir;
    auto folder = platform::OutputFolder::open(dir.path().string());
    ASSERT_TRUE(folder);
    using namespace std::string_literals;
    for (const std::string& name : {""s, "."s, ".."s, "a/b"s, "../x"s, "a\0b"s}) {
        SCOPED_TRACE(name);
        const auto file = folder->create_file(name);
        ASSERT_FALSE(file);
        EXPECT_EQ(file.error().os_code, 22);
    }
    auto file = folder->create_file("ok.bin");
    ASSERT_TRUE(file);
    EXPECT_TRUE(file->write_all(bytes_of("hello")));
    *file = platform::OutputFile();
    EXPECT_EQ(read_file(dir / "ok.bin"), bytes_of("hello"));
    EXPECT_TRUE(folder->remove_file("ok.bin"));
    EXPECT_FALSE(fs::exists(dir / "ok.bin"));
    const auto again = folder->remove_file("ok.bin");
    ASSERT_FALSE(again);
    EXPECT_EQ(platform::io_error_text(again.error()), "No such file or directory (os error 2)");
}

TEST(OutputFiles, WriteErrorTexts) {
    EXPECT_EQ(platform::write_error_text({{}, true}), "failed to write whole buffer");
    EXPECT_EQ(platform::write_error_text({{28, false}, false}),
              "No space left on device (os error 28)");
}

TEST(OutputFiles, DevicesOfSourcesAndFolders) {
    TempDir dir;
    write_file(dir / "image.img", bytes_of("x"));
    const auto source = platform::source_device((dir / "image.img").string());
    const auto folder = platform::folder_device(dir.path().string());
    ASSERT_TRUE(source);
    ASSERT_TRUE(folder);
    EXPECT_FALSE(source->block_device);
    EXPECT_EQ(source->device, *folder);
    EXPECT_EQ(platform::folder_device((dir / "not/yet/there").string()), folder);
    EXPECT_EQ(platform::source_device((dir / "missing").string()), std::nullopt);
}

void write_text(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

// sysfs as the kernel lays it out: /dev/block/MAJ:MIN links into /devices, a
// partition's folder holds "partition" and sits in its disk's folder, stacked
// devices link their parts under "slaves".
TEST(OutputFiles, DisksFromSysfs) {
    TempDir sysfs;
    const fs::path disk = sysfs / "devices/pci0000:00/block/sda";
    write_text(disk / "dev", "8:0\n");
    write_text(disk / "sda1/dev", "8:1\n");
    write_text(disk / "sda1/partition", "1\n");
    // An NVMe namespace sits under its controller, a character device with a
    // "dev" of its own; the namespace is no partition and is its own disk.
    const fs::path nvme = sysfs / "devices/pci0000:00/nvme/nvme0";
    write_text(nvme / "dev", "241:0\n");
    write_text(nvme / "nvme0n1/dev", "259:0\n");
    write_text(nvme / "nvme0n1/nvme0n1p1/dev", "259:1\n");
    write_text(nvme / "nvme0n1/nvme0n1p1/partition", "1\n");
    fs::create_directories(sysfs / "dev/block");
    fs::create_symlink("../../devices/pci0000:00/block/sda", sysfs / "dev/block/8:0");
    fs::create_symlink("../../devices/pci0000:00/block/sda/sda1", sysfs / "dev/block/8:1");
    fs::create_symlink("../../devices/pci0000:00/nvme/nvme0/nvme0n1", sysfs / "dev/block/259:0");
    fs::create_symlink("../../devices/pci0000:00/nvme/nvme0/nvme0n1/nvme0n1p1",
                       sysfs / "dev/block/259:1");

    // dm-0 (LUKS on sda1) and md0 (RAID over sda1 and nvme0n1p1) are stacked.
    const fs::path virtual_block = sysfs / "devices/virtual/block";
    write_text(virtual_block / "dm-0/dev", "253:0\n");
    write_text(virtual_block / "md0/dev", "9:0\n");
    fs::create_directories(virtual_block / "dm-0/slaves");
    fs::create_directories(virtual_block / "md0/slaves");
    fs::create_symlink("../../../../pci0000:00/block/sda/sda1", virtual_block / "dm-0/slaves/sda1");
    fs::create_symlink("../../../../pci0000:00/block/sda/sda1", virtual_block / "md0/slaves/sda1");
    fs::create_symlink("../../../../pci0000:00/nvme/nvme0/nvme0n1/nvme0n1p1",
                       virtual_block / "md0/slaves/nvme0n1p1");
    fs::create_symlink("../../devices/virtual/block/dm-0", sysfs / "dev/block/253:0");
    fs::create_symlink("../../devices/virtual/block/md0", sysfs / "dev/block/9:0");
    // A stack that loops is cut off.
    fs::create_symlink("../../dm-0", virtual_block / "dm-0/slaves/dm-0");

    const std::string root = sysfs.path().string();
    using Disks = std::vector<DeviceId>;
    EXPECT_EQ(platform::disks_of({8, 1}, root), (Disks{{8, 0}}));
    EXPECT_EQ(platform::disks_of({8, 0}, root), (Disks{{8, 0}}));
    EXPECT_EQ(platform::disks_of({259, 1}, root), (Disks{{259, 0}}));
    EXPECT_EQ(platform::disks_of({259, 0}, root), (Disks{{259, 0}}));
    EXPECT_EQ(platform::disks_of({253, 0}, root), (Disks{{8, 0}}));
    EXPECT_EQ(platform::disks_of({9, 0}, root), (Disks{{8, 0}, {259, 0}}));
    EXPECT_EQ(platform::disks_of({8, 2}, root), Disks{});
}

}  // namespace
}  // namespace kestrilo::testing

// The platform's services for recovered output.
#include <gtest/gtest.h>

#include <fstream>

#include <sys/stat.h>

#include "platform/platform.h"
#include "platform/system.h"
#include "support/image_builder.h"

namespace kestrilo::testing {
namespace {

namespace fs = std::filesystem;
using platform::DeviceId;

// A guard that accepts every folder, for tests that are not about refusals.
const platform::FolderGuard kAllowAll = [](const platform::FolderIdentity&) { return true; };

// Reduces OutputFolder::make's error to its I/O part, so the result compares like plain folder
// creation.
std::expected<void, platform::IoError> make_folders(const fs::path& path) {
    auto made = platform::OutputFolder::make(path.string(), kAllowAll);
    if (!made) return std::unexpected(made.error().io);
    return {};
}

TEST(OutputFiles, MakeFoldersLikeMkdirP) {
    TempDir dir;
    // Every missing level is made, and making an existing folder, with or without a trailing
    // slash, succeeds again.
    EXPECT_TRUE(make_folders(dir / "a/b/c"));
    EXPECT_TRUE(fs::is_directory(dir / "a/b/c"));
    EXPECT_TRUE(make_folders(dir / "a/b/c")) << "existing is fine";
    EXPECT_TRUE(make_folders((dir / "a/b/c").string() + "/"));
    // The .. here follows y, so z is made in x.
    EXPECT_TRUE(make_folders(dir / "x/y/../z"));
    EXPECT_TRUE(fs::is_directory(dir / "x/z"));
    fs::create_directory_symlink(dir / "a", dir / "link");
    // The link is followed, so new is made inside the folder the link points at.
    EXPECT_TRUE(make_folders(dir / "link/new"));
    EXPECT_TRUE(fs::is_directory(dir / "a/new"));
    // ".." after a link leads where the kernel leads: the link target's parent.
    fs::create_directories(dir / "deep/er");
    fs::create_directory_symlink(dir / "deep/er", dir / "to-er");
    EXPECT_TRUE(make_folders(dir / "to-er/../made"));
    EXPECT_TRUE(fs::is_directory(dir / "deep/made"));

    write_file(dir / "file", bytes_of("x"));
    // A path naming a regular file fails with os error 17, and a path under a file fails with os
    // error 20.
    const auto on_file = make_folders(dir / "file");
    ASSERT_FALSE(on_file);
    EXPECT_EQ(platform::io_error_text(on_file.error()), "File exists (os error 17)");
    const auto under_file = make_folders(dir / "file/sub");
    ASSERT_FALSE(under_file);
    EXPECT_EQ(platform::io_error_text(under_file.error()), "Not a directory (os error 20)");
    using namespace std::string_literals;
    const auto nul = make_folders((dir / "n").string() + "\0x"s);
    ASSERT_FALSE(nul);
    // A NUL in the path fails with os_code 22.
    EXPECT_EQ(nul.error().os_code, 22);
}

// The guard is asked before each folder is made, with the device of the
// folder it is made in, and for the final folder; a refusal makes nothing more.
TEST(OutputFiles, TheGuardIsAskedWhereFoldersAreMade) {
    TempDir dir;
    // Every folder made here is on dir's device, so each identity the guard is shown must equal
    // dir's.
    const auto folder = platform::folder_identity(dir.path().string());
    ASSERT_TRUE(folder);
    int asked = 0;
    const platform::FolderGuard refuse_second = [&](const platform::FolderIdentity& seen) {
        EXPECT_EQ(seen, *folder);
        // Allows the first call and refuses the second: a is made, then b is refused, and neither
        // b nor c exists afterwards.
        return ++asked < 2;
    };
    const auto made = platform::OutputFolder::make((dir / "a/b/c").string(), refuse_second);
    ASSERT_FALSE(made);
    EXPECT_TRUE(made.error().refused);
    EXPECT_TRUE(fs::is_directory(dir / "a"));
    EXPECT_FALSE(fs::exists(dir / "a/b"));

    // Even with nothing to make, a refusal fails the make.
    const auto existing = platform::OutputFolder::make(dir.path().string(),
                                                       [](const platform::FolderIdentity&) { return false; });
    ASSERT_FALSE(existing);
    EXPECT_TRUE(existing.error().refused);
}

TEST(OutputFiles, FilesAreMadeOnlyDirectlyInTheFolder) {
    TempDir dir;
    auto folder = platform::OutputFolder::make(dir.path().string(), kAllowAll);
    ASSERT_TRUE(folder);
    using namespace std::string_literals;
    // Names that are empty, . or .., contain a slash or contain a NUL are each refused with
    // os_code 22.
    for (const std::string& name : {""s, "."s, ".."s, "a/b"s, "../x"s, "a\0b"s}) {
        SCOPED_TRACE(name);
        const auto file = folder->create_file(name);
        ASSERT_FALSE(file);
        EXPECT_EQ(file.error().os_code, 22);
    }
    auto file = folder->create_file("ok.bin");
    ASSERT_TRUE(file);
    EXPECT_TRUE(file->write_all(bytes_of("hello")));
    std::vector<platform::OutputFile> files;
    // commit takes the files in a vector and returns one outcome for each, in the same order.
    files.push_back(std::move(*file));
    const auto committed = folder->commit(files);
    ASSERT_EQ(committed.size(), 1u);
    EXPECT_TRUE(committed[0]);
    EXPECT_EQ(read_file(dir / "ok.bin"), bytes_of("hello"));
    // After the commit only the final name is left; no temporary file remains.
    EXPECT_EQ(folder_names(dir.path()), (std::set<std::string>{"ok.bin"}));
    EXPECT_TRUE(folder->remove_file("ok.bin"));
    EXPECT_FALSE(fs::exists(dir / "ok.bin"));
    // A second removal of the same name fails with the no-such-file text.
    const auto again = folder->remove_file("ok.bin");
    ASSERT_FALSE(again);
    EXPECT_EQ(platform::io_error_text(again.error()), "No such file or directory (os error 2)");
}

// A file takes its name only when it is committed: until then it stands under
// a hidden temporary name and what stood at its name stays; dropped, it leaves
// nothing. A commit replaces what stands at the name without following it,
// and a name that cannot be taken fails that file alone, which is removed.
TEST(OutputFiles, AFileTakesItsNameOnlyWhenCommitted) {
    TempDir dir;
    auto folder = platform::OutputFolder::make(dir.path().string(), kAllowAll);
    ASSERT_TRUE(folder);
    write_file(dir / "kept.txt", bytes_of("old"));
    write_file(dir / "victim", bytes_of("victim"));
    fs::create_symlink(dir / "victim", dir / "link.txt");
    // kept.txt holds old content, link.txt is a symlink to victim, and folder.txt is a non-empty
    // folder; each sits at a name about to be committed.
    fs::create_directories(dir / "folder.txt" / "inside");

    std::vector<platform::OutputFile> files;
    for (const char* name : {"kept.txt", "link.txt", "folder.txt", "new.txt"}) {
        auto file = folder->create_file(name);
        ASSERT_TRUE(file) << name;
        EXPECT_EQ(file->final_name(), name);
        // The final name is fixed at creation, while the bytes go to a file whose temporary name
        // starts with PARTIAL_FILE_PREFIX and has no underscore.
        EXPECT_TRUE(file->temporary_name().starts_with(platform::PARTIAL_FILE_PREFIX));
        EXPECT_EQ(file->temporary_name().find('_'), std::string::npos);
        EXPECT_TRUE(file->write_all(bytes_of(std::string("new ") + name)));
        files.push_back(std::move(*file));
    }
    {
        // Created in its own scope, so it is destroyed without a commit and must leave no file
        // behind.
        auto dropped = folder->create_file("dropped.txt");
        ASSERT_TRUE(dropped);
        EXPECT_TRUE(dropped->write_all(bytes_of("never named")));
    }
    // Written, not committed: the old content stands, the new bytes are hidden.
    EXPECT_EQ(read_file(dir / "kept.txt"), bytes_of("old"));
    EXPECT_FALSE(fs::exists(dir / "new.txt"));
    EXPECT_FALSE(fs::exists(dir / "dropped.txt"));
    std::size_t partial = 0;
    for (const std::string& name : folder_names(dir.path()))
        partial += name.starts_with(platform::PARTIAL_FILE_PREFIX) ? 1 : 0;
    // Four pending files stand under temporary names: kept, link, folder and new. The dropped
    // file's temporary file is already gone.
    EXPECT_EQ(partial, 4u);

    const auto outcomes = folder->commit(files);
    ASSERT_EQ(outcomes.size(), 4u);
    EXPECT_TRUE(outcomes[0]);
    EXPECT_TRUE(outcomes[1]);
    ASSERT_FALSE(outcomes[2]);
    // The commit over a non-empty folder fails with the is-a-directory text, and its temporary
    // file is removed, as the listing below shows.
    EXPECT_EQ(platform::write_error_text(outcomes[2].error()), "Is a directory (os error 21)");
    EXPECT_TRUE(outcomes[3]);
    EXPECT_EQ(read_file(dir / "kept.txt"), bytes_of("new kept.txt"));
    // link.txt is now a regular file holding the new bytes while victim keeps its content, so the
    // symlink was replaced rather than written through.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / "link.txt")));
    EXPECT_EQ(read_file(dir / "victim"), bytes_of("victim"));
    EXPECT_EQ(read_file(dir / "new.txt"), bytes_of("new new.txt"));
    // No partial-prefix names remain, and folder.txt is still the original folder.
    EXPECT_EQ(folder_names(dir.path()),
              (std::set<std::string>{"folder.txt", "kept.txt", "link.txt", "new.txt", "victim"}));
}

TEST(OutputFiles, WriteErrorTexts) {
    // An error with no OS code and its flag set reads as the short-write text; one carrying code
    // 28 reads as that OS error.
    EXPECT_EQ(platform::write_error_text({{}, true}), "failed to write whole buffer");
    EXPECT_EQ(platform::write_error_text({{28, false}, false}),
              "No space left on device (os error 28)");
}

TEST(OutputFiles, SkippedBytesAreHolesToTheEnd) {
    TempDir dir;
    auto folder = platform::OutputFolder::make(dir.path().string(), kAllowAll);
    ASSERT_TRUE(folder);
    // free_bytes gives a value for a folder on a real file system.
    EXPECT_TRUE(folder->free_bytes().has_value());
    auto file = folder->create_file("holes.bin");
    ASSERT_TRUE(file);
    EXPECT_TRUE(file->write_all(bytes_of("ab")));
    // skip moves the write position without writing, so the gaps read back as zeros, even at the
    // end: 2 + 3 + 1 + 2 = 8 bytes.
    EXPECT_TRUE(file->skip(3));
    EXPECT_TRUE(file->write_all(bytes_of("c")));
    EXPECT_TRUE(file->skip(2));
    // A skip past what a file can hold fails with the file-too-large text and leaves the final
    // size at 8 bytes.
    const auto too_far = file->skip(UINT64_MAX);
    ASSERT_FALSE(too_far);
    EXPECT_EQ(platform::write_error_text(too_far.error()), "File too large (os error 27)");
    std::vector<platform::OutputFile> files;
    files.push_back(std::move(*file));
    EXPECT_TRUE(folder->commit(files).at(0));
    EXPECT_EQ(read_file(dir / "holes.bin"), bytes_of(std::string("ab\0\0\0c\0\0", 8)));
}

TEST(OutputFiles, TheSourceIsKnownByItsHandle) {
    TempDir dir;
    write_file(dir / "image.img", bytes_of("x"));
    auto file = platform::ReadOnlyFile::open((dir / "image.img").string());
    ASSERT_TRUE(file);
    // For a regular file the source is not a block device, its device is the folder's, and its
    // inode matches stat on the path.
    const auto source = platform::identify_source(*file);
    const auto folder = platform::folder_device(dir.path().string());
    ASSERT_TRUE(source);
    ASSERT_TRUE(folder);
    EXPECT_FALSE(source->block_device);
    EXPECT_EQ(source->device, *folder);
    struct stat info {};
    ASSERT_EQ(::stat((dir / "image.img").c_str(), &info), 0);
    EXPECT_EQ(source->inode, static_cast<std::uint64_t>(info.st_ino));
    // A path that does not exist yet resolves to the device of dir, its nearest existing ancestor.
    EXPECT_EQ(platform::folder_device((dir / "not/yet/there").string()), folder);
}

// Makes the parent folders first, so deep paths of the fake sysfs can be written in one call.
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
    // Each device folder holds a dev file with MAJ:MIN; sda1 also holds partition, so its disk is
    // the folder it sits in, sda.
    write_text(disk / "dev", "8:0\n");
    write_text(disk / "sda1/dev", "8:1\n");
    write_text(disk / "sda1/partition", "1\n");
    // An NVMe namespace sits under its controller, a character device with a
    // "dev" of its own; the namespace is no partition and is its own disk.
    const fs::path nvme = sysfs / "devices/pci0000:00/nvme/nvme0";
    write_text(nvme / "dev", "241:0\n");
    write_text(nvme / "nvme0n1/dev", "259:0\n");
    // nvme0n1p1 holds partition, so its disk is nvme0n1, 259:0, and not the controller above it.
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
    // A partition maps to its disk, a disk to itself, dm-0 through sda1 to sda, and md0 to both of
    // its disks, sda listed first.
    EXPECT_EQ(platform::disks_of({8, 1}, root), (Disks{{8, 0}}));
    EXPECT_EQ(platform::disks_of({8, 0}, root), (Disks{{8, 0}}));
    EXPECT_EQ(platform::disks_of({259, 1}, root), (Disks{{259, 0}}));
    EXPECT_EQ(platform::disks_of({259, 0}, root), (Disks{{259, 0}}));
    EXPECT_EQ(platform::disks_of({253, 0}, root), (Disks{{8, 0}}));
    EXPECT_EQ(platform::disks_of({9, 0}, root), (Disks{{8, 0}, {259, 0}}));
    // 8:2 has no dev/block link, so it has no disk.
    EXPECT_EQ(platform::disks_of({8, 2}, root), Disks{});
}

// Links dev/block/MAJ:MIN to folder under the fake root, relative to dev/block, in the way sysfs's
// own links are.
void link_device(const fs::path& sysfs, DeviceId id, const std::string& folder) {
    fs::create_directories(sysfs / "dev/block");
    fs::create_symlink(fs::path("../..") / folder,
                       sysfs / "dev/block" / (std::to_string(id.major) + ":" + std::to_string(id.minor)));
}

TEST(OutputFiles, MountinfoLines) {
    // Each line holds a mount id, a parent id, MAJ:MIN, a root, a mount point, options, optional
    // tags, a lone -, a file system type, a source and super options.
    const std::string text =
        "22 1 254:1 / / rw,relatime shared:1 - ext4 /dev/vda1 rw\n"
        "50 22 0:60 / /mnt/my\\040disk rw,nosuid shared:7 master:2 - fuse.ntfs-3g "
        "/srv/a\\040b\\011c\\134d.img rw,user_id=0\n"
        "broken line\n"
        "51 22 x:y / /m rw - tmpfs tmpfs rw\n"
        "52 22 0:61 / /no-separator rw shared:1 tmpfs tmpfs\n"
        "53 22 0:62 / /last rw - tmpfs none rw";
    // Of the six lines, the broken one, the one with device x:y and the one without a - separator
    // are dropped. The last line is kept even without a trailing newline.
    const auto entries = platform::parse_mountinfo(text);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].device, (DeviceId{254, 1}));
    EXPECT_EQ(entries[0].source, "/dev/vda1");
    EXPECT_EQ(entries[1].device, (DeviceId{0, 60}));
    EXPECT_EQ(entries[1].mount_point, "/mnt/my disk");
    // The octal escapes \040, \011 and \134 decode to a space, a tab and a backslash.
    EXPECT_EQ(entries[1].source, "/srv/a b\tc\\d.img");
    EXPECT_EQ(entries[2].source, "none");
}

// A fake sysfs and mountinfo around a real image: which file systems are
// built on it, through loop devices, partitions of them, stacks over those and
// FUSE mounts.
TEST(OutputFiles, FileSystemsBackedByAnImage) {
    TempDir dir;
    const fs::path image = dir / "my image.img";
    write_file(image, bytes_of("image"));
    auto file = platform::ReadOnlyFile::open(image.string());
    ASSERT_TRUE(file);
    // The image's identity, its device and inode, taken from the open handle.
    const auto source = platform::identify_source(*file);
    ASSERT_TRUE(source);

    TempDir sysfs;
    const fs::path block = sysfs / "devices/virtual/block";
    write_text(block / "loop0/dev", "7:0\n");
    // loop0's backing_file names the image path, space and all; loop1's names a file that does not
    // exist.
    write_text(block / "loop0/loop/backing_file", image.string() + "\n");
    write_text(block / "loop0/loop0p1/dev", "259:5\n");
    write_text(block / "loop0/loop0p1/partition", "1\n");
    write_text(block / "loop1/dev", "7:1\n");
    write_text(block / "loop1/loop/backing_file", (dir / "gone.img").string() + "\n");
    write_text(block / "dm-0/dev", "253:0\n");
    fs::create_directories(block / "dm-0/slaves");
    // dm-0 is stacked on loop0p1, which is a partition of loop0, so it is backed by the image two
    // steps away.
    fs::create_symlink("../../loop0/loop0p1", block / "dm-0/slaves/loop0p1");
    link_device(sysfs.path(), {7, 0}, "devices/virtual/block/loop0");
    link_device(sysfs.path(), {259, 5}, "devices/virtual/block/loop0/loop0p1");
    link_device(sysfs.path(), {7, 1}, "devices/virtual/block/loop1");
    link_device(sysfs.path(), {253, 0}, "devices/virtual/block/dm-0");

    auto escaped = image.string();
    // mountinfo writes a space as \040, so /mnt/a's source only matches the image after it is
    // unescaped.
    escaped.replace(escaped.find(' '), 1, "\\040");
    // /mnt/d's source is relative and does not count. /mnt/e puts its upper and work folders in
    // dir, beside the image, and counts. /mnt/f only reads from dir and does not count.
    write_text(sysfs / "mountinfo",
               "50 1 0:60 / /mnt/a rw shared:1 - fuse.ntfs-3g " + escaped + " rw\n"
               "51 1 0:61 / /mnt/b rw - fuse.ntfs-3g " + (dir / "gone.img").string() + " rw\n"
               "52 1 0:62 / /mnt/c rw - tmpfs tmpfs rw\n"
               "53 1 0:63 / /mnt/d rw - fuse.ntfs-3g my\\040image.img rw\n"
               "54 1 0:64 / /mnt/e rw - overlay overlay rw,lowerdir=/nowhere,upperdir=" +
                   (dir / "upper").string() + ",workdir=" + (dir / "work").string() + "\n"
               "55 1 0:65 / /mnt/f rw - overlay overlay rw,lowerdir=" + dir.path().string() +
                   ",upperdir=/gone/upper,workdir=/gone/work\n");
    fs::create_directory(dir / "upper");
    fs::create_directory(dir / "work");
    // Points the sysfs and mountinfo lookups at the fake tree instead of the live system.
    const platform::SystemRoots roots{sysfs.path().string(), (sysfs / "mountinfo").string()};

    struct Case {
        const char* name;
        DeviceId device;
        bool backed;
    };
    const std::vector<Case> cases = {
        {"the image's own file system", source->device, true},
        {"a loop device over the image", {7, 0}, true},
        {"a partition of that loop device", {259, 5}, true},
        {"a device mapper over the partition", {253, 0}, true},
        {"a loop device over a file that is gone", {7, 1}, false},
        {"a FUSE mount of the image, its path escaped", {0, 60}, true},
        {"a FUSE mount of another file", {0, 61}, false},
        {"a memory file system", {0, 62}, false},
        {"a mount whose source is no absolute path", {0, 63}, false},
        {"an overlay writing into a folder beside the image", {0, 64}, true},
        {"an overlay reading beside the image, writing elsewhere", {0, 65}, false},
        {"a device nobody knows", {0, 99}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(platform::device_backed_by_source(c.device, *source, roots), c.backed);
    }
}

// The mount table keeps an image's path as it was when it was mounted: once
// the image is renamed, only the process serving the FUSE mount, holding
// /dev/fuse and the image open together, tells that the mount is built on it.
TEST(OutputFiles, FuseMountsCountWhileAFuseServerHoldsTheSource) {
    struct stat fuse {};
    // Recognizing a FUSE server depends on the real /dev/fuse, so the test is skipped where it is
    // missing or is not a character device.
    if (::stat("/dev/fuse", &fuse) != 0 || !S_ISCHR(fuse.st_mode))
        GTEST_SKIP() << "this machine has no /dev/fuse";
    TempDir dir;
    const fs::path image = dir / "renamed.img";
    write_file(image, bytes_of("image"));
    write_file(dir / "other.img", bytes_of("other"));
    auto file = platform::ReadOnlyFile::open(image.string());
    ASSERT_TRUE(file);
    const auto source = platform::identify_source(*file);
    ASSERT_TRUE(source);
    // The FUSE mount's source names a path that no longer exists, so the mount table alone cannot
    // tie 0:70 to the image.
    write_text(dir / "mountinfo",
               "60 1 0:70 / /mnt/a rw - fuse.ntfs-3g /gone/before-rename.img rw\n"
               "61 1 0:71 / /mnt/b rw - tmpfs tmpfs rw\n");

    // Each process is a list of what its descriptors point at.
    using Processes = std::vector<std::vector<fs::path>>;
    struct Case {
        const char* name;
        Processes processes;
        bool fuse_backed;
    };
    const std::vector<Case> cases = {
        {"a server holding /dev/fuse and the image", {{"/dev/fuse", image}}, true},
        {"the server among other processes", {{image}, {"/dev/fuse", dir / "other.img"}, {image, "/dev/fuse"}}, true},
        {"a server of another file and a reader of the image", {{"/dev/fuse", dir / "other.img"}, {image}}, false},
        {"no process at all", {}, false},
    };
    for (std::size_t k = 0; k < cases.size(); ++k) {
        const Case& c = cases[k];
        SCOPED_TRACE(c.name);
        // Each case gets its own fake proc root: a self folder, plus one folder per process
        // numbered from 100, whose fd entries 3, 4 and on are symlinks to the listed paths.
        const fs::path proc = dir / ("proc" + std::to_string(k));
        fs::create_directories(proc / "self");
        for (std::size_t p = 0; p < c.processes.size(); ++p) {
            const fs::path fds = proc / std::to_string(100 + p) / "fd";
            fs::create_directories(fds);
            for (std::size_t f = 0; f < c.processes[p].size(); ++f)
                fs::create_symlink(c.processes[p][f], fds / std::to_string(3 + f));
        }
        // The third root sends process lookups to the fake proc; the sys root is never created
        // here.
        const platform::SystemRoots roots{(dir / "sys").string(), (dir / "mountinfo").string(),
                                          proc.string()};
        // 0:70 counts only when one process holds both /dev/fuse and the image; the two held by
        // different processes do not count. The tmpfs at 0:71 never counts.
        EXPECT_EQ(platform::device_backed_by_source({0, 70}, *source, roots), c.fuse_backed);
        EXPECT_FALSE(platform::device_backed_by_source({0, 71}, *source, roots));
    }
}

// A raw source: its own device, the other partitions of its disk and what is
// stacked on them are refused; another disk is not.
TEST(OutputFiles, FileSystemsBackedByARawDisk) {
    TempDir sysfs;
    const fs::path disks = sysfs / "devices/pci0/block";
    write_text(disks / "sdz/dev", "250:0\n");
    write_text(disks / "sdz/sdz1/dev", "250:1\n");
    write_text(disks / "sdz/sdz1/partition", "1\n");
    write_text(disks / "sdz/sdz2/dev", "250:2\n");
    write_text(disks / "sdz/sdz2/partition", "2\n");
    write_text(disks / "sdy/dev", "250:16\n");
    write_text(disks / "sdy/sdy1/dev", "250:17\n");
    write_text(disks / "sdy/sdy1/partition", "1\n");
    const fs::path dm = sysfs / "devices/virtual/block/dm-0";
    write_text(dm / "dev", "253:0\n");
    fs::create_directories(dm / "slaves");
    fs::create_symlink("../../../../pci0/block/sdz/sdz2", dm / "slaves/sdz2");
    link_device(sysfs.path(), {250, 0}, "devices/pci0/block/sdz");
    link_device(sysfs.path(), {250, 1}, "devices/pci0/block/sdz/sdz1");
    link_device(sysfs.path(), {250, 2}, "devices/pci0/block/sdz/sdz2");
    link_device(sysfs.path(), {250, 16}, "devices/pci0/block/sdy");
    link_device(sysfs.path(), {250, 17}, "devices/pci0/block/sdy/sdy1");
    link_device(sysfs.path(), {253, 0}, "devices/virtual/block/dm-0");
    write_text(sysfs / "mountinfo", "");
    const platform::SystemRoots roots{sysfs.path().string(), (sysfs / "mountinfo").string()};

    // Two raw sources flagged as block devices: the partition 250:1 and its whole disk 250:0.
    const platform::SourceIdentity partition{{250, 1}, true, 0};
    const platform::SourceIdentity whole_disk{{250, 0}, true, 0};
    // From sdz1, the partition itself, its sibling sdz2 and dm-0 stacked on sdz2 all count, since
    // they share the disk sdz.
    EXPECT_TRUE(platform::device_backed_by_source({250, 1}, partition, roots));
    EXPECT_TRUE(platform::device_backed_by_source({250, 2}, partition, roots));
    EXPECT_TRUE(platform::device_backed_by_source({253, 0}, partition, roots));
    EXPECT_TRUE(platform::device_backed_by_source({250, 2}, whole_disk, roots));
    // sdy and its partition are on another disk and do not count.
    EXPECT_FALSE(platform::device_backed_by_source({250, 17}, partition, roots));
    EXPECT_FALSE(platform::device_backed_by_source({250, 16}, whole_disk, roots));
}

}  // namespace
}  // namespace kestrilo::testing

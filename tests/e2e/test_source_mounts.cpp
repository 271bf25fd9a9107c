// Recovery refuses every folder on a real mount of its source: a copy of the
// real image attached to a loop device and mounted with ntfs-3g, and the same
// copy mounted by ntfs-3g as a file (FUSE), each read-only and read-write. The
// source is named by the image's path and by the loop device; the targets are
// the mount itself, new folders in it, a path that starts on another file
// system and climbs back onto the mount, and a symbolic link into it. After
// every refusal nothing is new on the mount, and the image is unchanged.
//
// Needs root, loop devices and FUSE; skips where they are missing. The mounts
// live in a private mount namespace of the test process, so that no other
// process sees them, and each is undone when its test ends.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>

#include "platform/platform.h"
#include "recover/recover.h"
#include "scan/internal/scan_task.h"
#include "scan/json.h"
#include "scan/scan.h"
#include "support/image_builder.h"
#include "support/mount_namespace.h"
#include "support/run_program.h"
#include "support/unchanged_images.h"

namespace kestrilo::testing {
namespace {

namespace fs = std::filesystem;

std::optional<std::string> tool(const std::string& name) {
    for (const char* folder : {"/usr/sbin", "/usr/bin", "/sbin", "/bin"}) {
        std::error_code error;
        const fs::path path = fs::path(folder) / name;
        if (fs::exists(path, error)) return path.string();
    }
    return std::nullopt;
}

std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

// A mount undone when the object goes: unmounted, or detached when busy.
class Mounted {
public:
    explicit Mounted(fs::path point) : point_(std::move(point)) {}
    ~Mounted() {
        if (::umount2(point_.c_str(), 0) != 0) ::umount2(point_.c_str(), MNT_DETACH);
    }
    Mounted(const Mounted&) = delete;
    Mounted& operator=(const Mounted&) = delete;
    const fs::path& point() const { return point_; }

private:
    fs::path point_;
};

// A loop device over a file, detached when the object goes, or as soon as
// nothing holds it once `release` has been called.
class LoopDevice {
public:
    // Attaches the file; the reason in `failure` when that fails.
    LoopDevice(const fs::path& file, bool read_only) {
        const auto losetup = tool("losetup");
        if (!losetup) {
            failure_ = "losetup is not installed (Debian package util-linux)";
            return;
        }
        std::vector<std::string> args{"--find", "--show"};
        if (read_only) args.push_back("--read-only");
        args.push_back(file.string());
        const ProgramRun run = run_program(*losetup, args);
        if (run.status != 0 || !run.out.starts_with("/dev/")) {
            failure_ = "no loop device: " + trimmed(run.err);
            return;
        }
        device_ = trimmed(run.out);
    }
    ~LoopDevice() { release(); }
    LoopDevice(const LoopDevice&) = delete;
    LoopDevice& operator=(const LoopDevice&) = delete;

    // Detaching a device in use makes the kernel detach it when the last user
    // goes, so a test that dies keeps no device.
    void release() {
        if (device_.empty() || released_) return;
        released_ = true;
        run_program(*tool("losetup"), {"--detach", device_});
    }

    const std::string& device() const { return device_; }
    const std::string& failure() const { return failure_; }

private:
    std::string device_;
    std::string failure_;
    bool released_ = false;
};

// Mounts `source` (an image file or a block device) at `point` with ntfs-3g.
std::optional<std::string> mount_ntfs3g(const std::string& source, const fs::path& point,
                                        bool read_only) {
    const auto ntfs3g = tool("ntfs-3g");
    if (!ntfs3g) return "ntfs-3g is not installed";
    // noatime: looking at the mount writes nothing into the image.
    const ProgramRun run = run_program(
        *ntfs3g, {"-o", read_only ? "ro,noatime" : "rw,noatime", source, point.string()});
    if (run.status != 0) return "ntfs-3g cannot mount here: " + trimmed(run.err + run.out);
    return std::nullopt;
}

// Every path under the folder, the folder's own entries included.
std::set<std::string> tree_of(const fs::path& folder) {
    std::set<std::string> paths;
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error))
        paths.insert(it->path().string());
    return paths;
}

std::string refusal(const std::string& source) {
    return "不能恢复到源盘 " + source + "，请选另一块磁盘或U盘";
}

// A folder on the machine's temporary file system holding the mount points and
// a folder beside them, and a file system of its own (tmpfs) for the image
// copies: so the copy, the mount and the folder beside it lie on three file
// systems.
class MountTest : public ::testing::Test {
protected:
    void SetUp() override {
        const fs::path fixture = fs::path(KESTRILO_TEST_IMAGE_DIR) / "sample.img";
        if (!fs::exists(fixture)) GTEST_SKIP() << "the sample image has not been made (CTest fixture ntfs_image)";
        if (const auto reason = private_mount_namespace()) GTEST_SKIP() << *reason;
        fixture_hash_ = file_sha256(fixture);

        fs::create_directory(dir_ / "images");
        if (::mount("tmpfs", (dir_ / "images").c_str(), "tmpfs", 0, "size=64m") != 0)
            GTEST_SKIP() << "cannot mount a tmpfs: " << std::strerror(errno);
        images_.emplace(dir_ / "images");
        fs::create_directory(dir_ / "other");
        image_ = dir_ / "images" / "copy.img";
        fs::copy_file(fixture, image_);

        std::atomic<bool> cancel{false};
        auto scanned = scan::scan_task(image_.string(), false, std::nullopt, cancel, {});
        ASSERT_TRUE(scanned) << scanned.error();
        rows_ = std::move(scanned->files);
        ASSERT_FALSE(rows_.empty());
    }

    // A fresh mount point beside the other folder.
    fs::path mount_point(const std::string& name) {
        const fs::path point = dir_ / name;
        fs::create_directory(point);
        return point;
    }

    // Every target on the mount is refused for every source, and nothing is
    // made on the mount. What lies beside it may gain the folder that the
    // climbing path makes on its way.
    void expect_every_target_refused(const fs::path& mount, const std::vector<std::string>& sources) {
        fs::create_directory_symlink(mount, dir_ / "link");
        const std::vector<fs::path> targets = {
            mount,
            mount / "restore",
            mount / "restore" / "deeper",
            dir_ / "other" / "missing" / ".." / ".." / mount.filename() / "restore",
            dir_ / "link" / "restore",
        };
        const auto before = tree_of(mount);
        ASSERT_FALSE(before.empty()) << "the mount shows no files";
        for (const std::string& source : sources) {
            auto opened = ntfs::open_ntfs_volume(source, ntfs::LayoutNeed::BootOnly);
            ASSERT_TRUE(opened) << source;
            for (const fs::path& target : targets) {
                SCOPED_TRACE(source + " into " + target.string());
                const auto report = recover::recover_to_dir(*opened, rows_, target.string());
                ASSERT_FALSE(report) << "accepted: " << report->written << " files written";
                EXPECT_EQ(report.error(), refusal(source));
                EXPECT_EQ(tree_of(mount), before);
                std::error_code ignored;
                fs::remove_all(dir_ / "other" / "missing", ignored);
            }
        }
        fs::remove(dir_ / "link");

        // The same recovery beside the mount writes: the refusals were no accident.
        for (const std::string& source : sources) {
            auto opened = ntfs::open_ntfs_volume(source, ntfs::LayoutNeed::BootOnly);
            ASSERT_TRUE(opened);
            const auto report = recover::recover_to_dir(*opened, rows_, (dir_ / "other" / "restore").string());
            ASSERT_TRUE(report) << report.error();
            EXPECT_GT(report->written, 0u);
            fs::remove_all(dir_ / "other" / "restore");
        }
    }

    // A file written on a read-write mount lands in the image: the mount is
    // what the refusals kept recovery off.
    void expect_writes_reach_the_image(const fs::path& mount) {
        const std::string before = file_sha256(image_);
        write_file(mount / "written.txt", Bytes(8192, std::byte{0x5a}));
        ::sync();
        EXPECT_NE(file_sha256(image_), before) << "writing on the mount left the image as it was";
    }

    TempDir dir_;
    std::optional<Mounted> images_;
    fs::path image_;
    std::string fixture_hash_;
    std::vector<scan::FoundFile> rows_;
};

TEST_F(MountTest, LoopDeviceMountsOfTheImageAreRefused) {
    for (const bool read_only : {true, false}) {
        SCOPED_TRACE(read_only ? "read-only" : "read-write");
        LoopDevice loop(image_, read_only);
        if (!loop.failure().empty()) GTEST_SKIP() << loop.failure();
        const fs::path point = mount_point(read_only ? "loop-ro" : "loop-rw");
        if (const auto failure = mount_ntfs3g(loop.device(), point, read_only))
            GTEST_SKIP() << *failure;
        {
            const Mounted mounted(point);
            loop.release();
            const std::string mounted_hash = file_sha256(image_);
            expect_every_target_refused(point, {image_.string(), loop.device()});
            EXPECT_EQ(file_sha256(image_), mounted_hash) << "the image changed while mounted";
            if (!read_only) expect_writes_reach_the_image(point);
        }
        // Read-only, nothing at all was written; read-write, ntfs-3g's own
        // mount marks may differ from the fixture's bytes.
        if (read_only) {
            EXPECT_EQ(file_sha256(image_), fixture_hash_);
        }
    }
}

TEST_F(MountTest, FuseMountsOfTheImageFileAreRefused) {
    for (const bool read_only : {true, false}) {
        SCOPED_TRACE(read_only ? "read-only" : "read-write");
        const fs::path point = mount_point(read_only ? "fuse-ro" : "fuse-rw");
        if (const auto failure = mount_ntfs3g(image_.string(), point, read_only))
            GTEST_SKIP() << *failure;
        {
            const Mounted mounted(point);
            const std::string mounted_hash = file_sha256(image_);
            expect_every_target_refused(point, {image_.string()});
            EXPECT_EQ(file_sha256(image_), mounted_hash) << "the image changed while mounted";
            if (!read_only) expect_writes_reach_the_image(point);
        }
        if (read_only) {
            EXPECT_EQ(file_sha256(image_), fixture_hash_);
        }
    }
}

// The mount table keeps the path the image had when it was mounted; renamed
// afterwards, the image is still what the mount writes into.
TEST_F(MountTest, FuseMountOfAnImageRenamedAfterMountingIsRefused) {
    const fs::path point = mount_point("fuse-renamed");
    if (const auto failure = mount_ntfs3g(image_.string(), point, false)) GTEST_SKIP() << *failure;
    const Mounted mounted(point);
    const fs::path moved = image_.parent_path() / "moved.img";
    fs::rename(image_, moved);
    const std::string mounted_hash = file_sha256(moved);
    expect_every_target_refused(point, {moved.string()});
    EXPECT_EQ(file_sha256(moved), mounted_hash) << "the image changed while mounted";
    fs::rename(moved, image_);
}

}  // namespace
}  // namespace kestrilo::testing

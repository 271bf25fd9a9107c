#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "recover_fixture.h"

namespace kestrilo::testing {
namespace {

namespace fs = std::filesystem;
using recover::RecoverReport;

constexpr std::uint64_t kImageClusters = 6 * 1024;  // 24 MiB
constexpr std::uint64_t kFfCluster = 40;
constexpr std::uint64_t kZeroCluster = 41;
constexpr std::uint64_t kTiB = std::uint64_t{1} << 40;

PatternImage make_image() {
    return PatternImage(kImageClusters * kCluster,
                        {{kFfCluster * kCluster, Bytes(kCluster, std::byte{0xFF})},
                         {kZeroCluster * kCluster, Bytes(kCluster, std::byte{0x00})}});
}

// Rows whose `volume` is empty and a read path that is empty name no source, so
// these tests may put image and target on one file system; the refusal has its
// own tests below.
std::expected<RecoverReport, std::string> recover_rows(const PatternImage& image,
                                                       std::span<const scan::FoundFile> rows,
                                                       const fs::path& target) {
    return recover::recover_to_dir(image.volume, kCluster, 512, rows, target.string(), "");
}

void expect_matches_model(const PatternImage& image, std::span<const scan::FoundFile> rows,
                          const fs::path& target) {
    const auto model = model_recovery(image.volume, rows, target.string());
    const auto report = recover_rows(image, rows, target);
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ(report->written, model.report.written);
    EXPECT_EQ(report->bytes, model.report.bytes);
    EXPECT_EQ(report->target, model.report.target);
    EXPECT_EQ(report->errors, model.report.errors);
    ASSERT_EQ(report->checks.size(), model.report.checks.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].id);
        EXPECT_EQ(report->checks[i], model.report.checks[i]);
    }
    std::set<std::string> expected_names;
    for (const auto& [name, content] : model.files) {
        expected_names.insert(name);
        SCOPED_TRACE(name);
        EXPECT_TRUE(read_file(target / name) == content);
    }
    EXPECT_EQ(folder_names(target), expected_names);
}

// Streaming must give what reading each file whole gives: the same files, the
// same bytes, the same report, for every way a row's runs can end or lie.
TEST(RecoverToDir, StreamingMatchesWholeContent) {
    const PatternImage image = make_image();
    const std::uint64_t end = kImageClusters;
    const std::vector<scan::FoundFile> rows = {
        run_row("mft-1", "partial.txt", 5000, {run(7, 2)}),
        run_row("mft-2", "fragmented.bin", 8 * kCluster - 100,
                {run(100, 2), run(10, 3), sparse(2), run(50, 1)}),
        // The head is gathered from two runs, 96 bytes from the first.
        run_row("mft-3", "straddle.bin", 3000, {run(3, 1), run(20, 1)}, 4000),
        run_row("mft-4", "skip-run.bin", 2000, {run(3, 1), run(20, 2)}, 6000),
        // Several pieces, with the head offset inside the first one.
        run_row("mft-5", "long.bin", 5000 * kCluster - 123, {run(256, 5000)}, 123),
        // The second piece lies past the image's end: 8 MiB written, suspect.
        run_row("mft-6", "cut.bin", 5000 * kCluster, {run(end - 3000, 5000)}),
        // The first piece is unreadable: nothing read, cleared.
        run_row("mft-7", "gone.bin", 5000 * kCluster, {run(end - 1000, 5000)}),
        // A size of 1 TiB over a run that runs off the image.
        run_row("mft-8", "huge.bin", kTiB, {run(10, kTiB / kCluster)}),
        run_row("mft-9", "sparse-head.bin", 8192, {sparse(1), run(5, 1)}),
        run_row("mft-11", "ff.jpg", 8192, {run(kFfCluster, 1), run(5, 1)}),
        run_row("mft-12", "zero.doc", 8192, {run(kZeroCluster, 1), run(5, 1)}),
        // 96 zero bytes and then data: not cleared.
        run_row("mft-13", "zero-then-data.bin", 4192, {run(kZeroCluster, 1), run(5, 1)}, 4000),
        run_row("mft-14", "zero-then-sparse.bin", 4192, {run(kZeroCluster, 1), sparse(1)}, 4000),
        run_row("mft-15", "small-sparse.txt", 100, {sparse(1)}),
        run_row("mft-16", "small.txt", 100, {run(9, 1)}),
        run_row("mft-17", "size0.txt", 0, {run(9, 1)}),
        run_row("mft-18", "beyond.bin", 10, {run(9, 1)}, 5000),
        run_row("mft-19", "short-runs.bin", 10'000, {run(5, 1)}),
        run_row("mft-20", "zero-run.bin", 3 * kCluster, {run(5, 1), run(6, 0), run(7, 1)}),
        run_row("carve-21-PNG", "carved.png", 1000, {run(12, 1)}, 512),
        resident_row("mft-22", "resident.txt", bytes_of("hello\r\nabc"), 99, 5),
        resident_row("mft-23", "resident-empty.txt", {}),
        run_row("mft-24", "no-data.txt", 4096, {}),
    };
    TempDir out;
    expect_matches_model(image, rows, out / "restore");
    // A second recovery into the same folder replaces the files.
    expect_matches_model(image, rows, out / "restore");
}

TEST(RecoverToDir, ContentFollowsTheRowsRules) {
    const PatternImage image = make_image();
    TempDir out;
    const fs::path target = out / "a" / "b";
    Bytes resident = pattern_bytes(900'000, 700);
    const std::vector<scan::FoundFile> rows = {
        resident_row("mft-1", "res.bin", resident, 10, 50),
        run_row("carve-5-6", "x*y?.txt", 1000, {run(12, 1)}, 512),
        run_row("mft-7", "..", 0, {}),
    };
    const auto report = recover_rows(image, rows, target);
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ(report->written, 2u);
    EXPECT_EQ(report->bytes, 1700u);
    EXPECT_EQ(report->errors,
              std::vector<std::string>{"..: 数据簇已清空或被覆盖，无内容可恢复"});
    ASSERT_EQ(report->checks.size(), 3u);
    EXPECT_EQ(report->checks[2], (recover::ContentCheck{"..", "cleared", "没有读到任何数据"}));
    EXPECT_EQ(read_file(target / "mft-1_res.bin"), resident);
    EXPECT_EQ(read_file(target / "carve-5-6_x_y_.txt"), pattern_bytes(12 * kCluster + 512, 1000));
    EXPECT_EQ(folder_names(target),
              (std::set<std::string>{"mft-1_res.bin", "carve-5-6_x_y_.txt"}));
}

// A claim of 1 TiB of sparse clusters is judged by its first piece of zeros and
// read no further (reading it whole would need 1 TiB of memory).
TEST(RecoverToDir, SparseTebibyteIsClearedAtOnce) {
    const PatternImage image = make_image();
    TempDir out;
    const std::vector<scan::FoundFile> rows = {
        run_row("mft-10", "sparse-tib.bin", kTiB, {sparse(kTiB / kCluster)})};
    const auto report = recover_rows(image, rows, out.path());
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ(report->checks, (std::vector<recover::ContentCheck>{
                                  {"sparse-tib.bin", "cleared",
                                   "前 512 字节全为 0x00/0xFF，簇内容已被清零"}}));
    EXPECT_TRUE(folder_names(out.path()).empty());
}

TEST(RecoverToDir, EmptyListCreatesTheFolder) {
    const PatternImage image = make_image();
    TempDir out;
    const fs::path target = out / "x" / "y" / "z";
    const auto report = recover_rows(image, {}, target);
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ(*report, (RecoverReport{0, 0, target.string(), {}, {}}));
    EXPECT_TRUE(fs::is_directory(target));
    EXPECT_EQ(serialize_recover_report(*report),
              "{\"written\":0,\"bytes\":0,\"target\":\"" + target.string() +
                  "\",\"errors\":[],\"checks\":[]}");
}

TEST(RecoverToDir, ReportAsJson) {
    const RecoverReport report{
        2, UINT64_MAX, "/t\"q", {"a: 数据簇已清空或被覆盖，无内容可恢复"},
        {{"a", "cleared", "没有读到任何数据"}, {"b", "ok", "文本内容可读"}}};
    EXPECT_EQ(recover::serialize_recover_report(report),
              "{\"written\":2,\"bytes\":18446744073709551615,\"target\":\"/t\\\"q\","
              "\"errors\":[\"a: 数据簇已清空或被覆盖，无内容可恢复\"],"
              "\"checks\":[{\"name\":\"a\",\"status\":\"cleared\",\"detail\":\"没有读到任何数据\"},"
              "{\"name\":\"b\",\"status\":\"ok\",\"detail\":\"文本内容可读\"}]}");
}

TEST(RecoverToDir, TargetMustBeAbsolute) {
    const PatternImage image = make_image();
    for (const char* target : {"", "restore", "./restore", "D:\\restore", "D:out", "\\restore",
                               "~/restore"}) {
        SCOPED_TRACE(target);
        const auto report =
            recover::recover_to_dir(image.volume, kCluster, 512, {}, target, "");
        ASSERT_FALSE(report);
        EXPECT_EQ(report.error(), "目标目录必须是绝对路径");
    }
}

TEST(RecoverToDir, ClearedRowLeavesAnExistingFileAlone) {
    const PatternImage image = make_image();
    TempDir out;
    const std::vector<scan::FoundFile> rows = {
        run_row("mft-1", "z.txt", 8192, {run(kZeroCluster, 1), run(5, 1)})};
    write_file(out / "mft-1_z.txt", bytes_of("keep me"));
    const auto report = recover_rows(image, rows, out.path());
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ(report->written, 0u);
    EXPECT_EQ(read_file(out / "mft-1_z.txt"), bytes_of("keep me"));
}

// Whatever stands at an output name is replaced by a fresh file: a symbolic or
// hard link planted there must not carry the bytes anywhere else.
TEST(RecoverToDir, LinksAtTheOutputNameAreNotFollowed) {
    const PatternImage image = make_image();
    TempDir out;
    TempDir elsewhere;
    const fs::path target = out / "restore";
    fs::create_directories(target);
    write_file(elsewhere / "victim-soft", bytes_of("soft"));
    write_file(elsewhere / "victim-hard", bytes_of("hard"));
    fs::create_symlink(elsewhere / "victim-soft", target / "mft-1_a.txt");
    fs::create_hard_link(elsewhere / "victim-hard", target / "mft-2_b.txt");
    fs::create_symlink(elsewhere / "missing", target / "mft-3_c.txt");

    const std::vector<scan::FoundFile> rows = {
        resident_row("mft-1", "a.txt", bytes_of("new a")),
        resident_row("mft-2", "b.txt", bytes_of("new b")),
        run_row("mft-3", "c.txt", 100, {run(9, 1)}),
    };
    const auto report = recover_rows(image, rows, target);
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ(report->written, 3u);
    EXPECT_EQ(read_file(elsewhere / "victim-soft"), bytes_of("soft"));
    EXPECT_EQ(read_file(elsewhere / "victim-hard"), bytes_of("hard"));
    EXPECT_FALSE(fs::exists(elsewhere / "missing"));
    for (const char* name : {"mft-1_a.txt", "mft-2_b.txt", "mft-3_c.txt"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target / name)));
    }
    EXPECT_EQ(read_file(target / "mft-1_a.txt"), bytes_of("new a"));
    EXPECT_EQ(read_file(target / "mft-3_c.txt"), pattern_bytes(9 * kCluster, 100));
    // Ordinary permissions: at most rw-r--r--, and the owner may read and write.
    const auto perms = fs::status(target / "mft-2_b.txt").permissions();
    EXPECT_EQ(perms & ~(fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                        fs::perms::others_read),
              fs::perms::none);
    EXPECT_EQ(perms & (fs::perms::owner_read | fs::perms::owner_write),
              fs::perms::owner_read | fs::perms::owner_write);
}

TEST(RecoverToDir, FailedCreationIsRecordedPerFile) {
    const PatternImage image = make_image();
    TempDir out;
    fs::create_directories(out / "mft-1_dir.txt" / "inside");
    const std::vector<scan::FoundFile> rows = {
        resident_row("mft-1", "dir.txt", bytes_of("abc")),
        run_row("mft-2", "dir-runs.txt", 100, {run(9, 1)}),
        resident_row("mft-3", "fine.txt", bytes_of("fine")),
    };
    fs::create_directories(out / "mft-2_dir-runs.txt" / "inside");
    const auto report = recover_rows(image, rows, out.path());
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ(report->written, 1u);
    EXPECT_EQ(report->bytes, 4u);
    EXPECT_EQ(report->errors, (std::vector<std::string>{
                                  "dir.txt: Is a directory (os error 21)",
                                  "dir-runs.txt: Is a directory (os error 21)"}));
    EXPECT_EQ(report->checks.size(), 3u);
    EXPECT_EQ(report->checks[0], (recover::ContentCheck{"dir.txt", "ok", "文本内容可读"}));
}

TEST(RecoverToDir, FolderThatCannotBeCreatedFailsTheCall) {
    const PatternImage image = make_image();
    TempDir out;
    write_file(out / "file", bytes_of("x"));
    const auto under_file = recover_rows(image, {}, out / "file" / "sub");
    ASSERT_FALSE(under_file);
    EXPECT_EQ(under_file.error(), "Not a directory (os error 20)");
    const auto is_file = recover_rows(image, {}, out / "file");
    ASSERT_FALSE(is_file);
    EXPECT_EQ(is_file.error(), "File exists (os error 17)");
}

// ---------------------------------------------------------------------------
// The source's disk is refused.

TEST(RecoverToDir, TargetOnTheImagesFileSystemIsRefused) {
    const PatternImage image = make_image();  // in the temporary folder
    TempDir out;                              // on the same file system
    const std::string image_path = image.path.string();
    const std::string refused = "不能恢复到源盘 " + image_path + "，请选另一块磁盘或U盘";
    scan::FoundFile row = resident_row("mft-1", "a.txt", bytes_of("abc"));
    row.volume = image_path;
    scan::FoundFile detached = row;
    detached.volume = "";

    struct Case {
        const char* name;
        std::vector<scan::FoundFile> rows;
        std::string read_path;
        fs::path target;
    };
    const std::vector<Case> cases = {
        {"by the first row's volume", {row}, "", out / "restore"},
        {"by the path actually read", {detached}, image_path, out / "restore"},
        {"by the path read, with no rows", {}, image_path, out / "restore"},
        {"a target not yet there, deep down", {row}, image_path, out / "n" / "e" / "w"},
        {"a target inside the image's own path", {row}, "", image.path / "sub"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto report = recover::recover_to_dir(image.volume, kCluster, 512, c.rows,
                                                    c.target.string(), c.read_path);
        ASSERT_FALSE(report);
        EXPECT_EQ(report.error(), refused);
        EXPECT_TRUE(folder_names(out.path()).empty()) << "nothing is created";
    }
}

TEST(RecoverToDir, SourceTextLosesTrailingSeparators) {
    TempDir source;
    TempDir out;
    const auto refusal = recover::source_disk_conflict(source.path().string() + "//",
                                                       (out / "t").string());
    EXPECT_EQ(refusal, "不能恢复到源盘 " + source.path().string() + "，请选另一块磁盘或U盘");
    EXPECT_EQ(recover::source_disk_conflict("", out.path().string()), std::nullopt);
    EXPECT_EQ(recover::source_disk_conflict("/", out.path().string()), std::nullopt);
    EXPECT_EQ(recover::source_disk_conflict((source / "missing.img").string(),
                                            out.path().string()),
              std::nullopt);
}

// A folder on another file system than the temporary one, when the machine has one.
std::optional<fs::path> other_file_system_folder() {
    const auto temp = platform::folder_device(fs::temp_directory_path().string());
    for (const char* candidate : {"/dev/shm", "/run/shm"}) {
        std::error_code ignored;
        if (!fs::is_directory(candidate, ignored)) continue;
        const auto device = platform::folder_device(candidate);
        if (device && temp && *device != *temp) return fs::path(candidate);
    }
    return std::nullopt;
}

TEST(RecoverToDir, SymbolicLinksInTheTargetAreResolved) {
    const auto other = other_file_system_folder();
    if (!other) GTEST_SKIP() << "no second file system to test with";
    const fs::path image_path = *other / ("kestrilo-source-" + std::to_string(std::rand()));
    write_file(image_path, pattern_bytes(0, 4096));
    TempDir out;
    fs::create_directory_symlink(*other, out / "link");
    const auto through_link =
        recover::source_disk_conflict(image_path.string(), (out / "link" / "restore").string());
    const auto beside = recover::source_disk_conflict(image_path.string(), (out / "restore").string());
    fs::remove(image_path);
    EXPECT_TRUE(through_link.has_value());
    EXPECT_EQ(beside, std::nullopt);
}

// A block device node of the given device, if /dev has one we may see.
std::optional<fs::path> block_device_node(std::optional<platform::DeviceId> wanted) {
    std::error_code error;
    for (fs::directory_iterator it("/dev", error), end; !error && it != end; it.increment(error)) {
        const auto source = platform::source_device(it->path().string());
        if (source && source->block_device && (!wanted || source->device == *wanted))
            return it->path();
    }
    return std::nullopt;
}

TEST(RecoverToDir, TargetOnARawSourceDiskIsRefused) {
    TempDir out;
    const auto device = platform::folder_device(out.path().string());
    const auto node = block_device_node(device);
    if (!node) GTEST_SKIP() << "no block device node for the temporary folder's device";
    const auto refusal = recover::source_disk_conflict(node->string(), (out / "r").string());
    EXPECT_EQ(refusal, "不能恢复到源盘 " + node->string() + "，请选另一块磁盘或U盘");
}

// Fake sysfs trees: the block source and the temporary folder's device as two
// partitions of one disk, as partitions of two disks, or the folder's device
// stacked on the other partition of the source's disk.
void write_partition(const fs::path& sysfs, platform::DeviceId id, const std::string& disk,
                     const std::string& disk_dev, const std::string& partition) {
    const fs::path folder = sysfs / "devices" / "pci0" / "block" / disk / partition;
    fs::create_directories(folder);
    std::ofstream(folder.parent_path() / "dev") << disk_dev << "\n";
    std::ofstream(folder / "dev") << id.major << ":" << id.minor << "\n";
    std::ofstream(folder / "partition") << "1\n";
    fs::create_directories(sysfs / "dev" / "block");
    fs::create_symlink(fs::path("../../devices/pci0/block") / disk / partition,
                       sysfs / "dev" / "block" /
                           (std::to_string(id.major) + ":" + std::to_string(id.minor)));
}

TEST(RecoverToDir, TargetOnAnotherPartitionOfTheRawSourceDiskIsRefused) {
    TempDir out;
    const auto target_device = platform::folder_device(out.path().string());
    ASSERT_TRUE(target_device);
    std::optional<fs::path> node;
    std::error_code error;
    for (fs::directory_iterator it("/dev", error), end; !error && it != end; it.increment(error)) {
        const auto source = platform::source_device(it->path().string());
        if (source && source->block_device && source->device != *target_device) {
            node = it->path();
            break;
        }
    }
    if (!node) GTEST_SKIP() << "no block device node besides the temporary folder's";
    const auto source = *platform::source_device(node->string());

    TempDir same_disk;
    write_partition(same_disk.path(), source.device, "sdz", "250:0", "sdz1");
    write_partition(same_disk.path(), *target_device, "sdz", "250:0", "sdz2");
    TempDir two_disks;
    write_partition(two_disks.path(), source.device, "sdy", "250:0", "sdy1");
    write_partition(two_disks.path(), *target_device, "sdx", "250:16", "sdx1");

    // The target's file system sits on dm-0, itself on the source disk's other partition.
    TempDir stacked;
    write_partition(stacked.path(), source.device, "sdz", "250:0", "sdz1");
    write_partition(stacked.path(), {250, 2}, "sdz", "250:0", "sdz2");
    const fs::path dm = stacked / "devices/virtual/block/dm-0";
    fs::create_directories(dm / "slaves");
    std::ofstream(dm / "dev") << target_device->major << ":" << target_device->minor << "\n";
    fs::create_symlink("../../../../pci0/block/sdz/sdz2", dm / "slaves/sdz2");
    fs::create_symlink("../../devices/virtual/block/dm-0",
                       stacked / "dev/block" /
                           (std::to_string(target_device->major) + ":" +
                            std::to_string(target_device->minor)));

    const std::string target = (out / "r").string();
    const std::string refused = "不能恢复到源盘 " + node->string() + "，请选另一块磁盘或U盘";
    EXPECT_EQ(recover::source_disk_conflict(node->string(), target, same_disk.path().string()),
              refused);
    EXPECT_EQ(recover::source_disk_conflict(node->string(), target, stacked.path().string()),
              refused);
    EXPECT_EQ(recover::source_disk_conflict(node->string(), target, two_disks.path().string()),
              std::nullopt);
}

// ---------------------------------------------------------------------------
// A write that fails midway leaves no partial file. The failure comes from a
// file size limit, set by a shell for a child run of this same test program.

constexpr const char* kChildFolderVariable = "KESTRILO_RECOVER_WRITE_LIMIT_FOLDER";

std::vector<scan::FoundFile> write_limit_rows() {
    return {
        resident_row("mft-1", "small.txt", bytes_of("fits under the limit")),
        resident_row("mft-2", "big.bin", pattern_bytes(0, 64 * 1024)),
        run_row("mft-3", "runs.txt", 300 * kCluster, {run(5, 100), run(200, 200)}),
        resident_row("mft-4", "after.txt", bytes_of("still written")),
    };
}

TEST(RecoverWriteLimit, DISABLED_ChildRun) {
    const char* folder = std::getenv(kChildFolderVariable);
    ASSERT_NE(folder, nullptr);
    auto volume = ntfs::open_volume((fs::path(folder) / "pattern.img").string());
    ASSERT_TRUE(volume);
    const auto rows = write_limit_rows();
    const auto report = recover::recover_to_dir(*volume, kCluster, 512, rows,
                                                (fs::path(folder) / "restore").string(), "");
    ASSERT_TRUE(report) << report.error();
    const auto model = model_recovery(*volume, rows, report->target);
    EXPECT_EQ(report->written, 2u);
    EXPECT_EQ(report->bytes, 20u + 13u);
    EXPECT_EQ(report->errors, (std::vector<std::string>{"big.bin: File too large (os error 27)",
                                                        "runs.txt: File too large (os error 27)"}));
    EXPECT_EQ(report->checks, model.report.checks);
}

TEST(RecoverToDir, FailedWriteRemovesThePartialFile) {
    TempDir folder;
    write_file(folder / "pattern.img", pattern_bytes(0, 512 * kCluster));
    const fs::path self = fs::read_symlink("/proc/self/exe");
    // 16 blocks of 512 bytes (or of 1 KiB, as the shell counts): 8 KiB at least.
    const std::string command = "ulimit -f 16 && trap '' XFSZ && " +
                                std::string(kChildFolderVariable) + "='" + folder.path().string() +
                                "' exec '" + self.string() +
                                "' --gtest_also_run_disabled_tests"
                                " --gtest_filter=RecoverWriteLimit.DISABLED_ChildRun"
                                " > /dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << "the child run failed";
    EXPECT_EQ(folder_names(folder / "restore"),
              (std::set<std::string>{"mft-1_small.txt", "mft-4_after.txt"}));
}

}  // namespace
}  // namespace kestrilo::testing

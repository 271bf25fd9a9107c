#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include <csignal>
#include <thread>

#if !defined(_WIN32)
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "recover_fixture.h"
#include "text/json_writer.h"
#if !defined(_WIN32)
#include "support/small_tmpfs.h"
#include "support/os_texts.h"
#endif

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

using recover::CheckStatus;

std::expected<RecoverReport, std::string> recover_rows(const PatternImage& image,
                                                       std::span<const scan::FoundFile> rows,
                                                       const fs::path& target) {
    return recover::recover_to_dir(image.source, rows, target.string());
}

void expect_matches_model(const PatternImage& image, std::span<const scan::FoundFile> rows,
                          const fs::path& target) {
    const auto model = model_recovery(image.source, rows, target.string());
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
    KESTRILO_NEED_SOURCE_APART(image);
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
        // The image ends inside the second piece: 12 MiB written, suspect.
        run_row("mft-6", "cut.bin", 5000 * kCluster, {run(end - 3000, 5000)}),
        // The run starts past the image's end: nothing read, cleared.
        run_row("mft-7", "gone.bin", 5000 * kCluster, {run(end + 1000, 5000)}),
        // The image ends inside the first piece.
        run_row("mft-25", "tail.bin", 5000 * kCluster, {run(end - 1000, 5000)}),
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
    KESTRILO_NEED_SOURCE_APART(image);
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
    EXPECT_EQ(report->checks[2], (recover::ContentCheck{"..", CheckStatus::Cleared, "没有读到任何数据"}));
    EXPECT_EQ(read_file(target / "mft-1_res.bin"), resident);
    EXPECT_EQ(read_file(target / "carve-5-6_x_y_.txt"), pattern_bytes(12 * kCluster + 512, 1000));
    EXPECT_EQ(folder_names(target),
              (std::set<std::string>{"mft-1_res.bin", "carve-5-6_x_y_.txt"}));
}

// A claim of 1 TiB of sparse clusters is judged by its first piece of zeros and
// read no further (reading it whole would need 1 TiB of memory).
TEST(RecoverToDir, SparseTebibyteIsClearedAtOnce) {
    const PatternImage image = make_image();
    KESTRILO_NEED_SOURCE_APART(image);
    TempDir out;
    const std::vector<scan::FoundFile> rows = {
        run_row("mft-10", "sparse-tib.bin", kTiB, {sparse(kTiB / kCluster)})};
    const auto report = recover_rows(image, rows, out.path());
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ(report->checks, (std::vector<recover::ContentCheck>{
                                  {"sparse-tib.bin", CheckStatus::Cleared,
                                   "前 512 字节全为 0x00/0xFF，簇内容已被清零"}}));
    EXPECT_TRUE(folder_names(out.path()).empty());
}

TEST(RecoverToDir, EmptyListCreatesTheFolder) {
    const PatternImage image = make_image();
    KESTRILO_NEED_SOURCE_APART(image);
    TempDir out;
    const fs::path target = out / "x" / "y" / "z";
    const auto report = recover_rows(image, {}, target);
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ(*report, (RecoverReport{0, 0, target.string(), {}, {}}));
    EXPECT_TRUE(fs::is_directory(target));
    std::string target_json;
    text::append_json_string(target_json, target.string());
    EXPECT_EQ(serialize_recover_report(*report),
              "{\"written\":0,\"bytes\":0,\"target\":" + target_json +
                  ",\"errors\":[],\"checks\":[]}");
}

TEST(RecoverToDir, ReportAsJson) {
    const RecoverReport report{
        2, UINT64_MAX, "/t\"q", {"a: 数据簇已清空或被覆盖，无内容可恢复"},
        {{"a", CheckStatus::Cleared, "没有读到任何数据"}, {"b", CheckStatus::Ok, "文本内容可读"}}};
    EXPECT_EQ(recover::serialize_recover_report(report),
              "{\"written\":2,\"bytes\":18446744073709551615,\"target\":\"/t\\\"q\","
              "\"errors\":[\"a: 数据簇已清空或被覆盖，无内容可恢复\"],"
              "\"checks\":[{\"name\":\"a\",\"status\":\"cleared\",\"detail\":\"没有读到任何数据\"},"
              "{\"name\":\"b\",\"status\":\"ok\",\"detail\":\"文本内容可读\"}]}");
}

TEST(RecoverToDir, TargetMustBeAbsolute) {
    const PatternImage image = make_image();
#if defined(_WIN32)
    // Windows: a drive letter, ':' and a separator, or two separators.
    const auto targets = {"", "restore", "./restore", "/restore", "D:out", "\\restore", "~/restore"};
#else
    const auto targets = {"", "restore", "./restore", "D:\\restore", "D:out", "\\restore",
                          "~/restore"};
#endif
    for (const char* target : targets) {
        SCOPED_TRACE(target);
        const auto report = recover::recover_to_dir(image.source, {}, target);
        ASSERT_FALSE(report);
        EXPECT_EQ(report.error(), "目标目录必须是绝对路径");
    }
}

TEST(RecoverToDir, ClearedRowLeavesAnExistingFileAlone) {
    const PatternImage image = make_image();
    KESTRILO_NEED_SOURCE_APART(image);
    TempDir out;
    const std::vector<scan::FoundFile> rows = {
        run_row("mft-1", "z.txt", 8192, {run(kZeroCluster, 1), run(5, 1)})};
    write_file(out / "mft-1_z.txt", bytes_of("keep me"));
    const auto report = recover_rows(image, rows, out.path());
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ(report->written, 0u);
    EXPECT_EQ(read_file(out / "mft-1_z.txt"), bytes_of("keep me"));
}

#if !defined(_WIN32)  // symbolic links need a privilege on Windows
// Whatever stands at an output name is replaced by a fresh file: a symbolic or
// hard link planted there must not carry the bytes anywhere else.
TEST(RecoverToDir, LinksAtTheOutputNameAreNotFollowed) {
    const PatternImage image = make_image();
    KESTRILO_NEED_SOURCE_APART(image);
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
#endif

TEST(RecoverToDir, FailedCreationIsRecordedPerFile) {
    const PatternImage image = make_image();
    KESTRILO_NEED_SOURCE_APART(image);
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
                                  "dir.txt: " + os_text(kIsAFolder),
                                  "dir-runs.txt: " + os_text(kIsAFolder)}));
    // A file that was not written is never "ok": its check tells why.
    EXPECT_EQ(report->checks,
              (std::vector<recover::ContentCheck>{
                  {"dir.txt", CheckStatus::Unknown, os_text(kIsAFolder)},
                  {"dir-runs.txt", CheckStatus::Unknown, os_text(kIsAFolder)},
                  {"fine.txt", CheckStatus::Ok, "文本内容可读"}}));
}

TEST(RecoverToDir, FolderThatCannotBeCreatedFailsTheCall) {
    const PatternImage image = make_image();
    KESTRILO_NEED_SOURCE_APART(image);
    TempDir out;
    write_file(out / "file", bytes_of("x"));
    const auto under_file = recover_rows(image, {}, out / "file" / "sub");
    ASSERT_FALSE(under_file);
    EXPECT_EQ(under_file.error(), os_text(kFileOnTheWay));
    const auto is_file = recover_rows(image, {}, out / "file");
    ASSERT_FALSE(is_file);
    EXPECT_EQ(is_file.error(), os_text(kFileAtTheEnd));
}


// ---------------------------------------------------------------------------
// A target that the source backs is refused, whatever the caller passes.

std::string refusal(const std::string& source_path) {
    return "不能恢复到源盘 " + source_path + "，请选另一块磁盘或U盘";
}

// The source is known by its open handle: no row's `volume`, no path in the
// opened volume and no root of the kernel's views turns the refusal off.
TEST(RecoverToDir, NothingACallerPassesTurnsTheRefusalOff) {
    TempDir source_dir;  // the image and the targets share the temporary folder
    const fs::path image_path = source_dir / "pattern.img";
    write_file(image_path, pattern_bytes(0, 64 * kCluster));
    TempDir out;
    TempDir empty_roots;

    scan::FoundFile row = run_row("mft-1", "a.txt", 100, {run(1, 1)});
    scan::FoundFile blank = row;
    blank.volume = "";
    scan::FoundFile elsewhere = row;
    elsewhere.volume = "/dev/null";

    struct Case {
        const char* name;
        std::vector<scan::FoundFile> rows;
        std::string source_path;  // as the opened volume holds it
        fs::path target;
        platform::SystemRoots roots;
    };
#if defined(_WIN32)
    const platform::SystemRoots fake_roots{};  // Windows reads no views to fake
#else
    const platform::SystemRoots fake_roots{(empty_roots / "sys").string(),
                                           (empty_roots / "mountinfo").string()};
#endif
    const std::vector<Case> cases = {
        {"rows naming no source, the path blank", {blank}, "", out / "restore", {}},
        {"rows naming another source", {elsewhere}, "/dev/null", out / "restore", {}},
        {"no rows", {}, image_path.string(), out / "restore", {}},
        {"no sysfs, no mountinfo", {row}, image_path.string(), out / "restore", fake_roots},
        {"a target not yet there, deep down", {row}, image_path.string(), out / "n" / "e" / "w", {}},
        {"a target inside the image's own path", {row}, image_path.string(), image_path / "sub", {}},
        {"a target with a trailing separator", {row}, image_path.string(), out.path() / "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ntfs::OpenedVolume source = open_pattern_volume(image_path);
        source.path = c.source_path;
        const auto report = recover::recover_to_dir(source, c.rows, c.target.string(), c.roots);
        ASSERT_FALSE(report);
        EXPECT_EQ(report.error(), refusal(c.source_path));
        EXPECT_TRUE(folder_names(out.path()).empty()) << "nothing is created";
    }
    EXPECT_EQ(folder_names(source_dir.path()), (std::set<std::string>{"pattern.img"}));
}

TEST(RecoverToDir, SourcePathLosesTrailingSeparators) {
    TempDir dir;
    write_file(dir / "image.img", pattern_bytes(0, kCluster));
    ntfs::OpenedVolume source = open_pattern_volume(dir / "image.img");
    source.path = (dir / "image.img").string() + "/\\/";
    const auto report = recover::recover_to_dir(source, {}, (dir / "t").string());
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error(), refusal((dir / "image.img").string()));
}

#if !defined(_WIN32)  // symbolic links need a privilege on Windows
// The folder that is written into is what counts, not the path's text: a
// target whose nearest existing ancestor lies elsewhere may climb back onto
// the source's file system through "..", or reach it through a link.
TEST(RecoverToDir, TheFolderWrittenIntoIsChecked) {
    const PatternImage image = make_image();
    KESTRILO_NEED_SOURCE_APART(image);
    TempDir out;
    const std::vector<scan::FoundFile> rows = {resident_row("mft-1", "a.txt", bytes_of("abc"))};

    // out/missing/../../…/ climbs to the root and down to the image's folder.
    fs::path climb = out / "missing";
    for (auto it = out.path().begin(); it != out.path().end(); ++it) {
        if (it->string() != "/") climb /= "..";
    }
    climb /= "..";
    climb /= image.dir.path().relative_path();
    climb /= "x";
    fs::create_directory_symlink(image.dir.path(), out / "link");

    for (const fs::path& target : {climb, out / "link" / "restore", out / "link"}) {
        SCOPED_TRACE(target.string());
        const auto report = recover_rows(image, rows, target);
        ASSERT_FALSE(report);
        EXPECT_EQ(report.error(), refusal(image.path.string()));
        EXPECT_EQ(folder_names(image.dir.path()), (std::set<std::string>{"pattern.img"}));
    }
    const auto beside = recover_rows(image, rows, out / "restore");
    ASSERT_TRUE(beside) << beside.error();
    EXPECT_EQ(beside->written, 1u);
}
#endif

// ---------------------------------------------------------------------------
// Whole files or none.

// The names in the folder that files still being written have.
[[maybe_unused]] std::vector<std::string> partial_names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const std::string& name : folder_names(folder))
        if (name.starts_with(platform::PARTIAL_FILE_PREFIX)) names.push_back(name);
    return names;
}

// A pattern image with a small resident row and a big row of `clusters`
// clusters after it.
struct SmallThenBig {
    explicit SmallThenBig(std::uint64_t clusters)
        : big_clusters(clusters), image((clusters + 64) * kCluster) {}
    std::vector<scan::FoundFile> rows() const {
        return {resident_row("mft-1", "small.txt", bytes_of("finished first")),
                run_row("mft-2", "big.bin", big_clusters * kCluster, {run(64, big_clusters)})};
    }
    std::uint64_t big_clusters;
    PatternImage image;
};

#if !defined(_WIN32)  // fork and SIGKILL: Linux only
// A recovery killed in the middle of a large file leaves no file under that
// file's name, only a hidden temporary file; the files it finished before keep
// theirs. A later recovery into the same folder writes the file whole and
// takes the leftover for nothing.
TEST(RecoverToDir, AKilledRecoveryLeavesNoCutFileUnderItsName) {
    constexpr std::uint64_t kBigClusters = 16 * 1024;  // 64 MiB, eight pieces of the run reader
    const SmallThenBig fixture(kBigClusters);
    const PatternImage& image = fixture.image;
    KESTRILO_NEED_SOURCE_APART(image);
    TempDir out;
    const std::vector<scan::FoundFile> rows = fixture.rows();

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Slow reads, so that the parent finds the big file half written.
        platform::set_read_fault([](std::uint64_t, std::size_t) -> std::optional<platform::IoError> {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            return std::nullopt;
        });
        (void)recover_rows(image, rows, out.path());
        ::_exit(0);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool half_written = false;
    while (!half_written && std::chrono::steady_clock::now() < deadline) {
        for (const std::string& name : partial_names(out.path())) {
            std::error_code error;
            const auto size = fs::file_size(out / name, error);
            if (!error && size >= recover::RUN_READ_PIECE) half_written = true;
        }
        if (!half_written) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(half_written) << "the big file was never seen half written";
    ASSERT_TRUE(WIFSIGNALED(status)) << "the recovery ended before it was killed";

    EXPECT_EQ(read_file(out / "mft-1_small.txt"), bytes_of("finished first"));
    EXPECT_FALSE(fs::exists(out / "mft-2_big.bin"));
    const auto leftovers = partial_names(out.path());
    ASSERT_EQ(leftovers.size(), 1u);
    EXPECT_LT(fs::file_size(out / leftovers[0]), kBigClusters * kCluster);

    const auto again = recover_rows(image, rows, out.path());
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->written, 2u);
    EXPECT_TRUE(read_file(out / "mft-2_big.bin") == pattern_bytes(64 * kCluster, kBigClusters * kCluster));
    EXPECT_EQ(partial_names(out.path()), leftovers);
}
#endif

// A stop ends the recovery inside the file under way, which is removed; the
// files finished before it keep their names, and no later row is started.
TEST(RecoverToDir, AStopEndsTheFileUnderWayAndKeepsTheFinishedOnes) {
    const SmallThenBig fixture(8 * 1024);
    const PatternImage& image = fixture.image;
    KESTRILO_NEED_SOURCE_APART(image);
    TempDir out;
    std::vector<scan::FoundFile> rows = fixture.rows();
    rows.push_back(resident_row("mft-3", "after.txt", bytes_of("never started")));
    std::atomic<bool> stop{false};
    int reads = 0;
    platform::set_read_fault([&](std::uint64_t, std::size_t) -> std::optional<platform::IoError> {
        if (++reads == 2) stop.store(true);  // after the first piece of the big file
        return std::nullopt;
    });
    const auto report = recover::recover_to_dir(image.source, rows, out.path().string(), {}, stop);
    platform::set_read_fault(nullptr);
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ(report->written, 1u);
    ASSERT_EQ(report->checks.size(), 1u);
    EXPECT_EQ(report->checks[0].status, CheckStatus::Ok);
    EXPECT_EQ(folder_names(out.path()), (std::set<std::string>{"mft-1_small.txt"}));
}

// ---------------------------------------------------------------------------
// The target's limits: its free space, its name length, holes.

#if !defined(_WIN32)  // a tmpfs of its own: Linux only
// On a full target, files whose clusters were cleared are still "cleared": the
// verdict needs no room, so they are never counted as failed writes. Only a
// file that would be written meets the shortage.
TEST(RecoverToDir, ClearedFilesOnAFullTargetStayCleared) {
    const PatternImage image = make_image();
    KESTRILO_NEED_SOURCE_APART(image);
    SmallTmpfs disk(1 << 20);
    if (disk.why_not()) GTEST_SKIP() << "needs a tmpfs of its own to fill: " << *disk.why_not();
    {
        std::ofstream fill(disk.path() / "fill", std::ios::binary);
        const std::string block(4096, 'f');
        while (disk.free_bytes() > 0 && fill.write(block.data(), block.size())) fill.flush();
    }
    ASSERT_EQ(disk.free_bytes(), 0u);

    const std::vector<scan::FoundFile> rows = {
        run_row("mft-1", "zeros.bin", 4096, {run(kZeroCluster, 1)}),
        run_row("mft-2", "ones.bin", 4096, {run(kFfCluster, 1)}),
        resident_row("mft-3", "empty-resident.txt", Bytes(600, std::byte{0})),
        run_row("mft-4", "data.txt", 100, {run(9, 1)}),
    };
    const auto report = recover_rows(image, rows, disk.path());
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ(report->written, 0u);
    ASSERT_EQ(report->checks.size(), 4u);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(report->checks[i].status, CheckStatus::Cleared);
    EXPECT_EQ(report->checks[3].status, CheckStatus::Unknown);
    EXPECT_EQ(report->checks[3].detail, "目标磁盘空间不足，需要 100 字节，只剩 0 字节");
    EXPECT_EQ(report->errors, (std::vector<std::string>{
                                  "zeros.bin: 数据簇已清空或被覆盖，无内容可恢复",
                                  "ones.bin: 数据簇已清空或被覆盖，无内容可恢复",
                                  "empty-resident.txt: 数据簇已清空或被覆盖，无内容可恢复",
                                  "data.txt: 目标磁盘空间不足，需要 100 字节，只剩 0 字节"}));
    EXPECT_EQ(folder_names(disk.path()), (std::set<std::string>{"fill"}));
}
#endif

// A row whose allocated clusters would need more room than the target has is
// not started; the rows after it are recovered.
TEST(RecoverToDir, RowLargerThanTheFreeSpaceIsNotStarted) {
    const auto other = other_file_system();
    if (!other) GTEST_SKIP() << "no second file system for the source";
    TempDir dir(*other);
    const fs::path image_path = dir / "huge.img";
    constexpr std::uint64_t kPiB = std::uint64_t{1} << 50;
    {
        std::ofstream(image_path).put('x');
        std::error_code error;
        fs::resize_file(image_path, kPiB, error);
        if (error) GTEST_SKIP() << "cannot make a sparse image of 1 PiB: " << error.message();
    }
    const ntfs::OpenedVolume source = open_pattern_volume(image_path);
    TempDir out;
    const std::vector<scan::FoundFile> rows = {
        run_row("mft-1", "huge.bin", kPiB, {run(0, kPiB / kCluster)}),
        resident_row("mft-2", "after.txt", bytes_of("still written")),
    };
    const auto report = recover::recover_to_dir(source, rows, out.path().string());
    fs::remove(image_path);
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ(report->written, 1u);
    ASSERT_EQ(report->checks.size(), 2u);
    EXPECT_EQ(report->checks[0].status, CheckStatus::Unknown);
    EXPECT_TRUE(report->checks[0].detail.starts_with("目标磁盘空间不足，需要 1125899906842624 字节，只剩 "))
        << report->checks[0].detail;
    ASSERT_EQ(report->errors.size(), 1u);
    EXPECT_EQ(report->errors[0], "huge.bin: " + report->checks[0].detail);
    EXPECT_EQ(folder_names(out.path()), (std::set<std::string>{"mft-2_after.txt"}));
}

#if !defined(_WIN32)  // allocated blocks by stat: Linux only
// Sparse runs become holes: a claim of 4 GiB of sparse clusters in the middle
// and at the end costs no space, and the file still has its full length.
TEST(RecoverToDir, SparseRunsAreWrittenAsHoles) {
    const PatternImage image = make_image();
    KESTRILO_NEED_SOURCE_APART(image);
    TempDir out;
    constexpr std::uint64_t kGiBClusters = (std::uint64_t{1} << 30) / kCluster;
    const std::uint64_t middle_size = 2 * kCluster + 4 * kGiBClusters * kCluster;
    const std::vector<scan::FoundFile> rows = {
        run_row("mft-1", "middle.bin", middle_size, {run(5, 1), sparse(4 * kGiBClusters), run(6, 1)}),
        run_row("mft-2", "tail.bin", kCluster + 4 * kGiBClusters * kCluster,
                {run(5, 1), sparse(4 * kGiBClusters)}),
    };
    const auto report = recover_rows(image, rows, out.path());
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ(report->written, 2u);
    for (const auto& row : rows) {
        const fs::path file = out / recover::output_file_name(row.id, row.name);
        SCOPED_TRACE(file.string());
        EXPECT_EQ(fs::file_size(file), row.size);
        struct stat info {};
        ASSERT_EQ(::stat(file.c_str(), &info), 0);
        EXPECT_LT(static_cast<std::uint64_t>(info.st_blocks) * 512, std::uint64_t{16} << 20);
    }
    std::ifstream middle(out / "mft-1_middle.bin", std::ios::binary);
    Bytes last(kCluster);
    middle.seekg(static_cast<std::streamoff>(middle_size - kCluster));
    middle.read(reinterpret_cast<char*>(last.data()), static_cast<std::streamsize>(kCluster));
    EXPECT_EQ(last, cluster_bytes(6, 1));
}
#endif

// Names longer than the file system takes are shortened, so the file is
// written; control characters never reach a name.
TEST(RecoverToDir, LongAndControlNamesAreWritten) {
    const PatternImage image = make_image();
    KESTRILO_NEED_SOURCE_APART(image);
    TempDir out;
    std::string long_name;
    for (int i = 0; i < 120; ++i) long_name += "报";
    const std::vector<scan::FoundFile> rows = {
        resident_row("mft-1", long_name + ".txt", bytes_of("long")),
        resident_row("mft-2", "line\nbreak\x7f.txt", bytes_of("control")),
    };
    const auto report = recover_rows(image, rows, out.path());
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ(report->written, 2u);
    EXPECT_TRUE(report->errors.empty());
    for (const std::string& name : folder_names(out.path())) {
        EXPECT_LE(name.size(), 255u) << name;
        EXPECT_EQ(name.find_first_of("\n\x7f"), std::string::npos);
    }
}

// ---------------------------------------------------------------------------
// A write that fails midway leaves no partial file, the check tells the
// failure, and the file's walk ends at once. The failure comes from a file size
// limit, set by a shell for a child run of this same test program.

#if !defined(_WIN32)  // a child under ulimit and SIGXFSZ: Linux only
constexpr const char* kChildImageVariable = "KESTRILO_RECOVER_WRITE_LIMIT_IMAGE";
constexpr const char* kChildTargetVariable = "KESTRILO_RECOVER_WRITE_LIMIT_TARGET";

std::vector<scan::FoundFile> write_limit_rows() {
    return {
        resident_row("mft-1", "small.txt", bytes_of("fits under the limit")),
        resident_row("mft-2", "big.bin", pattern_bytes(0, 64 * 1024)),
        run_row("mft-3", "runs.txt", 300 * kCluster, {run(5, 100), run(200, 200)}),
        resident_row("mft-4", "after.txt", bytes_of("still written")),
    };
}

TEST(RecoverWriteLimit, DISABLED_ChildRun) {
    const char* image = std::getenv(kChildImageVariable);
    const char* target = std::getenv(kChildTargetVariable);
    ASSERT_NE(image, nullptr);
    ASSERT_NE(target, nullptr);
    const ntfs::OpenedVolume source = open_pattern_volume(image);
    const auto rows = write_limit_rows();
    const auto report = recover::recover_to_dir(source, rows, target);
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ(report->written, 2u);
    EXPECT_EQ(report->bytes, 20u + 13u);
    EXPECT_EQ(report->errors, (std::vector<std::string>{"big.bin: File too large (os error 27)",
                                                        "runs.txt: File too large (os error 27)"}));
    ASSERT_EQ(report->checks.size(), 4u);
    for (std::size_t i : {1u, 2u}) {
        EXPECT_EQ(report->checks[i],
                  (recover::ContentCheck{rows[i].name, CheckStatus::Unknown,
                                         "File too large (os error 27)"}));
    }

    // A run of three pieces whose first write fails is read no further.
    const BadArea counter(0, 0);
    const std::vector<scan::FoundFile> long_row = {
        run_row("mft-5", "long.bin", 3 * recover::RUN_READ_PIECE, {run(0, 3 * 2048)})};
    const auto long_report = recover::recover_to_dir(source, long_row, target);
    ASSERT_TRUE(long_report);
    EXPECT_EQ(long_report->written, 0u);
    EXPECT_EQ(counter.reads(), 1u);
}

TEST(RecoverToDir, FailedWriteRemovesThePartialFile) {
    const PatternImage image(3 * 2048 * kCluster);
    KESTRILO_NEED_SOURCE_APART(image);
    TempDir folder;
    const fs::path self = fs::read_symlink("/proc/self/exe");
    // 16 blocks of 512 bytes (or of 1 KiB, as the shell counts): 8 KiB at least.
    const std::string command = "ulimit -f 16 && trap '' XFSZ && " +
                                std::string(kChildImageVariable) + "='" + image.path.string() +
                                "' " + kChildTargetVariable + "='" +
                                (folder / "restore").string() + "' exec '" + self.string() +
                                "' --gtest_also_run_disabled_tests"
                                " --gtest_filter=RecoverWriteLimit.DISABLED_ChildRun"
                                " > /dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << "the child run failed";
    EXPECT_EQ(folder_names(folder / "restore"),
              (std::set<std::string>{"mft-1_small.txt", "mft-4_after.txt"}));
}

#endif
}  // namespace
}  // namespace kestrilo::testing

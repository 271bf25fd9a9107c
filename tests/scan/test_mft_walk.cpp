// The scan's MFT walk on synthetic volumes: start failures, rows and counters,
// batches inside fragments, progress, cancellation, the candidate trim, and
// damaged $MFTs that must neither crash nor hang the scan.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>

#include "scan/scan.h"
#include "support/image_builder.h"

namespace kestrilo::testing {
namespace {

using ntfs::DataRun;
using scan::FoundFile;
using scan::ScanProgress;
using scan::ScanResult;

constexpr std::uint64_t kJan2024 = 133'485'408'000'000'000;  // 2024-01-01 00:00:00
constexpr std::uint64_t kMar2023 = 133'221'024'000'000'000;  // 2023-03-01 00:00:00

struct ScanRun {
    std::expected<ScanResult, std::string> result;
    std::vector<ScanProgress> steps;
};

// Runs the scan with a sink that records every step; `on_step` may set the
// cancel flag from inside the sink, as a cancel arriving from another thread would.
ScanRun run_scan(const std::filesystem::path& image, bool deep = false,
                 std::optional<scan::ScanFilter> filter = std::nullopt, bool canceled = false,
                 std::function<bool(const ScanProgress&)> cancel_on = nullptr) {
    std::atomic<bool> cancel{canceled};
    ScanRun run{std::unexpected(std::string()), {}};
    scan::ProgressSink sink = [&](ScanProgress step) {
        if (cancel_on && cancel_on(step)) cancel.store(true);
        run.steps.push_back(std::move(step));
    };
    run.result = scan::scan_task(image.string(), deep, filter, cancel, sink);
    return run;
}

ScanResult scan_ok(const std::filesystem::path& image, std::optional<scan::ScanFilter> filter = {}) {
    auto run = run_scan(image, false, std::move(filter));
    EXPECT_TRUE(run.result.has_value()) << run.result.error();
    return run.result ? std::move(*run.result) : ScanResult{};
}

Bytes deleted_file(std::string_view name, std::uint64_t parent, std::string_view content,
                   std::uint32_t record_size = 1024) {
    return RecordBuilder(record_size)
        .in_use(false)
        .standard_information(kJan2024)
        .file_name(parent, name)
        .resident_data(bytes_of(content))
        .build();
}

std::vector<std::string> ids_of(const std::vector<FoundFile>& rows) {
    std::vector<std::string> ids;
    for (const FoundFile& row : rows) ids.push_back(row.id);
    return ids;
}

const FoundFile* row_by_id(const ScanResult& result, std::string_view id) {
    for (const FoundFile& row : result.files)
        if (row.id == id) return &row;
    return nullptr;
}

ScanProgress step(std::uint64_t done, std::uint64_t total, std::uint64_t found,
                  const char* phase = "MFT") {
    return {done, total, found, phase};
}

TEST(MftWalk, FailsOnlyAtItsStartWithTheExactTexts) {
    TempDir dir;
    write_file(dir / "short.img", Bytes(100));
    write_file(dir / "zeros.img", Bytes(4096));
    BootSpec wide;
    wide.bytes_per_sector = 8192;
    write_file(dir / "geometry.img", make_boot_sector(wide));
    write_file(dir / "boot-only.img", make_boot_sector({}));  // record 0 lies past the end

    struct Case {
        const char* image;
        std::string error;
    };
    const Case cases[] = {
        {"none.img", "无法打开 " + (dir / "none.img").string() +
                         ": No such file or directory (os error 2)（原始卷需管理员权限）"},
        {"short.img", "读取引导扇区失败: failed to fill whole buffer"},
        {"zeros.img", "not an NTFS boot sector"},
        {"geometry.img", "invalid boot geometry bps=8192 spc=8"},
        {"boot-only.img", "failed to fill whole buffer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.image);
        auto run = run_scan(dir / c.image, true);
        ASSERT_FALSE(run.result.has_value());
        EXPECT_EQ(run.result.error(), c.error);
        EXPECT_TRUE(run.steps.empty());
    }
}

// A small sound volume with every kind of record the walk tells apart.
class SoundVolume : public ::testing::Test {
protected:
    void SetUp() override {
        ImageBuilder image;
        image.record(5, RecordBuilder().directory(true).file_name(5, ".").build());
        image.record(16, RecordBuilder().directory(true).file_name(5, "Docs").build());
        image.record(17, RecordBuilder().in_use(false).directory(true).file_name(16, "Old").build());
        image.record(18, deleted_file("report.txt", 16, "hello"));
        image.record(19, RecordBuilder()
                             .in_use(false)
                             .file_name(17, "movie.bin", kMar2023)
                             .nonresident_data(movie_runs_, 20000)
                             .build());
        image.record(20, RecordBuilder()
                             .in_use(false)
                             .standard_information(kJan2024)
                             .file_name(5, "empty.txt")
                             .resident_data({})
                             .build());
        image.record(21, RecordBuilder()
                             .in_use(false)
                             .standard_information(0)
                             .file_name(5, "zero-time.doc", kMar2023)
                             .resident_data(bytes_of("abc"))
                             .build());
        image.record(22, RecordBuilder()
                             .in_use(false)
                             .base_ref(18)
                             .file_name(16, "extension.txt")
                             .resident_data(bytes_of("x"))
                             .build());
        image.record(23, RecordBuilder().in_use(false).standard_information(kJan2024).build());
        image.record(24, deleted_file("$R3KZ1.docx", 5, "s"));
        image.record(25, deleted_file(".", 5, "s"));
        image.record(26, deleted_file(".profile", 5, "export A=1"));
        image.record(27, RecordBuilder().file_name(5, "live.txt").resident_data(bytes_of("l")).build());
        image.record(28, deleted_file("high-ref.txt", (std::uint64_t{1} << 32) + 16, "0123456"));
        image.record(29, deleted_file("orphan.txt", 1234, "01234567"));
        image.record(30, deleted_file("late-parent.txt", 200, "012345678"));
        image.record(31, RecordBuilder().in_use(false).signature("BAAD").file_name(5, "bad.txt").build());
        image.record(200, RecordBuilder().in_use(false).directory(true).file_name(5, "Late").build());
        path_ = dir_ / "sound.img";
        image.write(path_);
    }

    TempDir dir_;
    std::filesystem::path path_;
    std::vector<DataRun> movie_runs_ = {{100, 3}, {std::nullopt, 2}};
};

TEST_F(SoundVolume, ListsDeletedFilesWithCountersAndSummary) {
    const Bytes before = read_file(path_);
    auto run = run_scan(path_);
    ASSERT_TRUE(run.result.has_value()) << run.result.error();
    const ScanResult& r = *run.result;

    EXPECT_EQ(r.volume, path_.string());
    EXPECT_EQ(r.mode, "quick");
    EXPECT_EQ(r.boot.cluster_size, 4096u);
    EXPECT_EQ(r.boot.mft_lcn, 4u);
    EXPECT_FALSE(r.canceled);
    EXPECT_EQ(r.scanned_records, 18u);
    EXPECT_EQ(r.scanned_bytes, 256u * 1024);

    // Largest first: the default order.
    EXPECT_EQ(ids_of(r.files),
              (std::vector<std::string>{"mft-19", "mft-26", "mft-30", "mft-29", "mft-28",
                                        "mft-18", "mft-21", "mft-20"}));

    FoundFile movie;
    movie.id = "mft-19";
    movie.volume = path_.string();
    movie.name = "movie.bin";
    movie.parent = "Old";
    movie.size = 20000;
    movie.modified = "2023-03-01 00:00:00";
    movie.method = "mft";
    movie.runs = movie_runs_;
    movie.selected = true;
    EXPECT_EQ(*row_by_id(r, "mft-19"), movie);

    FoundFile report;
    report.id = "mft-18";
    report.volume = path_.string();
    report.name = "report.txt";
    report.parent = "Docs";
    report.size = 5;
    report.modified = "2024-01-01 00:00:00";
    report.method = "mft";
    report.resident = bytes_of("hello");
    report.selected = true;
    EXPECT_EQ(*row_by_id(r, "mft-18"), report);

    const FoundFile& empty = *row_by_id(r, "mft-20");
    EXPECT_EQ(empty.method, "mft-empty");
    EXPECT_EQ(empty.resident, Bytes{});
    EXPECT_FALSE(empty.selected);
    EXPECT_EQ(empty.parent, ".");
    // A $STANDARD_INFORMATION time of 0 wins over a valid $FILE_NAME time.
    EXPECT_EQ(row_by_id(r, "mft-21")->modified, std::nullopt);
    EXPECT_EQ(row_by_id(r, "mft-28")->parent, "Docs");  // 2^32 + 16 is looked up as 16
    EXPECT_EQ(row_by_id(r, "mft-29")->parent, "MFT#1234");
    EXPECT_EQ(row_by_id(r, "mft-30")->parent, "Late");  // folder met after the file

    const scan::ScanDiag& d = r.diag;
    EXPECT_EQ(d.mft_runs, 1u);
    EXPECT_EQ(d.parsed, 18u);
    EXPECT_EQ(d.in_use, 4u);
    EXPECT_EQ(d.is_dir, 2u);
    EXPECT_EQ(d.base_ref, 1u);
    EXPECT_EQ(d.no_name, 1u);
    EXPECT_EQ(d.system_name, 2u);
    EXPECT_EQ(d.no_data, 1u);
    EXPECT_EQ(d.matched, 8u);
    EXPECT_EQ(d.listed, 8u);
    EXPECT_EQ(d.truncated, 0u);
    EXPECT_EQ(d.text,
              "MFT 分片 1 / 寻址 分片映射 / 解析 18 / 在用 4 / 目录 2 / 扩展 1 / 无文件名 1 / "
              "系统名 2 / 无数据(TRIM) 1 / 符合条件 8 / 列出 8");

    // Record 0 is in use, so its step comes first; the extension record and the
    // system names are candidates too.
    EXPECT_EQ(run.steps, (std::vector<ScanProgress>{step(0, 256, 0), step(256, 256, 12, "整理结果")}));
    EXPECT_EQ(read_file(path_), before);
}

TEST_F(SoundVolume, FilterRunsBeforeCandidatesAndAgainOnRows) {
    scan::ScanFilter filter;
    filter.ext = "txt";
    filter.parent = "docs";
    auto run = run_scan(path_, false, filter);
    ASSERT_TRUE(run.result.has_value());
    // Candidates: the .txt files (the extension record's name is .txt too).
    EXPECT_EQ(run.steps.back(), step(256, 256, 6, "整理结果"));
    EXPECT_EQ(ids_of(run.result->files), (std::vector<std::string>{"mft-28", "mft-18"}));
    EXPECT_EQ(run.result->diag.matched, 2u);
    EXPECT_EQ(run.result->diag.base_ref, 1u);
}

// An $MFT of 2,000 records in one run.
std::filesystem::path two_thousand_records(const TempDir& dir, ImageBuilder image = ImageBuilder()) {
    image.mft_runs({{4, 500}});
    auto path = dir / "n2000.img";
    image.write(path);
    return path;
}

TEST(MftWalk, ProgressStepsComeAtMultiplesOf512UnlessTheFilterRejectsThatFile) {
    TempDir dir;
    ImageBuilder image;
    image.record(1024, deleted_file("drop.bin", 5, "x"));
    image.record(1536, deleted_file("keep.txt", 5, "y"));
    auto path = two_thousand_records(dir, image);

    auto all = run_scan(path);
    ASSERT_TRUE(all.result.has_value());
    EXPECT_EQ(all.steps, (std::vector<ScanProgress>{step(0, 2000, 0), step(512, 2000, 0),
                                                    step(1024, 2000, 1), step(1536, 2000, 2),
                                                    step(2000, 2000, 2, "整理结果")}));

    scan::ScanFilter filter;
    filter.name = "keep";
    auto kept = run_scan(path, false, filter);
    ASSERT_TRUE(kept.result.has_value());
    EXPECT_EQ(kept.steps, (std::vector<ScanProgress>{step(0, 2000, 0), step(512, 2000, 0),
                                                     step(1536, 2000, 1),
                                                     step(2000, 2000, 1, "整理结果")}));
    EXPECT_EQ(ids_of(kept.result->files), std::vector<std::string>{"mft-1536"});
}

// Folders met in different batches name the rows of other batches; a parent
// that is no folder, or lies past every folder, keeps its number.
TEST(MftWalk, ParentsAreFoundWhicheverBatchHoldsThem) {
    TempDir dir;
    ImageBuilder image;
    for (auto [n, name] : {std::pair<std::uint64_t, const char*>{20, "First"}, {1100, "Middle"},
                           {1990, "Last"}})
        image.record(n, RecordBuilder().directory(true).file_name(5, name).build());
    struct Row {
        std::uint64_t record;
        std::uint64_t parent;
        const char* parent_name;
    };
    const Row rows[] = {{30, 1990, "Last"},     {1050, 20, "First"},  {1500, 1100, "Middle"},
                        {1600, 1500, "MFT#1500"}, {1995, 5000, "MFT#5000"},
                        {1996, (7ull << 48) | 20, "First"}};
    for (const Row& row : rows)
        image.record(row.record, deleted_file("f" + std::to_string(row.record), row.parent, "x"));
    auto path = two_thousand_records(dir, image);

    for (const char* location : {"", "i"}) {
        SCOPED_TRACE(std::string("location filter '") + location + "'");
        scan::ScanFilter filter;
        filter.sort = "record";
        filter.parent = location;
        ScanResult r = scan_ok(path, filter);
        std::vector<std::string> parents;
        for (const FoundFile& file : r.files) parents.push_back(file.parent);
        if (*location == '\0') {
            EXPECT_EQ(parents, (std::vector<std::string>{"Last", "First", "Middle", "MFT#1500",
                                                         "MFT#5000", "First"}));
        } else {
            EXPECT_EQ(parents, (std::vector<std::string>{"First", "Middle", "First"}));
        }
    }
}

TEST(MftWalk, BatchesStayInsideFragmentsAndKeepRecordNumbers) {
    TempDir dir;
    {
        SCOPED_TRACE("batches of 1,024 records across two fragments");
        ImageBuilder image;
        image.mft_runs({{4, 300}, {1000, 200}});  // records 0-1199 and 1200-1999
        for (std::uint64_t n : {1023, 1024, 1199, 1200, 1999})
            image.record(n, deleted_file("f" + std::to_string(n) + ".txt", 5, "data"));
        image.write(dir / "two.img");
        scan::ScanFilter by_record;
        by_record.sort = "record";
        ScanResult r = scan_ok(dir / "two.img", by_record);
        EXPECT_EQ(ids_of(r.files), (std::vector<std::string>{"mft-1023", "mft-1024", "mft-1199",
                                                             "mft-1200", "mft-1999"}));
        EXPECT_EQ(r.files[3].name, "f1200.txt");
        EXPECT_EQ(r.diag.parsed, 6u);
        EXPECT_EQ(r.scanned_bytes, 2000u * 1024);
    }
    {
        SCOPED_TRACE("a sparse run keeps the numbers of the records after it");
        ImageBuilder image;
        image.mft_runs({{4, 1}, {std::nullopt, 1}, {50, 1}});
        image.record(2, deleted_file("a.txt", 5, "a"));
        image.record(9, deleted_file("b.txt", 5, "bb"));
        image.write(dir / "sparse.img");
        ScanResult r = scan_ok(dir / "sparse.img");
        EXPECT_EQ(ids_of(r.files), (std::vector<std::string>{"mft-9", "mft-2"}));
        EXPECT_EQ(r.diag.parsed, 3u);
        EXPECT_EQ(r.diag.mft_runs, 3u);
    }
    {
        SCOPED_TRACE("a fragment that ends inside a record");
        BootSpec boot;
        boot.sectors_per_cluster = 1;  // 512-byte clusters, 1,024-byte records
        boot.mft_lcn = 8;
        ImageBuilder image(boot);
        // 1,536 bytes, a 2,048-byte hole, then 4,096 bytes from $MFT byte 3,584.
        image.mft_runs({{8, 3}, {std::nullopt, 4}, {100, 8}});
        // Record 1 would straddle the first run's end: its bytes are never read.
        image.bytes_at(8 * 512 + 1024, deleted_file("straddles.txt", 5, "s"));
        // The third run starts at record 3584 / 1024 = 3.
        image.bytes_at(100 * 512, deleted_file("c3.txt", 5, "333"));
        image.bytes_at(100 * 512 + 2048, deleted_file("c5.txt", 5, "55555"));
        image.write(dir / "partial.img");
        ScanResult r = scan_ok(dir / "partial.img");
        EXPECT_EQ(ids_of(r.files), (std::vector<std::string>{"mft-5", "mft-3"}));
        EXPECT_EQ(r.files[1].name, "c3.txt");
        EXPECT_EQ(r.diag.parsed, 3u);
        EXPECT_EQ(r.scanned_bytes, 16u * 1024);  // 7 records raised to 16
    }
}

TEST(MftWalk, AFailedBatchReadIsSkippedAndTheWalkGoesOn) {
    TempDir dir;
    ImageBuilder image;
    // The middle run points far past the image's end.
    image.mft_runs({{4, 1}, {100'000, 1}, {20, 1}});
    image.size(21 * 4096);
    image.record(2, deleted_file("before.txt", 5, "b"));
    image.record(9, deleted_file("after.txt", 5, "aa"));
    image.write(dir / "hole.img");
    auto run = run_scan(dir / "hole.img");
    ASSERT_TRUE(run.result.has_value());
    EXPECT_EQ(ids_of(run.result->files), (std::vector<std::string>{"mft-9", "mft-2"}));
    EXPECT_EQ(run.result->diag.parsed, 3u);
    EXPECT_EQ(run.result->scanned_bytes, 16u * 1024);
    EXPECT_FALSE(run.result->canceled);
}

TEST(MftWalk, RecordZeroThatDoesNotParseGivesTheLinearFallback) {
    TempDir dir;
    ImageBuilder image;
    image.record0(RecordBuilder().signature("JUNK").build());
    image.bytes_at(4 * 4096 + 10 * 1024, deleted_file("found.txt", 5, "linear"));
    // 65,536 records from mft_lcn, bounded by the 1,040 that the image can hold.
    image.size(4 * 4096 + (1 << 20));
    image.write(dir / "linear.img");
    auto run = run_scan(dir / "linear.img");
    ASSERT_TRUE(run.result.has_value());
    const ScanResult& r = *run.result;
    EXPECT_EQ(ids_of(r.files), std::vector<std::string>{"mft-10"});
    EXPECT_EQ(r.diag.mft_runs, 0u);
    EXPECT_EQ(r.scanned_bytes, 1040u * 1024);
    EXPECT_TRUE(r.diag.text.starts_with("MFT 分片 0 / 寻址 线性回退 / 解析 1 / "));
    EXPECT_EQ(run.steps.back(), step(1040, 1040, 1, "整理结果"));
}

TEST(MftWalk, CancelBeforeTheFirstBatch) {
    TempDir dir;
    ImageBuilder image;
    image.record(16, deleted_file("a.txt", 5, "a"));
    image.bytes_at(1 << 20, bytes_of({0xFF, 0xD8, 0xFF, 0xE0}));
    image.size(2 << 20);
    image.write(dir / "v.img");
    for (bool deep : {false, true}) {
        SCOPED_TRACE(deep ? "deep" : "quick");
        auto run = run_scan(dir / "v.img", deep, std::nullopt, true);
        ASSERT_TRUE(run.result.has_value());
        const ScanResult& r = *run.result;
        EXPECT_TRUE(r.canceled);
        EXPECT_EQ(r.mode, deep ? "deep" : "quick");
        EXPECT_EQ(r.diag.parsed, 0u);
        EXPECT_EQ(r.scanned_records, 0u);
        EXPECT_EQ(r.scanned_bytes, 256u * 1024);
        EXPECT_TRUE(r.files.empty());
        EXPECT_EQ(run.steps, std::vector<ScanProgress>{step(256, 256, 0, "整理结果")});
    }
}

TEST(MftWalk, CancelDuringTheWalkOrDuringCarving) {
    TempDir dir;
    ImageBuilder image;
    image.mft_runs({{4, 1024}});  // 4,096 records: four batches, read ahead by workers
    image.record(100, deleted_file("early.txt", 5, "e"));
    image.record(1500, deleted_file("late.txt", 5, "l"));
    image.record(4000, deleted_file("last.txt", 5, "z"));
    image.bytes_at(6 << 20, bytes_of({0xFF, 0xD8, 0xFF, 0xE0}));  // carved in the seventh step
    image.size(8 << 20);
    image.write(dir / "v.img");
    const auto path = dir / "v.img";

    // The flag is set at the first step: the first batch finishes, no later
    // batch is taken, whatever the workers have read ahead.
    auto walk = run_scan(path, true, std::nullopt, false,
                         [](const ScanProgress& s) { return s.phase == "MFT"; });
    ASSERT_TRUE(walk.result.has_value());
    EXPECT_TRUE(walk.result->canceled);
    EXPECT_EQ(ids_of(walk.result->files), std::vector<std::string>{"mft-100"});
    EXPECT_EQ(walk.result->diag.parsed, 2u);
    EXPECT_EQ(walk.steps, (std::vector<ScanProgress>{step(0, 4096, 0), step(512, 4096, 1),
                                                     step(4096, 4096, 1, "整理结果")}));

    // Set at the first carving step: that step stays, the carve stops, and the
    // walk, which was not cut short, does not count as cancelled.
    auto carve = run_scan(path, true, std::nullopt, false,
                          [](const ScanProgress& s) { return s.phase == "签名扫描"; });
    ASSERT_TRUE(carve.result.has_value());
    EXPECT_FALSE(carve.result->canceled);
    EXPECT_EQ(carve.result->files.size(), 3u);
    EXPECT_EQ(carve.steps.back(), step(1 << 20, 8 << 20, 0, "签名扫描"));
    EXPECT_EQ(carve.result->scanned_bytes, 4096u * 1024 + (1 << 20) + 16);

    // Without a cancel the carve goes on and finds the JPG.
    auto full = run_scan(path, true);
    ASSERT_TRUE(full.result.has_value());
    EXPECT_NE(row_by_id(*full.result, "carve-6291456-JPG"), nullptr);
    EXPECT_EQ(full.result->scanned_bytes, 4096u * 1024 + (8 << 20) + 7 * 16);  // overlaps counted
    EXPECT_EQ(full.steps[8], step(4096, 4096, 3, "整理结果"));
}

TEST(MftWalk, DeepScanSkipsTheMftsOwnClusters) {
    TempDir dir;
    ImageBuilder image;
    // A resident GIF inside the $MFT is no carving hit; the same bytes outside are.
    using namespace std::literals;
    const Bytes gif = bytes_of("GIF89a\x01\x00\x01\x00 tiny gif body \x00\x3B"sv);
    image.record(16, RecordBuilder().in_use(false).file_name(5, "in-mft.gif").resident_data(gif).build());
    image.bytes_at(80 * 4096 + 100, gif);
    image.write(dir / "v.img");
    auto run = run_scan(dir / "v.img", true);
    ASSERT_TRUE(run.result.has_value());
    EXPECT_EQ(ids_of(run.result->files),
              (std::vector<std::string>{"mft-16", "carve-327780-GIF"}));
    const FoundFile& carved = run.result->files[1];
    EXPECT_EQ(carved.size, gif.size());
    EXPECT_EQ(carved.head_offset, 100u);
}

// 60,000 deleted files, each larger than the one before and with a long name:
// in the size order every one leads on arrival and the older ones drop out,
// so the names and runs of the rows that stay are moved as the dropped ones
// pile up. The rows are the last 20,000 files, whole.
TEST(MftWalk, RowsKeepTheirNamesWhileManyMoreComeAndGo) {
    constexpr std::uint64_t kFiles = 60'000;
    constexpr std::uint64_t kFirst = 16;
    const std::uint64_t clusters = (kFirst + kFiles) * 1024 / 4096 + 1;
    ImageBuilder image;
    const std::vector<DataRun> mft = {{4, clusters}};
    image.mft_runs(mft);
    auto name_of = [](std::uint64_t i) {
        std::string name = std::to_string(i) + "_";
        for (int k = 0; k < 100; ++k) name += "档";
        return name;
    };
    Bytes files(kFiles * 1024);
    for (std::uint64_t i = 0; i < kFiles; ++i) {
        const std::vector<DataRun> runs = {{100 + i, 1 + i}};
        Bytes r = RecordBuilder()
                      .in_use(false)
                      .file_name(5, name_of(i))
                      .nonresident_data(runs, 4096 * (1 + i))
                      .build();
        std::copy(r.begin(), r.end(), files.begin() + static_cast<std::ptrdiff_t>(i * 1024));
    }
    image.bytes_at(image.record_offset(kFirst), files);
    TempDir dir;
    image.write(dir / "growing.img");

    ScanResult r = scan_ok(dir / "growing.img");
    ASSERT_EQ(r.files.size(), 20'000u);
    EXPECT_EQ(r.diag.matched, kFiles);
    for (std::size_t k = 0; k < r.files.size(); ++k) {
        const std::uint64_t i = kFiles - 1 - k;
        ASSERT_EQ(r.files[k].id, "mft-" + std::to_string(kFirst + i));
        ASSERT_EQ(r.files[k].name, name_of(i));
        ASSERT_EQ(r.files[k].runs, (std::vector<DataRun>{{100 + i, 1 + i}}));
    }
}

// 250,000 deleted files of 256-byte records: the list is trimmed once, when the
// 200,001st arrives, to the 100,000 largest.
TEST(MftWalk, CandidateTrimKeepsTheLargestFiles) {
    constexpr std::uint64_t kFiles = 250'000;
    constexpr std::uint64_t kFirst = 16;
    constexpr std::uint64_t kRecords = kFirst + kFiles;
    BootSpec boot;
    boot.clusters_per_record = -8;
    const std::uint64_t clusters = kRecords * 256 / 4096;
    ImageBuilder image(boot);
    const std::vector<DataRun> mft = {{4, clusters}};
    image.mft_runs(mft);
    image.record0(RecordBuilder(256).file_name(5, "$MFT").nonresident_data(mft, clusters * 4096).build());
    Bytes files(kFiles * 256);
    auto size_of = [](std::uint64_t i) { return (i * 7919) % 5000; };  // many equal sizes
    for (std::uint64_t i = 0; i < kFiles; ++i) {
        Bytes r = RecordBuilder(256)
                      .in_use(false)
                      .file_name(5, "f" + std::to_string(i))
                      .nonresident_data({}, size_of(i))
                      .build();
        std::copy(r.begin(), r.end(), files.begin() + static_cast<std::ptrdiff_t>(i * 256));
    }
    image.bytes_at(image.record_offset(kFirst), files);
    TempDir dir;
    image.write(dir / "many.img");

    // What the walk should hold: a stable trim by size, then the later files.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> held;  // record, size
    for (std::uint64_t i = 0; i < kFiles; ++i) {
        if (held.size() == scan::ScanLimits{}.candidate_cap) {
            std::stable_sort(held.begin(), held.end(),
                             [](auto& a, auto& b) { return a.second > b.second; });
            held.resize(scan::ScanLimits{}.candidate_keep);
        }
        held.emplace_back(kFirst + i, size_of(i));
    }
    ASSERT_EQ(held.size(), 150'000u);
    auto expected_ids = [&](auto less) {
        auto sorted = held;
        std::stable_sort(sorted.begin(), sorted.end(), less);
        std::vector<std::string> ids;
        for (std::size_t k = 0; k < 20'000; ++k) ids.push_back("mft-" + std::to_string(sorted[k].first));
        return ids;
    };

    auto run = run_scan(dir / "many.img");
    ASSERT_TRUE(run.result.has_value());
    const ScanResult& r = *run.result;
    EXPECT_EQ(run.steps.back(), step(kRecords, kRecords, 150'000, "整理结果"));
    for (const ScanProgress& s : run.steps) EXPECT_LE(s.found, 200'000u);
    EXPECT_EQ(r.diag.matched, 150'000u);
    EXPECT_EQ(r.diag.listed, 20'000u);
    EXPECT_EQ(r.diag.no_data, 150'000u);
    EXPECT_EQ(r.diag.truncated, 100'000u + 130'000u);
    EXPECT_TRUE(r.diag.text.ends_with(" / 符合条件 150000 / 列出 20000 / 超出上限省略 230000 条"));
    EXPECT_EQ(ids_of(r.files), expected_ids([](auto& a, auto& b) { return a.second > b.second; }));

    scan::ScanFilter by_record;
    by_record.sort = "record";
    ScanResult ordered = scan_ok(dir / "many.img", by_record);
    EXPECT_EQ(ids_of(ordered.files), expected_ids([](auto& a, auto& b) { return a.first < b.first; }));

    // Ties in the other orders follow the list as the trim left it.
    scan::ScanFilter located;
    located.parent = "mft#5";  // every file: the size order with a location test
    EXPECT_EQ(ids_of(scan_ok(dir / "many.img", located).files),
              expected_ids([](auto& a, auto& b) { return a.second > b.second; }));
    scan::ScanFilter ascending;
    ascending.sort = "size_asc";
    EXPECT_EQ(ids_of(scan_ok(dir / "many.img", ascending).files),
              expected_ids([](auto& a, auto& b) { return a.second < b.second; }));
}

// The same rules with small limits: a cap of 20 candidates kept to 10, 5
// rows, batches of 8 records, over 60 deleted files.
TEST(MftWalk, SmallLimitsTrimAndCapLikeTheDefaultOnes) {
    scan::ScanLimits limits;
    limits.candidate_cap = 20;
    limits.candidate_keep = 10;
    limits.row_limit = 5;
    limits.records_per_batch = 8;
    constexpr std::uint64_t kFirst = 16;
    constexpr std::uint64_t kFiles = 60;
    ImageBuilder image;
    auto size_of = [](std::uint64_t i) { return (i * 37) % 11; };  // many equal sizes
    for (std::uint64_t i = 0; i < kFiles; ++i)
        image.record(kFirst + i, RecordBuilder()
                                     .in_use(false)
                                     .file_name(5, "f" + std::to_string(i))
                                     .nonresident_data({}, size_of(i))
                                     .build());
    TempDir dir;
    image.write(dir / "small.img");
    auto opened = ntfs::open_ntfs_volume((dir / "small.img").string(), ntfs::LayoutNeed::WithMftLayout);
    ASSERT_TRUE(opened.has_value());

    std::vector<std::pair<std::uint64_t, std::uint64_t>> held;  // record, size
    for (std::uint64_t i = 0; i < kFiles; ++i) {
        if (held.size() == limits.candidate_cap) {
            std::stable_sort(held.begin(), held.end(),
                             [](auto& a, auto& b) { return a.second > b.second; });
            held.resize(limits.candidate_keep);
        }
        held.emplace_back(kFirst + i, size_of(i));
    }
    for (const char* sort : {"", "record"}) {
        SCOPED_TRACE(sort);
        scan::ScanFilter filter;
        filter.sort = sort;
        auto sorted = held;
        if (*sort == '\0')
            std::stable_sort(sorted.begin(), sorted.end(), [](auto& a, auto& b) { return a.second > b.second; });
        else
            std::stable_sort(sorted.begin(), sorted.end(), [](auto& a, auto& b) { return a.first < b.first; });
        std::vector<std::string> expected;
        for (std::size_t k = 0; k < limits.row_limit; ++k)
            expected.push_back("mft-" + std::to_string(sorted[k].first));

        const std::atomic<bool> never{false};
        std::vector<ScanProgress> steps;
        auto outcome = scan::run_scan(*opened, false, filter, never,
                                      [&](ScanProgress s) { steps.push_back(s); }, limits);
        ASSERT_TRUE(outcome.has_value());
        auto result = std::move(*outcome).into_result();
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(ids_of(result->files), expected);
        EXPECT_EQ(result->diag.matched, held.size());
        EXPECT_EQ(result->diag.listed, limits.row_limit);
        EXPECT_EQ(result->diag.truncated, (kFiles - held.size()) + (held.size() - limits.row_limit));
        for (const ScanProgress& s : steps) EXPECT_LE(s.found, limits.candidate_cap);
    }
}

// More rows than the row cap, in every sort order, with ties of every kind:
// the scan's rows must be those of filter_sort_limit over all rows.
TEST(MftWalk, RowsAreThoseOfFilterSortLimitOverAllRows) {
    constexpr std::uint64_t kFiles = 25'000;
    constexpr std::uint64_t kFirst = 32;
    BootSpec boot;
    boot.clusters_per_record = -9;  // 512-byte records
    const std::uint64_t clusters = (kFirst + kFiles) * 512 / 4096 + 1;
    ImageBuilder image(boot);
    image.mft_runs({{4, clusters}});
    image.record(16, RecordBuilder(512).directory(true).file_name(5, "Docs").build());
    image.record(17, RecordBuilder(512).directory(true).file_name(5, "Other").build());

    const char* const names[] = {"apple", "Banana", "banana2", "abc", "abcd", "Éclair",
                                 "ÉCLAIR", "zeta", "Ωmega", "ωmega", "Zeta"};
    const std::uint64_t times[] = {0,                                   // no time
                                   1,                                   // before 1970
                                   157'469'184'000'010'000,             // after 2100
                                   kJan2024, kJan2024 + 9'999'999,      // the same second
                                   kJan2024 + 10'000'000, kMar2023};
    std::mt19937_64 rng(5);
    std::vector<FoundFile> all;  // every row, as the scan should build it, in record order
    Bytes records(kFiles * 512);
    for (std::uint64_t i = 0; i < kFiles; ++i) {
        const std::uint64_t n = kFirst + i;
        std::string name = names[rng() % std::size(names)];
        if (rng() % 3 == 0) name += std::to_string(rng() % 40);
        const std::uint64_t time = times[rng() % std::size(times)];
        const std::uint64_t size = rng() % 4 == 0 ? 4096 : rng() % 100'000;
        const std::uint64_t parent = rng() % 2 == 0 ? 16 : 17;
        const std::vector<DataRun> runs = {{1000 + i, 1 + size / 4096}};
        Bytes r = RecordBuilder(512)
                      .in_use(false)
                      .standard_information(time)
                      .file_name(parent, name)
                      .nonresident_data(runs, size)
                      .build();
        std::copy(r.begin(), r.end(), records.begin() + static_cast<std::ptrdiff_t>(i * 512));
        FoundFile row;
        row.id = "mft-" + std::to_string(n);
        row.name = name;
        row.parent = parent == 16 ? "Docs" : "Other";
        row.size = size;
        row.modified = scan::format_filetime(time);
        row.method = "mft";
        row.runs = runs;
        row.selected = true;
        all.push_back(row);
    }
    image.bytes_at(image.record_offset(kFirst), records);
    TempDir dir;
    image.write(dir / "orders.img");

    struct Case {
        const char* sort;
        std::uint64_t limit;
        const char* parent;
    };
    const Case cases[] = {
        {"", 0, ""},          {"size_desc", 150, ""},  {"SIZE_ASC", 0, " "}, {"size_asc", 0, ""},
        {"size_asc", 7, ""},  {"name", 0, ""},         {"name", 19'999, ""}, {"record", 0, ""},
        {"record", 3, ""},    {"time_desc", 0, ""},    {"time_desc", 50'000, ""},
        {"", 0, "docs"},      {"name", 0, "OTHER"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("sort '") + c.sort + "' limit " + std::to_string(c.limit) +
                     " parent '" + c.parent + "'");
        scan::ScanFilter filter;
        filter.sort = c.sort;
        filter.limit = c.limit;
        filter.parent = c.parent;
        std::vector<FoundFile> expected = all;
        scan::ScanDiag expected_diag;
        scan::filter_sort_limit(expected, filter, expected_diag);

        ScanResult r = scan_ok(dir / "orders.img", filter);
        ASSERT_EQ(r.files.size(), expected.size());
        EXPECT_EQ(ids_of(r.files), ids_of(expected));
        EXPECT_EQ(r.diag.matched, expected_diag.matched);
        EXPECT_EQ(r.diag.listed, expected_diag.listed);
        EXPECT_EQ(r.diag.truncated, expected_diag.truncated);
        for (std::size_t k = 0; k < expected.size(); k += 997) {
            expected[k].volume = (dir / "orders.img").string();
            EXPECT_EQ(r.files[k], expected[k]);
        }
        // --dump-image builds and writes these rows piece by piece: its text
        // is that of the whole result.
        if (c.limit == 0) {
            auto opened = ntfs::open_ntfs_volume((dir / "orders.img").string(),
                                                 ntfs::LayoutNeed::WithMftLayout);
            ASSERT_TRUE(opened.has_value());
            const std::atomic<bool> never{false};
            auto outcome = scan::run_scan(*opened, false, filter, never, {});
            ASSERT_TRUE(outcome.has_value());
            std::string written;
            ASSERT_TRUE(scan::write_scan_result(*outcome, scan::JsonStyle::Indented,
                                                [&](std::string_view piece) { written += piece; }));
            EXPECT_EQ(written, scan::serialize_scan_result(r, scan::JsonStyle::Indented));
        }
    }
}

// ---------------------------------------------------------------------------
// Damaged $MFTs: every case must end with a result, inside the buffers.

Bytes record_with_attribute_bytes(Bytes attribute) {
    return RecordBuilder().in_use(false).file_name(5, "chain.txt").raw_bytes(std::move(attribute)).build();
}

TEST(MftWalk, DamagedRecordsNeverFailTheScan) {
    TempDir dir;
    std::mt19937_64 rng(20240601);
    auto random_bytes = [&](std::size_t n) {
        Bytes b(n);
        for (auto& x : b) x = static_cast<std::byte>(rng());
        return b;
    };

    Bytes zero_length(16);
    put_u32(zero_length, 0, 0x80);  // a $DATA whose length 0 would loop
    Bytes overrun(16);
    put_u32(overrun, 0, 0x80);
    put_u32(overrun, 4, 0xFFFF'FFF0);  // runs far past the record
    // A non-resident $DATA of 2^64 - 1 bytes whose second run overflows the LCN.
    Bytes overflow(0x38 + 30);
    overflow[0] = std::byte{1};
    put_u16(overflow, 0x18, 0x40);
    put_u64(overflow, 0x28, UINT64_MAX);
    const Bytes pairs = bytes_of({0x88, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                  0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F,
                                  0x11, 0x01, 0x01, 0x00});
    std::copy(pairs.begin(), pairs.end(), overflow.begin() + 0x38);

    ImageBuilder image;
    image.record(16, random_bytes(1024));
    image.record(17, bytes_of("FILE"));
    Bytes broken = deleted_file("broken-fixup.txt", 5, "x");
    broken[1022] = std::byte{0x55};
    image.record(19, broken);
    image.record(20, record_with_attribute_bytes(zero_length));
    image.record(21, record_with_attribute_bytes(overrun));
    image.record(22, RecordBuilder().in_use(false).file_name(5, "overflow.bin").raw_attribute(0x80, overflow).build());
    image.record(23, RecordBuilder().in_use(false).file_name(5, "big-run.bin")
                         .nonresident_data(std::vector<DataRun>{{1, UINT64_MAX / 2}}, UINT64_MAX)
                         .build());
    for (std::uint64_t n = 24; n < 64; ++n) {
        Bytes r = deleted_file("r" + std::to_string(n), 5, "content");
        for (int k = 0; k < 4; ++k) r[rng() % r.size()] = static_cast<std::byte>(rng());
        image.record(n, r);
    }
    image.write(dir / "damaged.img");
    auto run = run_scan(dir / "damaged.img", true);
    ASSERT_TRUE(run.result.has_value()) << run.result.error();
    const ScanResult& r = *run.result;
    EXPECT_LE(r.diag.parsed, 256u);
    const FoundFile* big = row_by_id(r, "mft-23");
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(big->size, UINT64_MAX);
    EXPECT_EQ(big->runs, (std::vector<DataRun>{{1, UINT64_MAX / 2}}));
    const FoundFile* overflowing = row_by_id(r, "mft-22");
    ASSERT_NE(overflowing, nullptr);
    EXPECT_EQ(overflowing->size, UINT64_MAX);
    EXPECT_TRUE(overflowing->runs.empty());
    EXPECT_EQ(overflowing->method, "mft-empty");
    EXPECT_EQ(row_by_id(r, "mft-19"), nullptr);  // a fixup mismatch is no record
}

TEST(MftWalk, RecordZeroClaimingAnEnormousMftEndsAtTheRecordCount) {
    TempDir dir;
    struct Case {
        const char* name;
        std::vector<DataRun> runs;
    };
    const Case cases[] = {
        {"one run of 2^63 clusters", {{4, std::uint64_t{1} << 63}}},
        {"a real run, then runs near 2^64", {{4, 64}, {1'000'000, UINT64_MAX}, {5, UINT64_MAX}}},
        {"sparse runs near 2^64 around a real one", {{4, 64}, {std::nullopt, UINT64_MAX - 1}, {9, 3}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImageBuilder image;
        image.record0(RecordBuilder()
                          .file_name(5, "$MFT")
                          .nonresident_data(c.runs, UINT64_MAX)
                          .build());
        image.record(40, deleted_file("inside.txt", 5, "i"));
        image.size(4 * 4096 + (1 << 20));
        image.write(dir / "huge.img");
        auto run = run_scan(dir / "huge.img");
        ASSERT_TRUE(run.result.has_value());
        EXPECT_EQ(ids_of(run.result->files), std::vector<std::string>{"mft-40"});
        EXPECT_EQ(run.steps.back().phase, "整理结果");
        // Bounded by the 1,040 records that the image's bytes can hold.
        EXPECT_EQ(run.steps.back().total, 1040u);
        EXPECT_EQ(run.result->scanned_bytes, std::uint64_t{1040} * 1024);
    }
}

TEST(MftWalk, RandomMutationsOfAVolumeNeverCrash) {
    ImageBuilder image;
    image.record(5, RecordBuilder().directory(true).file_name(5, ".").build());
    for (std::uint64_t n = 16; n < 40; ++n)
        image.record(n, RecordBuilder()
                            .in_use(n % 3 == 0)
                            .directory(n % 5 == 0)
                            .standard_information(kJan2024)
                            .file_name(5, "file" + std::to_string(n))
                            .nonresident_data(std::vector<DataRun>{{70 + n, 2}, {std::nullopt, 1}}, 9000)
                            .build());
    const Bytes pristine = image.build();
    const std::size_t mft_start = 4 * 4096;
    std::mt19937_64 rng(7);
    TempDir dir;
    for (int round = 0; round < 150; ++round) {
        Bytes bytes = pristine;
        const int flips = 1 + static_cast<int>(rng() % 64);
        for (int k = 0; k < flips; ++k)
            bytes[mft_start + rng() % (40 * 1024)] = static_cast<std::byte>(rng());
        write_file(dir / "mutated.img", bytes);
        auto run = run_scan(dir / "mutated.img", round % 10 == 0);
        ASSERT_TRUE(run.result.has_value()) << "round " << round;
        EXPECT_EQ(run.steps.empty(), false);
    }
}

}  // namespace
}  // namespace kestrilo::testing

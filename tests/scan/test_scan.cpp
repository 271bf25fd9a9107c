// The scan as a whole on synthetic volumes: the failures at its start,
// cancellation before and during the walk and the carve, and the deep scan's
// carve beside the MFT walk.
#include <gtest/gtest.h>

#include "scan_fixture.h"
#include "support/os_texts.h"

namespace kestrilo::testing {
namespace {

TEST(Scan, FailsOnlyAtItsStartWithTheExactTexts) {
    TempDir dir;
    write_file(dir / "short.img", Bytes(100));
    write_file(dir / "zeros.img", Bytes(4096));
    BootSectorFields wide;
    wide.bytes_per_sector = 8192;
    write_file(dir / "geometry.img", make_boot_sector(wide));
    write_file(dir / "boot-only.img", make_boot_sector({}));  // record 0 lies past the end

    struct Case {
        const char* image;
        std::string error;
    };
    const Case cases[] = {
        {"none.img", "无法打开 " + (dir / "none.img").string() +
                         ": " + os_text(kNoSuchFile) + "（原始卷需管理员权限）"},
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

TEST(Scan, CancelBeforeTheFirstBatch) {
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

TEST(Scan, CancelDuringTheWalkOrDuringCarving) {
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

    // Set at the first carving step: that step stays and the carve stops; the
    // volume was not searched to its end, so the scan counts as cancelled.
    auto carve = run_scan(path, true, std::nullopt, false,
                          [](const ScanProgress& s) { return s.phase == "签名扫描"; });
    ASSERT_TRUE(carve.result.has_value());
    EXPECT_TRUE(carve.result->canceled);
    EXPECT_EQ(carve.result->files.size(), 3u);
    EXPECT_EQ(carve.steps.back(), step(1 << 20, 8 << 20, 0, "签名扫描"));
    EXPECT_EQ(carve.result->scanned_bytes, 4096u * 1024 + (1 << 20) + 16);

    // Set at the last carving step, after which nothing is left to search: the
    // scan finished.
    auto late = run_scan(path, true, std::nullopt, false, [](const ScanProgress& s) {
        return s.phase == "签名扫描" && s.done >= s.total;
    });
    ASSERT_TRUE(late.result.has_value());
    EXPECT_FALSE(late.result->canceled);
    EXPECT_NE(row_by_id(*late.result, "carve-6291456-JPG"), nullptr);

    // Without a cancel the carve goes on and finds the JPG.
    auto full = run_scan(path, true);
    ASSERT_TRUE(full.result.has_value());
    EXPECT_FALSE(full.result->canceled);
    EXPECT_NE(row_by_id(*full.result, "carve-6291456-JPG"), nullptr);
    EXPECT_EQ(full.result->scanned_bytes, 4096u * 1024 + (8 << 20) + 7 * 16);  // overlaps counted
    EXPECT_EQ(full.steps[8], step(4096, 4096, 3, "整理结果"));
}

// An extension list of white space without a separator (a tab, an ideographic
// space) leaves the filter inactive, yet its one piece is no extension of an
// ordinary name: the walk, which tests every deleted record, keeps only a
// name that ends in that piece, while the rows, tested only by an active
// filter, keep every carved one.
TEST(Scan, BlankExtensionListTestsTheWalkButNotTheRows) {
    using namespace std::literals;
    const Bytes gif = bytes_of("GIF89a\x01\x00\x01\x00 tiny gif body \x00\x3B"sv);
    struct Case {
        const char* label;
        std::string ext;
        std::string odd_name;  // the one name whose extension is the piece
    };
    const Case cases[] = {
        {"tab", "\t", "b.\t"},
        {"ideographic space", "\u3000", "b.\u3000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        ImageBuilder image;
        image.record(16, deleted_file("a.jpg", 5, "a"));
        image.record(17, deleted_file(c.odd_name, 5, "b"));
        image.bytes_at(80 * 4096 + 100, gif);
        image.write(dir / "v.img");
        auto run = run_scan(dir / "v.img", true, scan::ScanFilter{.ext = c.ext});
        ASSERT_TRUE(run.result.has_value());
        EXPECT_EQ(ids_of(run.result->files),
                  (std::vector<std::string>{"carve-327780-GIF", "mft-17"}));
        EXPECT_EQ(run.result->diag.matched, 2u);
        EXPECT_EQ(run.result->diag.listed, 2u);
    }
}

TEST(Scan, DeepScanSkipsTheMftsOwnClusters) {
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

}  // namespace
}  // namespace kestrilo::testing

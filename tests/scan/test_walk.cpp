// The walk over the $MFT's fragments: progress steps, batches inside
// fragments with their record numbers, a failed batch read, the linear
// fallback when record 0 does not parse, and a record 0 that claims an
// enormous $MFT.
#include <gtest/gtest.h>

#include "scan_fixture.h"

namespace kestrilo::testing {
namespace {

TEST(Walk, ProgressStepsComeAtMultiplesOf512UnlessTheFilterRejectsThatFile) {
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

TEST(Walk, BatchesStayInsideFragmentsAndKeepRecordNumbers) {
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
        BootSectorFields boot;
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

TEST(Walk, AFailedBatchReadIsSkippedAndTheWalkGoesOn) {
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

TEST(Walk, RecordZeroThatDoesNotParseGivesTheLinearFallback) {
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

TEST(Walk, RecordZeroClaimingAnEnormousMftEndsAtTheRecordCount) {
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

}  // namespace
}  // namespace kestrilo::testing

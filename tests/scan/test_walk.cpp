// The walk over the $MFT's fragments: progress steps, batches inside
// fragments with their record numbers, the scan and the diagnosis over the
// same images, a failed batch read, the linear fallback when record 0 does
// not parse, and a record 0 that claims an enormous $MFT.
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
        by_record.sort = scan::RowOrder::Record;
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

// The scan and --diagnose walk one $MFT by one layout. Where its fragments
// hold whole records they find the same records; where a fragment ends
// inside a record, the scan reads whole records from each fragment's first
// byte and the diagnosis locates each record by its number, reading one that
// runs past its fragment's end as one span.
TEST(Walk, TheScanAndTheDiagnosisFindTheRecordsEachByItsRule) {
    struct Placed {
        std::uint64_t offset;  // on the volume
        const char* name;      // a deleted file's record laid there
    };
    struct Case {
        const char* name;
        std::uint8_t sectors_per_cluster;
        std::uint64_t mft_lcn;
        std::vector<DataRun> runs;
        std::uint64_t image_size;
        std::vector<Placed> files;
        std::vector<std::string> scan_rows;  // "id name", in record order
        std::uint64_t scan_parsed;
        std::vector<std::string> samples;  // the diagnosis's, by name
        std::uint64_t diagnose_parsed;
        std::uint64_t parse_errors;
    };
    constexpr std::uint64_t kC = 4096;  // the default cluster
    constexpr std::uint64_t kS = 512;   // a small cluster
    const Case cases[] = {
        {.name = "4 KiB clusters and a sparse run: records 0-3 and 8-11",
         .sectors_per_cluster = 8,
         .mft_lcn = 4,
         .runs = {{4, 1}, {std::nullopt, 1}, {30, 1}},
         .image_size = 40 * kC,
         // The ghost lies where record 4 would be if the $MFT were read in a line.
         .files = {{4 * kC + 3 * 1024, "three.txt"}, {5 * kC, "ghost.txt"},
                   {30 * kC, "eight.txt"}, {30 * kC + 3 * 1024, "eleven.txt"}},
         .scan_rows = {"mft-3 three.txt", "mft-8 eight.txt", "mft-11 eleven.txt"},
         .scan_parsed = 4,
         .samples = {"three.txt", "eight.txt", "eleven.txt"},
         .diagnose_parsed = 4,
         .parse_errors = 4},  // records 1, 2, 9 and 10 are zeros
        {.name = "512-byte clusters in runs of whole records and a sparse run",
         .sectors_per_cluster = 1,
         .mft_lcn = 16,
         // Records 0-1, a hole for record 2, records 3-5.
         .runs = {{16, 4}, {std::nullopt, 2}, {64, 6}},
         .image_size = 80 * kS,
         .files = {{16 * kS + 1024, "one.txt"}, {16 * kS + 2048, "ghost.txt"},
                   {64 * kS, "three.txt"}, {64 * kS + 2048, "five.txt"}},
         .scan_rows = {"mft-1 one.txt", "mft-3 three.txt", "mft-5 five.txt"},
         .scan_parsed = 4,
         .samples = {"one.txt", "three.txt", "five.txt"},
         .diagnose_parsed = 4,
         .parse_errors = 1},  // record 4
        {.name = "a record split across two fragments",
         .sectors_per_cluster = 1,
         .mft_lcn = 16,
         // $MFT bytes [0, 1536) then [1536, 4096): record 1 begins in the first
         // run and ends in the second.
         .runs = {{16, 3}, {64, 5}},
         .image_size = 80 * kS,
         // Record 1 laid whole where it begins; records 2 and 3 where the map
         // puts them, 512 and 1,536 bytes into the second run.
         .files = {{16 * kS + 1024, "split.txt"}, {64 * kS + 512, "two.txt"},
                   {64 * kS + 1536, "three.txt"}},
         // The scan reads the second run from its first byte as records 1 and 2:
         // neither is a record's start.
         .scan_rows = {},
         .scan_parsed = 1,
         // The diagnosis reads record 1 as one span from where it begins.
         .samples = {"split.txt", "two.txt", "three.txt"},
         .diagnose_parsed = 4,
         .parse_errors = 0},
        {.name = "a fragment that ends inside a record, then a sparse run",
         .sectors_per_cluster = 1,
         .mft_lcn = 8,
         // $MFT bytes [0, 1536), a hole [1536, 3584), then [3584, 7680).
         .runs = {{8, 3}, {std::nullopt, 4}, {100, 8}},
         .image_size = 120 * kS,
         .files = {{8 * kS + 1024, "s1.txt"}, {100 * kS, "c3.txt"}, {100 * kS + 2048, "c5.txt"}},
         // The scan never reads record 1, and numbers the last run's records
         // from 3584 / 1024 = 3.
         .scan_rows = {"mft-3 c3.txt", "mft-5 c5.txt"},
         .scan_parsed = 3,
         // The diagnosis reads record 1 as one span; records 2 and 3 begin in
         // the hole; records 4-7 begin 512 bytes into the last run.
         .samples = {"s1.txt"},
         .diagnose_parsed = 2,
         .parse_errors = 4},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BootSectorFields boot;
        boot.sectors_per_cluster = c.sectors_per_cluster;
        boot.mft_lcn = c.mft_lcn;
        ImageBuilder image(boot);
        image.mft_runs(c.runs).size(c.image_size);
        for (const Placed& file : c.files) image.bytes_at(file.offset, deleted_file(file.name, 5, "x"));
        const auto path = dir / "volume.img";
        image.write(path);

        scan::ScanFilter by_record;
        by_record.sort = scan::RowOrder::Record;
        const ScanResult scanned = scan_ok(path, by_record);
        std::vector<std::string> rows;
        for (const FoundFile& row : scanned.files) rows.push_back(row.id + " " + row.name);
        EXPECT_EQ(rows, c.scan_rows);
        EXPECT_EQ(scanned.diag.parsed, c.scan_parsed);

        auto opened = ntfs::open_ntfs_volume(path.string(), ntfs::LayoutNeed::WithMftLayout);
        ASSERT_TRUE(opened.has_value());
        const auto counters = scan::diagnose_mft(*opened);
        ASSERT_TRUE(counters.has_value());
        std::vector<std::string> samples;
        for (const std::string& line : counters->samples) samples.push_back(line.substr(0, line.find(" | ")));
        EXPECT_EQ(samples, c.samples);
        EXPECT_EQ(counters->parsed, c.diagnose_parsed);
        EXPECT_EQ(counters->parse_errors, c.parse_errors);
        EXPECT_EQ(counters->total_records, 16u);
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

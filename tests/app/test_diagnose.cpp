/*
 * Checks app::diagnose_path, which reads a volume's boot sector, walks its $MFT records and
 * returns DiagnoseCounters. These hold totals, a chain of stage counts (each a subset of the one
 * before), the $MFT run count and up to twelve sample lines. Each test writes an ImageBuilder
 * volume into the fixture's temporary folder, then checks the counters for fragmented and sparse
 * runs, the linear fallback, failures before the walk and random damage. The last two tests check
 * serialize_diagnose's JSON and run_command_line's statuses and streams.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "app/app.h"
#include "support/image_builder.h"
#include "support/os_texts.h"

namespace kestrilo::testing {
namespace {

using app::DiagnoseCounters;
using ntfs::DataRun;

class DiagnoseTest : public ::testing::Test {
protected:
    std::string write(const ImageBuilder& image, const char* name = "volume.img") {
        std::string path = (dir_ / name).string();
        image.write(path);
        return path;
    }
    TempDir dir_;
};

// A record that is not in use, with a file name and resident data. The data defaults to the four
// bytes "data", which is why the samples show size=4.
Bytes deleted_file(std::string_view name, Bytes content = bytes_of("data")) {
    return RecordBuilder().in_use(false).file_name(5, name).resident_data(content).build();
}

TEST_F(DiagnoseTest, CountsTheChain) {
    // Each record drops out at one stage of the chain: 0 and 5 are in use, 17 is a directory, 18
    // has a base reference and 19 has no name. $Extend's name is refused, and 25's BAAD signature
    // fails to parse.
    ImageBuilder image;
    image.record(5, RecordBuilder().directory(true).file_name(5, ".").build())
        .record(16, deleted_file("kept.txt"))
        .record(17, RecordBuilder().in_use(false).directory(true).file_name(5, "gone").build())
        .record(18, RecordBuilder().in_use(false).base_ref(16).file_name(5, "ext").build())
        .record(19, RecordBuilder().in_use(false).build())
        .record(20, deleted_file("$Extend"))
        .record(21, deleted_file(".git"))
        .record(22, RecordBuilder().in_use(false).file_name(5, "empty.txt").resident_data({}).build())
        .record(23, RecordBuilder()
                        .in_use(false)
                        .file_name(5, "big.bin")
                        .nonresident_data(std::vector<DataRun>{{200, 3}, {300, 1}}, 14000)
                        .build())
        .record(24, RecordBuilder().in_use(false).file_name(5, "nothing.bin").build())
        .record(25, RecordBuilder().signature("BAAD").build());
    auto counters = app::diagnose_path(write(image));
    ASSERT_TRUE(counters) << counters.error();
    // 64 clusters of 4 KiB hold 256 records; records 1-4, 6-15 and 26+ are zeros.
    EXPECT_EQ(counters->total_records, 256u);
    EXPECT_EQ(counters->parsed, 11u);  // records 0, 5 and 16 to 24
    // Every record that fails to parse counts as an error, the zero-filled ones included, so
    // parsed plus parse_errors is all 256.
    EXPECT_EQ(counters->parse_errors, 256u - 11u);
    EXPECT_EQ(counters->deleted, 9u);
    EXPECT_EQ(counters->not_dir, 8u);
    EXPECT_EQ(counters->no_base_ref, 7u);
    EXPECT_EQ(counters->has_name, 6u);
    EXPECT_EQ(counters->name_ok, 5u);
    // has_data counts only 16, 21 and 23, yet final_files is 5. The empty resident stream of 22
    // and the missing data of 24 do not keep a file out.
    EXPECT_EQ(counters->has_data, 3u);
    EXPECT_EQ(counters->final_files, 5u);
    EXPECT_EQ(counters->mft_runs, 1u);
    // Samples follow record order. size is the stated data size (14000 for big.bin, not its 4
    // clusters), runs counts data runs, and a record with no data shows size=0, resident=false.
    EXPECT_EQ(counters->samples, (std::vector<std::string>{
                                     "kept.txt | size=4 | runs=0 | resident=true",
                                     ".git | size=4 | runs=0 | resident=true",
                                     "empty.txt | size=0 | runs=0 | resident=true",
                                     "big.bin | size=14000 | runs=2 | resident=false",
                                     "nothing.bin | size=0 | runs=0 | resident=false",
                                 }));
}

TEST_F(DiagnoseTest, SamplesTheFirstTwelve) {
    ImageBuilder image;
    // All 24 deleted files, records 16 to 39, reach final_files, but the samples stop at twelve,
    // f16 to f27.
    for (int n = 16; n < 40; ++n) image.record(n, deleted_file("f" + std::to_string(n)));
    auto counters = app::diagnose_path(write(image));
    ASSERT_TRUE(counters);
    EXPECT_EQ(counters->final_files, 24u);
    ASSERT_EQ(counters->samples.size(), 12u);
    EXPECT_EQ(counters->samples.front(), "f16 | size=4 | runs=0 | resident=true");
    EXPECT_EQ(counters->samples.back(), "f27 | size=4 | runs=0 | resident=true");
}

TEST_F(DiagnoseTest, FragmentsSparseRunsAndTheEnd) {
    // $MFT: 1 cluster at 4, a sparse cluster, 1 cluster at 30: records 0-3, 8-11.
    ImageBuilder image;
    image.mft_runs({{4, 1}, {std::nullopt, 1}, {30, 1}})
        .record(3, deleted_file("three"))
        .record(8, deleted_file("eight"))
        .record(11, deleted_file("eleven"))
        .size(40 * 4096);
    // Bytes where the sparse cluster's records would be if it were read in a line.
    image.bytes_at(5 * 4096, RecordBuilder().in_use(false).file_name(5, "ghost").build());
    auto counters = app::diagnose_path(write(image));
    ASSERT_TRUE(counters);
    EXPECT_EQ(counters->total_records, 16u);  // 12 KiB of runs: 12 raised to 16
    EXPECT_EQ(counters->parsed, 4u);         // records 0, 3, 8, 11
    // parsed plus parse_errors is 8, not 16: records 4 to 7 in the sparse cluster and 12 to 15
    // past the runs are counted nowhere.
    EXPECT_EQ(counters->parse_errors, 4u);   // 1, 2, 9, 10; the walk ends at 12
    EXPECT_EQ(counters->final_files, 3u);
    EXPECT_EQ(counters->mft_runs, 3u);
}

TEST_F(DiagnoseTest, RecordRunningPastItsFragmentIsReadAsOneSpan) {
    // 3 clusters of 512 bytes with 1,024-byte records: record 1 starts in the first
    // fragment and runs on into the bytes after it on the volume.
    BootSectorFields small_clusters;
    // One sector per cluster gives 512-byte clusters. The first run of 3 clusters therefore holds
    // 1,536 bytes: record 0 whole and the first half of record 1.
    small_clusters.sectors_per_cluster = 1;
    small_clusters.mft_lcn = 16;
    ImageBuilder image(small_clusters);
    image.mft_runs({{16, 3}, {64, 4}}).size(80 * 512);
    // Record 1 starts 1,024 bytes into the first fragment. Its second half comes from cluster 19
    // on the volume, not from run 2, which is why "straddles" is the first sample.
    image.bytes_at(16 * 512 + 1024, deleted_file("straddles"));
    image.bytes_at(64 * 512 + 512, deleted_file("second"));  // record 2 = p 2048 → 512 into run 2
    auto counters = app::diagnose_path(write(image));
    ASSERT_TRUE(counters);
    EXPECT_EQ(counters->total_records, 16u);
    EXPECT_EQ(counters->final_files, 2u);
    EXPECT_EQ(counters->samples[0], "straddles | size=4 | runs=0 | resident=true");
}

TEST_F(DiagnoseTest, LinearFallbackAndUnreadableRecords) {
    // Record 0 that is not a FILE record: 65,536 records from mft_lcn, bounded by
    // the 36 that the image's bytes can hold, of which only those inside the
    // image can be read; the rest are skipped uncounted.
    ImageBuilder image;
    // The image's 36,964 bytes divided by 1,024 give the bound of 36. From mft_lcn (cluster 4)
    // onward, 20 whole records fit, and record 20 gets only 100 bytes.
    image.record0(Bytes(1024)).size(4 * 4096 + 20 * 1024 + 100);
    image.bytes_at(4 * 4096 + 7 * 1024, deleted_file("seven"));
    auto counters = app::diagnose_path(write(image));
    ASSERT_TRUE(counters);
    EXPECT_EQ(counters->total_records, 36u);
    EXPECT_EQ(counters->mft_runs, 0u);
    EXPECT_EQ(counters->parsed, 1u);
    EXPECT_EQ(counters->parse_errors, 19u);  // records 0-19 read; 20 is cut short
    EXPECT_EQ(counters->final_files, 1u);
}

TEST_F(DiagnoseTest, FailuresAtTheStart) {
    std::string missing = (dir_ / "missing.img").string();
    EXPECT_EQ(app::diagnose_path(missing).error(),
              "无法打开 " + missing + ": " + os_text(kNoSuchFile) + "（原始卷需管理员权限）");
    write_file(dir_ / "short.img", Bytes(100));
    // 100 bytes are too few for the boot sector read, which fails with the read's own message.
    // 8,192 zeros are read whole but hold no NTFS boot sector.
    EXPECT_EQ(app::diagnose_path((dir_ / "short.img").string()).error(), "failed to fill whole buffer");
    write_file(dir_ / "zeros.img", Bytes(8192));
    EXPECT_EQ(app::diagnose_path((dir_ / "zeros.img").string()).error(), "not an NTFS boot sector");
    BootSectorFields far;
    far.mft_lcn = 1'000'000;
    write_file(dir_ / "far.img", make_boot_sector(far));
    // A valid boot sector whose $MFT lies at cluster 1,000,000, far past the file's end, fails
    // when reading record 0, with the same short-read message.
    EXPECT_EQ(app::diagnose_path((dir_ / "far.img").string()).error(), "failed to fill whole buffer");
}

TEST_F(DiagnoseTest, DamagedRecordsNeverStopTheWalk) {
    ImageBuilder image;
    std::uint64_t state = 12345;
    auto next = [&] {
        state ^= state << 13, state ^= state >> 7, state ^= state << 17;
        return state;
    };
    for (int n = 16; n < 256; ++n) {
        Bytes record = deleted_file("r" + std::to_string(n));
        // Record n gets n % 40 random byte overwrites from the fixed-seed xorshift. The test asks
        // only that every one of the 256 records is counted.
        for (int i = 0; i < n % 40; ++i) record[next() % record.size()] = static_cast<std::byte>(next());
        image.record(n, record);
    }
    auto counters = app::diagnose_path(write(image));
    ASSERT_TRUE(counters);
    EXPECT_EQ(counters->parsed + counters->parse_errors, 256u);
}

TEST(DiagnoseOutput, IndentedForm) {
    DiagnoseCounters c;
    c.total_records = 16;
    c.parsed = 3;
    c.samples = {"a\"b | size=1 | runs=0 | resident=true", "中文 | size=2 | runs=1 | resident=false"};
    // Two-space indentation, counters in a fixed order with zeros printed, and strings escaped for
    // JSON (the quote becomes \") with UTF-8 kept as it is. No line feed follows the closing
    // brace.
    EXPECT_EQ(app::serialize_diagnose(c),
              "{\n"
              "  \"total_records\": 16,\n"
              "  \"parsed\": 3,\n"
              "  \"parse_errors\": 0,\n"
              "  \"deleted\": 0,\n"
              "  \"not_dir\": 0,\n"
              "  \"no_base_ref\": 0,\n"
              "  \"has_name\": 0,\n"
              "  \"name_ok\": 0,\n"
              "  \"has_data\": 0,\n"
              "  \"final_files\": 0,\n"
              "  \"mft_runs\": 0,\n"
              "  \"samples\": [\n"
              "    \"a\\\"b | size=1 | runs=0 | resident=true\",\n"
              "    \"中文 | size=2 | runs=1 | resident=false\"\n"
              "  ]\n"
              "}");
    c.samples.clear();
    EXPECT_TRUE(app::serialize_diagnose(c).ends_with("  \"samples\": []\n}"));
}

// A readable image exits 0 with the JSON plus one line feed on out. A missing image exits 1,
// leaves out empty and writes the open error to err.
TEST(RunCommandLine, StatusesAndStreams) {
    TempDir dir;
    ImageBuilder image;
    image.record(16, deleted_file("x.txt"));
    image.write(dir / "v.img");
    std::vector<std::string> ok_args = {"kestrilo", "--diagnose", (dir / "v.img").string()};
    std::ostringstream out, err;
    EXPECT_EQ(app::run_command_line(app::parse_command_line(ok_args), out, err), 0);
    EXPECT_TRUE(out.str().starts_with("{\n  \"total_records\": 256,"));
    EXPECT_TRUE(out.str().ends_with("\n}\n"));
    EXPECT_EQ(err.str(), "");

    std::vector<std::string> bad_args = {"kestrilo", "--diagnose", (dir / "none.img").string()};
    std::ostringstream out2, err2;
    EXPECT_EQ(app::run_command_line(app::parse_command_line(bad_args), out2, err2), 1);
    EXPECT_EQ(out2.str(), "");
    EXPECT_TRUE(err2.str().ends_with("（原始卷需管理员权限）\n"));
}

}  // namespace
}  // namespace kestrilo::testing

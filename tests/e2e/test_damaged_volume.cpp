// Volumes whose own structures claim more than they hold: every mode ends at
// once with what the bytes that exist give.
#include <gtest/gtest.h>

#include <chrono>

#include <nlohmann/json.hpp>

#include "support/image_builder.h"
#include "support/run_program.h"

namespace kestrilo::testing {
namespace {

using ntfs::DataRun;

TEST(DamagedVolume, ARecordCountTheVolumeCannotHoldIsBoundedByIt) {
    // Record 0 claims 2^30 clusters (4 TiB of $MFT) on a 16 MiB image: without a
    // bound the walk would try 16,000,000 records, nearly all past the end.
    TempDir dir;
    ImageBuilder image;
    image.record0(RecordBuilder()
                      .file_name(5, "$MFT")
                      .nonresident_data(std::vector<DataRun>{{4, std::uint64_t{1} << 30}},
                                        std::uint64_t{1} << 42)
                      .build())
        .record(20, RecordBuilder().in_use(false).file_name(5, "kept.txt").resident_data(bytes_of("kept")).build())
        .size(16u << 20);
    image.write(dir / "claims.img");
    const std::string path = (dir / "claims.img").string();
    const Bytes before = read_file(path);

    const auto start = std::chrono::steady_clock::now();
    ProgramRun diagnose = run_program(KESTRILO_BINARY, {"--diagnose", path});
    ProgramRun quick = run_program(KESTRILO_BINARY, {"--dump-image", path});
    const auto took = std::chrono::steady_clock::now() - start;

    ASSERT_EQ(diagnose.status, 0) << diagnose.err;
    auto counters = nlohmann::json::parse(diagnose.out);
    EXPECT_EQ(counters["total_records"], 16'384);  // 16 MiB of 1,024-byte records
    EXPECT_EQ(counters["mft_runs"], 1);
    EXPECT_EQ(counters["final_files"], 1);

    ASSERT_EQ(quick.status, 0) << quick.err;
    auto scan = nlohmann::json::parse(quick.out);
    EXPECT_EQ(scan["scanned_bytes"], 16'384 * 1024);
    ASSERT_EQ(scan["files"].size(), 1u);
    EXPECT_EQ(scan["files"][0]["name"], "kept.txt");

    // Unbounded, the two runs took tens of seconds; bounded they take a blink.
    // The limit leaves room for a slow, shared machine.
    EXPECT_LT(std::chrono::duration_cast<std::chrono::seconds>(took).count(), 10);
    EXPECT_EQ(read_file(path), before);
}

}  // namespace
}  // namespace kestrilo::testing

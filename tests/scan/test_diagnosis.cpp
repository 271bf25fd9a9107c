// The diagnosis counter over the walk's batches, which workers parse ahead of
// the walk: whatever the batches, the counts are those of a walk record by
// record and the samples are the first files in record order.
#include <gtest/gtest.h>

#include "scan_fixture.h"

namespace kestrilo::testing {
namespace {

TEST(Diagnosis, CountsAndSamplesDoNotDependOnTheBatches) {
    ImageBuilder image;
    // 256 records: deleted files at 16-99, every fifth one in use, every
    // seventh slot a record that does not parse, and a deleted folder.
    for (std::uint64_t n = 16; n < 100; ++n) {
        if (n % 7 == 0) {
            image.record(n, bytes_of("JUNK"));
        } else {
            image.record(n, RecordBuilder()
                                .in_use(n % 5 == 0)
                                .file_name(5, "f" + std::to_string(n))
                                .resident_data(bytes_of("data"))
                                .build());
        }
    }
    image.record(120, RecordBuilder().in_use(false).directory(true).file_name(5, "gone").build());
    TempDir dir;
    image.write(dir / "batches.img");
    auto opened = ntfs::open_ntfs_volume((dir / "batches.img").string(), ntfs::LayoutNeed::WithMftLayout);
    ASSERT_TRUE(opened.has_value());

    // 72 files (12 of the 84 slots do not parse), 14 of them in use. The
    // first twelve deleted ones by number: 16 to 32 without the ones in use
    // (20, 25, 30) and the ones that do not parse (21, 28).
    const std::vector<std::string> first_twelve = {"f16", "f17", "f18", "f19", "f22", "f23",
                                                   "f24", "f26", "f27", "f29", "f31", "f32"};
    std::optional<scan::DiagnoseCounters> one_batch;
    for (std::uint64_t per_batch : {std::uint64_t{1024}, std::uint64_t{7}, std::uint64_t{3},
                                    std::uint64_t{1}}) {
        SCOPED_TRACE(per_batch);
        scan::ScanLimits limits;
        limits.records_per_batch = per_batch;
        const auto counters = scan::diagnose_mft(*opened, limits);
        ASSERT_TRUE(counters.has_value());
        ASSERT_EQ(counters->samples.size(), 12u);
        for (std::size_t k = 0; k < 12; ++k)
            EXPECT_EQ(counters->samples[k], first_twelve[k] + " | size=4 | runs=0 | resident=true");
        if (!one_batch) {
            one_batch = *counters;
            EXPECT_EQ(counters->parse_errors, 256u - 1 - 72 - 1);  // all but 0, 72 files, 120
            EXPECT_EQ(counters->deleted, 72u - 14 + 1);             // 14 files in use; the folder
            EXPECT_EQ(counters->final_files, 72u - 14);
        }
        EXPECT_EQ(*counters, *one_batch);
    }
}

}  // namespace
}  // namespace kestrilo::testing

// A batch of $MFT records whose read fails is read again record by record,
// in the scan as in --diagnose: an unreadable sector costs the records on it,
// and a batch wholly past the volume's end costs its one read.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/platform.h"
#include "scan/scan.h"
#include "support/bad_sector_image.h"

namespace kestrilo::testing {
namespace {

// Sorted, so the comparison of a damaged scan with a sound one does not depend on the order the
// rows are listed in.
std::vector<std::string> ids_of(const scan::ScanResult& result) {
    std::vector<std::string> ids;
    for (const scan::FoundFile& row : result.files) ids.push_back(row.id);
    std::sort(ids.begin(), ids.end());
    return ids;
}

// Runs the scan on an already opened volume with a cancel flag that is never set and no progress
// sink. The scan's outcome and its conversion into a result can each fail; either failure fails
// the test and yields an empty result, so the checks that follow compare against nothing rather
// than crash.
scan::ScanResult scan_with(const ntfs::OpenedVolume& opened, const scan::ScanLimits& limits) {
    const std::atomic<bool> never{false};
    auto outcome = scan::run_scan(opened, false, {}, never, nullptr, limits);
    EXPECT_TRUE(outcome.has_value());
    if (!outcome) return {};
    auto result = std::move(*outcome).into_result();
    EXPECT_TRUE(result.has_value());
    return result ? std::move(*result) : scan::ScanResult{};
}

TEST(BatchReread, ABadSectorInABatchLosesOnlyTheRecordOnIt) {
    TempDir dir;
    const BadSectorImage image = write_bad_sector_image(dir);
    auto opened = ntfs::open_ntfs_volume(image.path.string(), ntfs::LayoutNeed::WithMftLayout);
    ASSERT_TRUE(opened.has_value());

    // The same loss is expected at each batch size, so a reread must give the same rows however
    // the records are grouped into batches.
    for (std::uint64_t per_batch : {std::uint64_t{1024}, std::uint64_t{8}, std::uint64_t{3}}) {
        SCOPED_TRACE(per_batch);
        scan::ScanLimits limits;
        limits.records_per_batch = per_batch;
        const scan::ScanResult sound = scan_with(*opened, limits);
        scan::ScanResult damaged;
        {
            // Reads are faulted only while this scope lives, so the sound scan above and the id
            // list built below read normally.
            ReadFaultScope fault(bad_sector(image.bad_offset));
            damaged = scan_with(*opened, limits);
        }
        std::vector<std::string> expected = ids_of(sound);
        std::erase(expected, "mft-" + std::to_string(BadSectorImage::kBad));
        ASSERT_EQ(expected.size(), BadSectorImage::kFiles - 1);
        EXPECT_EQ(ids_of(damaged), expected);
        // The lost record drops out of the parsed, matched and scanned record counts by exactly
        // one each, while scanned_bytes still includes the bytes of its batch.
        EXPECT_EQ(damaged.diag.parsed, sound.diag.parsed - 1);
        EXPECT_EQ(damaged.diag.matched, sound.diag.matched - 1);
        EXPECT_EQ(damaged.scanned_records, sound.scanned_records - 1);
        EXPECT_EQ(damaged.scanned_bytes, sound.scanned_bytes);

        // The diagnose walk over the same volume must agree record for record with the scan, both
        // with and without the fault.
        const auto sound_counts = scan::diagnose_mft(*opened, limits);
        std::expected<scan::DiagnoseCounters, std::string> damaged_counts;
        {
            ReadFaultScope fault(bad_sector(image.bad_offset));
            damaged_counts = scan::diagnose_mft(*opened, limits);
        }
        ASSERT_TRUE(sound_counts.has_value() && damaged_counts.has_value());
        // The lost record still counts toward the total but not as parsed, and it is not counted
        // as a parse error either.
        EXPECT_EQ(damaged_counts->total_records, sound_counts->total_records);
        EXPECT_EQ(damaged_counts->parsed, sound_counts->parsed - 1);
        EXPECT_EQ(damaged_counts->parse_errors, sound_counts->parse_errors);
        EXPECT_EQ(damaged_counts->deleted, sound_counts->deleted - 1);
        EXPECT_EQ(damaged_counts->final_files, sound_counts->final_files - 1);
        EXPECT_EQ(sound_counts->final_files, BadSectorImage::kFiles);
        // Both outputs walk the same records, the lost one included.
        EXPECT_EQ(damaged_counts->parsed, damaged.diag.parsed);
    }
}

TEST(BatchReread, ABatchWhollyPastTheVolumesEndIsReadOnce) {
    // The middle run, 32 records, lies far past the image's end.
    ImageBuilder image;
    // With four 1024-byte records per 4096-byte cluster, the runs hold records 0 to 3 at cluster
    // 4, records 4 to 35 at cluster 100000, and records 36 to 39 at cluster 20. Record 2 therefore
    // lies in the first run and record 37 in the last.
    image.mft_runs({{4, 1}, {100'000, 8}, {20, 1}});
    image.size(21 * 4096);
    image.record(2, RecordBuilder().in_use(false).file_name(5, "before.txt").build());
    image.record(37, RecordBuilder().in_use(false).file_name(5, "after.txt").build());
    TempDir dir;
    image.write(dir / "past.img");
    auto opened = ntfs::open_ntfs_volume((dir / "past.img").string(), ntfs::LayoutNeed::WithMftLayout);
    ASSERT_TRUE(opened.has_value());
    // 21 clusters of 4096 bytes, 86016 bytes: cluster 20 is the image's last, and any read
    // starting at or beyond this offset is past it.
    const std::uint64_t end = 21 * 4096;
    std::atomic<std::uint64_t> past_end{0};
    scan::ScanResult result;
    {
        // Each read is let through unchanged and only counted; a single read past the end shows
        // that the unreadable batch was not then reread record by record.
        ReadFaultScope count([&](std::uint64_t offset, std::size_t) -> std::optional<platform::IoError> {
            if (offset >= end) past_end.fetch_add(1);
            return std::nullopt;
        });
        result = scan_with(*opened, {});
    }
    EXPECT_EQ(past_end.load(), 1u);
    EXPECT_EQ(ids_of(result), (std::vector<std::string>{"mft-2", "mft-37"}));
}

}  // namespace
}  // namespace kestrilo::testing

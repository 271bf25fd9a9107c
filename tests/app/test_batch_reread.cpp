// --diagnose over a batch with one unreadable sector: only the record on it is
// lost, as in the scan.
#include <gtest/gtest.h>

#include "app/app.h"
#include "support/bad_sector_image.h"

namespace kestrilo::testing {
namespace {

TEST(DiagnoseBatchReread, ABadSectorInABatchLosesOnlyTheRecordOnIt) {
    TempDir dir;
    const BadSectorImage image = write_bad_sector_image(dir);
    auto opened = ntfs::open_ntfs_volume(image.path.string(), ntfs::LayoutNeed::WithMftLayout);
    ASSERT_TRUE(opened.has_value());

    for (std::uint64_t per_batch : {std::uint64_t{1024}, std::uint64_t{8}, std::uint64_t{3}}) {
        SCOPED_TRACE(per_batch);
        scan::ScanLimits limits;
        limits.records_per_batch = per_batch;
        const app::DiagnoseCounters sound = app::diagnose_volume(*opened, limits);
        app::DiagnoseCounters damaged;
        {
            ReadFaultScope fault(bad_sector(image.bad_offset));
            damaged = app::diagnose_volume(*opened, limits);
        }
        EXPECT_EQ(damaged.total_records, sound.total_records);
        EXPECT_EQ(damaged.parsed, sound.parsed - 1);
        EXPECT_EQ(damaged.parse_errors, sound.parse_errors);
        EXPECT_EQ(damaged.deleted, sound.deleted - 1);
        EXPECT_EQ(damaged.final_files, sound.final_files - 1);
        EXPECT_EQ(sound.final_files, BadSectorImage::kFiles);
    }
}

}  // namespace
}  // namespace kestrilo::testing

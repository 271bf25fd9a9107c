// --diagnose over a batch with one unreadable sector: only the record on it is
// lost, as in the scan.
#include <gtest/gtest.h>

#include <cerrno>

#include "app/app.h"
#include "platform/platform.h"
#include "support/image_builder.h"

namespace kestrilo::testing {
namespace {

TEST(DiagnoseBatchReread, ABadSectorInABatchLosesOnlyTheRecordOnIt) {
    constexpr std::uint64_t kFirst = 16;
    constexpr std::uint64_t kFiles = 40;
    constexpr std::uint64_t kBad = 37;
    ImageBuilder image;
    for (std::uint64_t i = 0; i < kFiles; ++i)
        image.record(kFirst + i, RecordBuilder()
                                     .in_use(false)
                                     .file_name(5, "f" + std::to_string(kFirst + i) + ".txt")
                                     .resident_data(bytes_of("data"))
                                     .build());
    TempDir dir;
    image.write(dir / "bad.img");
    auto opened = ntfs::open_ntfs_volume((dir / "bad.img").string(), ntfs::LayoutNeed::WithMftLayout);
    ASSERT_TRUE(opened.has_value());
    const std::uint64_t bad = image.record_offset(kBad) + 512;

    for (std::uint64_t per_batch : {std::uint64_t{1024}, std::uint64_t{8}, std::uint64_t{3}}) {
        SCOPED_TRACE(per_batch);
        scan::ScanLimits limits;
        limits.records_per_batch = per_batch;
        const app::DiagnoseCounters sound = app::diagnose_volume(*opened, limits);
        platform::set_read_fault([bad](std::uint64_t offset, std::size_t length)
                                     -> std::optional<platform::IoError> {
            if (offset < bad + 512 && bad < offset + length) return platform::IoError{EIO, false};
            return std::nullopt;
        });
        const app::DiagnoseCounters damaged = app::diagnose_volume(*opened, limits);
        platform::set_read_fault(nullptr);
        EXPECT_EQ(damaged.total_records, sound.total_records);
        EXPECT_EQ(damaged.parsed, sound.parsed - 1);
        EXPECT_EQ(damaged.parse_errors, sound.parse_errors);
        EXPECT_EQ(damaged.deleted, sound.deleted - 1);
        EXPECT_EQ(damaged.final_files, sound.final_files - 1);
        EXPECT_EQ(sound.final_files, kFiles);
    }
}

}  // namespace
}  // namespace kestrilo::testing

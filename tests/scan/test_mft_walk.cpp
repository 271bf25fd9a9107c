// The walk that the scan and the diagnosis share, with a taker of its own:
// every record of the plan is handed over once, under its own number, in walk
// order, whatever the batches, the pieces they are read in and the threads;
// an unreadable sector loses only the record on it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scan/internal/batch_parse.h"
#include "scan/internal/mft_walk.h"
#include "support/bad_sector_image.h"

namespace kestrilo::testing {
namespace {

// What a batch gave: "number name" of each named record, in the order handed over.
struct Seen {
    std::vector<std::string> records;
    void clear() { records.clear(); }
    void refused(std::uint64_t) {}
    void file_in_use(std::uint64_t n) { records.push_back(std::to_string(n)); }
    void parsed(const ntfs::MftRecord& record, scan::RecordClass) {
        records.push_back(std::to_string(record.record_number) + " " + record.name.value_or(""));
    }
};

std::vector<std::string> walk(const ntfs::OpenedVolume& opened, std::uint64_t per_batch,
                              std::uint64_t piece_bytes) {
    const std::uint32_t rs = opened.boot.mft_record_size;
    const auto steps =
        scan::plan_walk(opened.layout, rs, per_batch, scan::WalkRule::RecordsByNumber);
    std::vector<std::string> seen;
    auto walked = scan::walk_mft<Seen>(
        opened.volume, steps, rs, piece_bytes, nullptr,
        [rs](Seen& batch, std::span<std::byte> records, std::uint64_t first, std::uint64_t count) {
            scan::parse_records(records, first, count, rs, batch);
        },
        [&](Seen& batch) { seen.insert(seen.end(), batch.records.begin(), batch.records.end()); });
    EXPECT_TRUE(walked.has_value() && *walked);
    return seen;
}

TEST(MftWalk, EveryRecordOnceUnderItsNumberWhateverTheBatchesAndPieces) {
    TempDir dir;
    const BadSectorImage image = write_bad_sector_image(dir);
    auto opened = ntfs::open_ntfs_volume(image.path.string(), ntfs::LayoutNeed::WithMftLayout);
    ASSERT_TRUE(opened.has_value());
    std::vector<std::string> expected = {"0"};  // the $MFT's own record, in use
    for (std::uint64_t n = BadSectorImage::kFirst; n < BadSectorImage::kFirst + BadSectorImage::kFiles; ++n)
        expected.push_back(std::to_string(n) + " f" + std::to_string(n) + ".txt");
    std::vector<std::string> without_bad = expected;
    std::erase(without_bad, std::to_string(BadSectorImage::kBad) + " f" +
                                std::to_string(BadSectorImage::kBad) + ".txt");

    struct Shape {
        std::uint64_t per_batch;
        std::uint64_t piece_bytes;  // 0: one read per batch
    };
    for (const Shape shape : {Shape{1024, 0}, Shape{1024, 3 * 1024}, Shape{8, 0}, Shape{8, 3 * 1024},
                              Shape{3, 1}, Shape{5, 2048}}) {
        SCOPED_TRACE(std::to_string(shape.per_batch) + " records a batch, pieces of " +
                     std::to_string(shape.piece_bytes));
        EXPECT_EQ(walk(*opened, shape.per_batch, shape.piece_bytes), expected);
        ReadFaultScope fault(bad_sector(image.bad_offset));
        EXPECT_EQ(walk(*opened, shape.per_batch, shape.piece_bytes), without_bad);
    }
}

}  // namespace
}  // namespace kestrilo::testing

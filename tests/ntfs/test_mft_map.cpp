/*
 * Checks how the extent of the MFT is worked out. The record count is estimated from record 0's
 * runs or data size and clamped to fixed limits. The fragment map turns runs into byte ranges
 * within the MFT and on the volume, and a record number is located in that map. load_mft_layout is
 * run on built images: runs that do not lead to a FILE record fall back to one linear fragment at
 * the boot sector's MFT cluster, and the count is bounded by what the volume can hold.
 */
#include <gtest/gtest.h>

#include "ntfs/ntfs.h"
#include "support/image_builder.h"

namespace kestrilo::testing {
namespace {

using ntfs::DataRun;
using ntfs::MftFragment;
using Kind = ntfs::RecordLocation::Kind;

// The image opened with its boot sector only: load_mft_layout reads record 0 itself.
ntfs::OpenedVolume open_boot_only(const std::filesystem::path& image) {
    // BootOnly leaves record 0 unread, so the layout tests can call load_mft_layout themselves on
    // the opened volume.
    auto opened = ntfs::open_ntfs_volume(image.string(), ntfs::LayoutNeed::BootOnly);
    EXPECT_TRUE(opened.has_value());
    return std::move(opened).value();  // a failed open throws and fails the test
}

// A record holding only runs and a data size, which is all that estimate_mft_records looks at.
ntfs::MftRecord record_with(std::vector<DataRun> runs, std::uint64_t data_size = 0) {
    ntfs::MftRecord r;
    r.runs = std::move(runs);
    r.data_size = data_size;
    return r;
}

TEST(MftEstimate, CountsFromRecordZero) {
    struct Case {
        const char* name;
        std::expected<ntfs::MftRecord, std::string> record0;
        std::uint64_t count;
    };
    // With 4096-byte clusters and 1024-byte records: 1000 + 24 clusters are 4,194,304 bytes, or
    // 4096 records. 2 clusters give 8 records, raised to 16. With no runs, or only zero-length
    // runs, the data size is used: 307,200 / 1024 = 300. A record 0 that did not parse gives
    // 65,536.
    const Case cases[] = {
        {"runs of 1,000 and 24 clusters", record_with({{10, 1000}, {2000, 24}}), 4096},
        {"runs of 8,192 bytes raised to the minimum", record_with({{10, 2}}), 16},
        {"no runs: the data size", record_with({}, 300 * 1024), 300},
        {"runs of zero clusters: the data size", record_with({{10, 0}}, 64 * 1024), 64},
        {"huge runs lowered to the maximum", record_with({{10, UINT64_MAX}}), 16'000'000},
        {"did not parse", std::unexpected(std::string("not a FILE record")), 65536},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto estimate = ntfs::estimate_mft_records(c.record0, 4096, 1024);
        EXPECT_EQ(estimate.record_count, c.count);
        // The estimate carries record 0's runs unchanged, and an empty list when record 0 did not
        // parse.
        EXPECT_EQ(estimate.runs, c.record0 ? c.record0->runs : std::vector<DataRun>{});
    }
}

TEST(FragmentMap, FromRunsAndLinearFallback) {
    ntfs::BootInfo boot;
    boot.cluster_size = 4096;
    boot.mft_lcn = 100;
    boot.mft_record_size = 1024;
    // The sparse run still takes up MFT offsets; the zero-cluster run at LCN 7 gives a fragment of
    // length 0 and moves no offset forward.
    std::vector<DataRun> runs = {{100, 1}, {std::nullopt, 1}, {7, 0}, {300, 2}};
    // Reading the rows as a flag, a volume offset, an MFT offset and a length: LCN 100 × 4096 =
    // 409,600; the run at LCN 300 starts at MFT offset 8192 after 1 + 1 + 0 clusters, at 300 ×
    // 4096 = 1,228,800 on the volume. Only the sparse run has the flag false.
    std::vector<MftFragment> expected = {
        {true, 409600, 0, 4096},
        {false, 0, 4096, 4096},
        {true, 28672, 8192, 0},
        {true, 1228800, 8192, 8192},
    };
    EXPECT_EQ(ntfs::build_fragment_map(runs, true, boot, 16), expected);
    // When the runs are not usable, the map is one fragment at mft_lcn covering the 16 given
    // records of 1024 bytes, whatever the runs say.
    EXPECT_EQ(ntfs::build_fragment_map(runs, false, boot, 16),
              (std::vector<MftFragment>{{true, 409600, 0, 16 * 1024}}));

    // Lengths saturate; offsets wrap.
    std::vector<DataRun> huge = {{UINT64_MAX / 2, UINT64_MAX}, {1, 1}};
    // UINT64_MAX clusters of 4096 bytes cannot be held: the length stops at UINT64_MAX, the volume
    // offset is the wrapped product, and the next fragment starts at MFT offset UINT64_MAX.
    auto map = ntfs::build_fragment_map(huge, true, boot, 16);
    EXPECT_EQ(map[0].length, UINT64_MAX);
    EXPECT_EQ(map[0].volume_offset, (UINT64_MAX / 2) * 4096);
    EXPECT_EQ(map[1].mft_offset, UINT64_MAX);
}

TEST(FragmentMap, LocatesSkipsAndEnds) {
    std::vector<MftFragment> map = {
        {true, 40960, 0, 4096},
        {false, 0, 4096, 4096},
        {true, 1000000, 8192, 4096},
    };
    // Records 0–3 fall in the first 4096-byte fragment, 4–7 in the absent one and 8–11 in the
    // third; 12 and beyond are past the map. Hints of 0 and 2 must give the same answer, so the
    // result never depends on the hint.
    for (std::uint64_t n = 0; n < 14; ++n) {
        SCOPED_TRACE(n);
        for (std::size_t hint : {std::size_t{0}, std::size_t{2}}) {
            auto at = ntfs::locate_mft_record(map, n, 1024, hint);
            if (n < 4) {
                EXPECT_EQ(at.kind, Kind::Offset);
                EXPECT_EQ(at.volume_offset, 40960 + n * 1024);
            } else if (n < 8) {
                EXPECT_EQ(at.kind, Kind::Skip);
            } else if (n < 12) {
                EXPECT_EQ(at.kind, Kind::Offset);
                EXPECT_EQ(at.volume_offset, 1000000 + (n - 8) * 1024);
            } else {
                EXPECT_EQ(at.kind, Kind::End);
            }
        }
    }
    // An empty map holds no records.
    EXPECT_EQ(ntfs::locate_mft_record({}, 0, 1024).kind, Kind::End);
}

TEST(FragmentMap, ZeroLengthFragmentsHoldNothing) {
    // The zero-length fragment at MFT offset 0 must be passed over, so record 1 lands 1024 bytes
    // into the second fragment.
    std::vector<MftFragment> map = {{true, 0, 0, 0}, {true, 8192, 0, 2048}};
    auto at = ntfs::locate_mft_record(map, 1, 1024);
    EXPECT_EQ(at.kind, Kind::Offset);
    EXPECT_EQ(at.volume_offset, 8192u + 1024u);
}

TEST(MftLayout, UsableRunsAndFallback) {
    TempDir dir;
    ImageBuilder good;
    // Two runs of 2 clusters: 4 × 4096 bytes hold 16 records of 1024, split into 2 fragments, and
    // record 0's data size is those same 16,384 bytes.
    good.mft_runs({{4, 2}, {20, 2}}).record(9, RecordBuilder().file_name(5, "nine").build());
    good.write(dir / "good.img");
    auto good_volume = open_boot_only(dir / "good.img");
    auto layout = ntfs::load_mft_layout(good_volume.volume, good_volume.boot);
    ASSERT_TRUE(layout);
    EXPECT_TRUE(layout->runs_usable);
    EXPECT_EQ(layout->runs.size(), 2u);
    EXPECT_EQ(layout->record_count, 16u);
    EXPECT_EQ(layout->fragments.size(), 2u);
    EXPECT_EQ(layout->record0_data_size, 4u * 4096);

    // Runs whose first cluster holds no FILE record: the linear fallback.
    ImageBuilder moved;
    Bytes record0 = RecordBuilder()
                        .file_name(5, "$MFT")
                        .nonresident_data(std::vector<DataRun>{{50, 8}}, 8 * 4096)
                        .build();
    // Record 0 lies at cluster 4 while its runs point at cluster 50, where no FILE record is. The
    // layout falls back to a linear map at 4 × 4096 bytes with 8 × 4096 / 1024 = 32 records.
    moved.record0(record0).size(60 * 4096);
    moved.write(dir / "moved.img");
    auto moved_volume = open_boot_only(dir / "moved.img");
    auto moved_layout = ntfs::load_mft_layout(moved_volume.volume, moved_volume.boot);
    ASSERT_TRUE(moved_layout);
    EXPECT_FALSE(moved_layout->runs_usable);
    EXPECT_EQ(moved_layout->record_count, 32u);
    EXPECT_EQ(moved_layout->fragments, (std::vector<MftFragment>{{true, 4 * 4096, 0, 32 * 1024}}));

    // Record 0 that does not parse: 65,536 records in a line, no runs.
    ImageBuilder broken;
    // An all-zero record 0 does not parse, so the count is the 65,536 fallback; the image is large
    // enough that bounding by the volume leaves that count alone.
    broken.record0(Bytes(1024)).size(4 * 4096 + 65536 * 1024);  // sparse
    broken.write(dir / "broken.img");
    auto broken_volume = open_boot_only(dir / "broken.img");
    auto broken_layout = ntfs::load_mft_layout(broken_volume.volume, broken_volume.boot);
    ASSERT_TRUE(broken_layout);
    EXPECT_EQ(broken_layout->record_count, 65536u);
    EXPECT_TRUE(broken_layout->runs.empty());
    EXPECT_FALSE(broken_layout->runs_usable);
    EXPECT_EQ(broken_layout->record0_data_size, 0u);

    // Record 0 past the image's end: the read error.
    ImageBuilder far;
    BootSectorFields far_mft;
    far_mft.mft_lcn = 1000;
    far = ImageBuilder(far_mft);
    // With mft_lcn 1000, record 0 would lie at 4,096,000 bytes in a 4096-byte image. The read
    // fails, and load_mft_layout returns that I/O error instead of falling back.
    far.record0(Bytes(1024)).size(4096);
    far.write(dir / "far.img");
    auto far_volume = open_boot_only(dir / "far.img");
    auto far_layout = ntfs::load_mft_layout(far_volume.volume, far_volume.boot);
    ASSERT_FALSE(far_layout);
    EXPECT_EQ(ntfs::io_error_text(far_layout.error()), "failed to fill whole buffer");
}

TEST(MftLayout, TheRecordCountIsBoundedByTheVolume) {
    struct Case {
        const char* name;
        std::uint64_t count;
        std::uint64_t volume_bytes;
        std::uint64_t bounded;
    };
    // With 1024-byte records a 16 MiB volume holds 16,384 records, and 51,199 bytes hold 50 whole
    // records. A volume length of 0 counts as unknown and leaves the count as it is.
    const Case cases[] = {
        {"a count the volume holds stays", 124, 16u << 20, 124},
        {"a count the volume cannot hold", 16'000'000, 16u << 20, 16'384},
        {"exactly the volume's records", 16'384, 16u << 20, 16'384},
        {"a partial last record does not count", 100, 50 * 1024 + 1023, 50},
        {"an unknown length leaves the count", 16'000'000, 0, 16'000'000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ntfs::bound_by_volume(c.count, c.volume_bytes, 1024), c.bounded);
    }

    // Record 0 claiming 2^30 clusters on a 16 MiB image: the runs are kept, the
    // count is what the image can hold.
    TempDir dir;
    ImageBuilder image;
    image.record0(RecordBuilder()
                      .file_name(5, "$MFT")
                      .nonresident_data(std::vector<DataRun>{{4, std::uint64_t{1} << 30}},
                                        std::uint64_t{1} << 42)
                      .build())
        .size(16u << 20);
    image.write(dir / "claims.img");
    // WithMftLayout runs the whole layout step during the open, including the bound by the image's
    // size.
    auto opened = ntfs::open_ntfs_volume((dir / "claims.img").string(), ntfs::LayoutNeed::WithMftLayout);
    ASSERT_TRUE(opened);
    // 16 MiB / 1024 = 16,384, far below the 2^30 × 4096 bytes the runs claim.
    EXPECT_EQ(opened->layout.record_count, 16'384u);
    EXPECT_TRUE(opened->layout.runs_usable);
    EXPECT_EQ(opened->layout.runs, (std::vector<DataRun>{{4, std::uint64_t{1} << 30}}));
}

}  // namespace
}  // namespace kestrilo::testing

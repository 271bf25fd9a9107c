#include <gtest/gtest.h>

#include "recover_fixture.h"

namespace kestrilo::testing {
namespace {

using recover::RUN_READ_PIECE;

constexpr std::uint64_t kImageClusters = 64;  // 256 KiB
constexpr std::uint64_t kPastEnd = 1'000'000;  // an lcn far beyond the image

struct RunCase {
    const char* name;
    std::vector<ntfs::DataRun> runs;
    std::uint64_t limit;
    Bytes data;
    bool error;
    bool complete;
};

Bytes zeros(std::size_t n) { return Bytes(n); }

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) append(all, part);
    return all;
}

TEST(ReadRuns, WalksRunsUpToTheLimit) {
    PatternImage image(kImageClusters * kCluster);
    const std::vector<RunCase> cases = {
        {"limit 0 reads nothing, not even an unreadable run", {run(kPastEnd, 1)}, 0, {}, false,
         true},
        {"allocated, sparse, allocated",
         {run(2, 2), sparse(1), run(10, 1)},
         16'384,
         concat({cluster_bytes(2, 2), zeros(4096), cluster_bytes(10, 1)}),
         false,
         true},
        {"limit inside the sparse run: the last run is not read",
         {run(2, 2), sparse(1), run(kPastEnd, 1)},
         10'000,
         concat({cluster_bytes(2, 2), zeros(1808)}),
         false,
         true},
        {"a run of 0 clusters ends the walk",
         {run(3, 1), run(7, 0), run(9, 1)},
         8192,
         cluster_bytes(3, 1),
         false,
         false},
        {"runs shorter than the limit", {run(5, 1)}, 5000, cluster_bytes(5, 1), false, false},
        {"no runs", {}, 5, {}, false, false},
        {"no runs, limit 0", {}, 0, {}, false, true},
        {"a failed read keeps the earlier runs",
         {run(1, 1), run(kPastEnd, 1), run(4, 1)},
         12'288,
         cluster_bytes(1, 1),
         true,
         false},
        {"a length of 2^63 clusters saturates instead of wrapping to 0",
         {run(6, std::uint64_t{1} << 63)},
         8192,
         cluster_bytes(6, 2),
         false,
         true},
        {"a start beyond 64 bits fails as a read", {run(std::uint64_t{1} << 62, 1)}, 100, {},
         true, false},
    };
    for (const RunCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = recover::read_runs(image.volume, kCluster, 512, c.runs, c.limit);
        EXPECT_EQ(result.data, c.data);
        EXPECT_EQ(result.error.has_value(), c.error);
        EXPECT_EQ(result.complete, c.complete);
    }
}

TEST(ReadRuns, ErrorTextQuotesTheIoError) {
    PatternImage image(kImageClusters * kCluster);
    const std::vector<ntfs::DataRun> runs = {run(kPastEnd, 1)};
    const auto result = recover::read_runs(image.volume, kCluster, 512, runs, 4096);
    EXPECT_EQ(result.error, "读取数据簇失败: failed to fill whole buffer");
}

TEST(ReadRuns, SectorSizeZeroReadsAnyOffset) {
    PatternImage image(kImageClusters * kCluster);
    // Cluster size 1: a run may start at any byte.
    const std::vector<ntfs::DataRun> runs = {run(777, 1000)};
    for (std::uint32_t sector : {0u, 1u, 512u}) {
        SCOPED_TRACE(sector);
        const auto result = recover::read_runs(image.volume, 1, sector, runs, 1000);
        EXPECT_EQ(result.data, pattern_bytes(777, 1000));
        EXPECT_TRUE(result.complete);
    }
}

// A 20 MiB run comes in pieces of 8, 8 and 4 MiB at increasing offsets; a failure
// in the second piece keeps the first.
TEST(ReadRuns, LongRunsAreReadInPieces) {
    constexpr std::uint64_t kRunClusters = 20 * 256;  // 20 MiB
    PatternImage image((kRunClusters + 8) * kCluster);
    const std::vector<ntfs::DataRun> runs = {run(8, kRunClusters)};

    std::vector<std::size_t> pieces;
    Bytes seen;
    const auto walk = recover::walk_runs(image.volume, kCluster, 512, runs, UINT64_MAX,
                                         [&](std::span<const std::byte> piece) {
                                             pieces.push_back(piece.size());
                                             seen.insert(seen.end(), piece.begin(), piece.end());
                                             return true;
                                         });
    EXPECT_EQ(pieces, (std::vector<std::size_t>{RUN_READ_PIECE, RUN_READ_PIECE, 4 << 20}));
    EXPECT_EQ(seen, cluster_bytes(8, kRunClusters));
    EXPECT_EQ(walk.bytes, kRunClusters * kCluster);
    EXPECT_FALSE(walk.complete);  // the limit asked for more

    // The image ends 12 MiB into the run: the second piece cannot be filled.
    PatternImage short_image((8 + 12 * 256) * kCluster);
    const std::vector<ntfs::DataRun> two = {run(2, 1), run(8, kRunClusters)};
    const auto cut = recover::read_runs(short_image.volume, kCluster, 512, two, UINT64_MAX);
    EXPECT_EQ(cut.data, concat({cluster_bytes(2, 1), pattern_bytes(8 * kCluster, RUN_READ_PIECE)}));
    EXPECT_EQ(cut.error, "读取数据簇失败: failed to fill whole buffer");
    EXPECT_FALSE(cut.complete);
}

// Sparse runs of any length cost no memory beyond one piece of zeros.
TEST(ReadRuns, SparseRunsComeAsPiecesOfZeros) {
    PatternImage image(kCluster);
    const std::vector<ntfs::DataRun> runs = {sparse(std::uint64_t{1} << 20)};  // 4 GiB
    std::uint64_t total = 0;
    std::size_t largest = 0;
    bool all_zero = true;
    const auto walk = recover::walk_runs(image.volume, kCluster, 512, runs, UINT64_MAX,
                                         [&](std::span<const std::byte> piece) {
                                             total += piece.size();
                                             largest = std::max(largest, piece.size());
                                             all_zero = all_zero && piece.front() == std::byte{0} &&
                                                        piece.back() == std::byte{0};
                                             return true;
                                         });
    EXPECT_EQ(total, std::uint64_t{1} << 32);
    EXPECT_EQ(walk.bytes, total);
    EXPECT_EQ(largest, RUN_READ_PIECE);
    EXPECT_TRUE(all_zero);
}

TEST(ReadRuns, SinkCanEndTheWalk) {
    PatternImage image(kImageClusters * kCluster);
    const std::vector<ntfs::DataRun> runs = {run(1, 1), run(kPastEnd, 1)};
    int calls = 0;
    const auto walk = recover::walk_runs(image.volume, kCluster, 512, runs, 8192,
                                         [&](std::span<const std::byte>) {
                                             ++calls;
                                             return false;
                                         });
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(walk.error);  // the unreadable run was never tried
    EXPECT_EQ(walk.bytes, 4096u);
}

}  // namespace
}  // namespace kestrilo::testing

#include <gtest/gtest.h>

#include "recover_fixture.h"
#include "support/os_texts.h"

namespace kestrilo::testing {
namespace {

using recover::RUN_READ_PIECE;

constexpr std::uint64_t kImageClusters = 64;  // 256 KiB
constexpr std::uint64_t kPastEnd = 1'000'000;  // an lcn far beyond the image
constexpr const char* kEndOfData = "读取数据簇失败: failed to fill whole buffer";
const std::string kIoError = "读取数据簇失败: " + os_text(kBadSector);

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

// What a walk handed to its sink, in order: bytes as they came, zeros by count.
struct Handed {
    Bytes data;
    std::vector<std::size_t> pieces;        // lengths of the byte pieces
    std::vector<std::uint64_t> zero_runs;   // lengths of the zero stretches

    recover::RunSink sink() {
        return {[this](std::span<const std::byte> piece) {
                    pieces.push_back(piece.size());
                    data.insert(data.end(), piece.begin(), piece.end());
                    return true;
                },
                [this](std::uint64_t count) {
                    zero_runs.push_back(count);
                    if (count <= (std::uint64_t{1} << 26)) data.resize(data.size() + count);
                    return true;
                }};
    }
};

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
        {"a run past the volume's end ends the walk",
         {run(1, 1), run(kPastEnd, 1), run(4, 1)},
         12'288,
         cluster_bytes(1, 1),
         true,
         false},
        {"a run that reaches past the volume's end keeps its clusters before it",
         {run(kImageClusters - 2, 5), run(4, 1)},
         6 * kCluster,
         cluster_bytes(kImageClusters - 2, 2),
         true,
         false},
        {"a length of 2^63 clusters saturates instead of wrapping to 0",
         {run(6, std::uint64_t{1} << 63)},
         8192,
         cluster_bytes(6, 2),
         false,
         true},
        {"a start beyond 64 bits lies past the end", {run(std::uint64_t{1} << 62, 1)}, 100, {},
         true, false},
    };
    for (const RunCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = recover::read_runs(image.source, c.runs, c.limit);
        EXPECT_EQ(result.data, c.data);
        EXPECT_EQ(result.error.has_value(), c.error);
        if (c.error) {
            EXPECT_EQ(result.error, kEndOfData);
        }
        EXPECT_EQ(result.complete, c.complete);
    }
}

TEST(ReadRuns, SectorSizeZeroReadsAnyOffset) {
    PatternImage image(kImageClusters * kCluster);
    // Cluster size 1: a run may start at any byte.
    const std::vector<ntfs::DataRun> runs = {run(777, 1000)};
    for (std::uint32_t sector : {0u, 1u, 512u}) {
        SCOPED_TRACE(sector);
        ntfs::OpenedVolume source = open_pattern_volume(image.path);
        source.boot.cluster_size = 1;
        source.boot.bytes_per_sector = sector;
        const auto result = recover::read_runs(source, runs, 1000);
        EXPECT_EQ(result.data, pattern_bytes(777, 1000));
        EXPECT_TRUE(result.complete);
    }
}

// A 20 MiB run comes in pieces of 8, 8 and 4 MiB at increasing offsets; an
// image that ends inside the run gives its bytes up to the end.
TEST(ReadRuns, LongRunsAreReadInPieces) {
    constexpr std::uint64_t kRunClusters = 20 * 256;  // 20 MiB
    PatternImage image((kRunClusters + 8) * kCluster);
    const std::vector<ntfs::DataRun> runs = {run(8, kRunClusters)};

    Handed handed;
    const auto walk = recover::walk_runs(image.source, runs, 0, UINT64_MAX, handed.sink());
    EXPECT_EQ(handed.pieces, (std::vector<std::size_t>{RUN_READ_PIECE, RUN_READ_PIECE, 4 << 20}));
    EXPECT_EQ(handed.data, cluster_bytes(8, kRunClusters));
    EXPECT_EQ(walk.end, kRunClusters * kCluster);
    EXPECT_FALSE(walk.complete);  // the limit asked for more

    // The image ends 12 MiB into the run: the second piece stops at the end.
    PatternImage short_image((8 + 12 * 256) * kCluster);
    const std::vector<ntfs::DataRun> two = {run(2, 1), run(8, kRunClusters)};
    const auto cut = recover::read_runs(short_image.source, two, UINT64_MAX);
    EXPECT_EQ(cut.data, concat({cluster_bytes(2, 1), pattern_bytes(8 * kCluster, 12 << 20)}));
    EXPECT_EQ(cut.error, kEndOfData);
    EXPECT_FALSE(cut.complete);
}

// One unreadable cluster in a 20 MiB file costs that cluster alone: it comes
// as zeros, the rest of its piece and the pieces after it are read.
TEST(ReadRuns, AnUnreadableClusterCostsOneCluster) {
    constexpr std::uint64_t kRunClusters = 20 * 256;
    constexpr std::uint64_t kBad = 8 + 3000;  // inside the second piece
    PatternImage image((kRunClusters + 8) * kCluster);
    const std::vector<ntfs::DataRun> runs = {run(2, 1), run(8, kRunClusters)};
    const std::uint64_t size = (1 + kRunClusters) * kCluster;
    Bytes expected = concat({cluster_bytes(2, 1), cluster_bytes(8, kRunClusters)});
    const std::uint64_t bad_at = (1 + kBad - 8) * kCluster;
    std::fill_n(expected.begin() + static_cast<std::ptrdiff_t>(bad_at), kCluster, std::byte{0});

    const BadArea bad(kBad * kCluster + 100, 1);  // one sector of it
    const auto result = recover::read_runs(image.source, runs, size);
    EXPECT_TRUE(result.data == expected);
    EXPECT_EQ(result.error, kIoError);
    EXPECT_FALSE(result.complete);
    // Three pieces, and the failed one again cluster by cluster.
    EXPECT_EQ(bad.reads(), 1 + 3 + 2048u);
}

// The run data before `from` is passed over without a read, however far it
// reaches, and the walk starts inside the run that holds `from`.
TEST(ReadRuns, WalkStartsAtItsFirstByteByArithmetic) {
    PatternImage image(kImageClusters * kCluster);
    const std::uint64_t huge = std::uint64_t{1} << 50;  // clusters: 2^62 bytes
    const std::vector<ntfs::DataRun> runs = {run(1, 10), sparse(huge), run(kPastEnd, huge),
                                             run(3, 2)};
    const std::uint64_t before_last = 10 * kCluster + 2 * (huge * kCluster);
    {
        const BadArea counter(0, 0);
        Handed handed;
        const auto walk =
            recover::walk_runs(image.source, runs, before_last + 100, before_last + 5000, handed.sink());
        EXPECT_EQ(handed.data, pattern_bytes(3 * kCluster + 100, 4900));
        EXPECT_EQ(walk.end, before_last + 5000);
        EXPECT_TRUE(walk.complete);
        EXPECT_FALSE(walk.error);
        EXPECT_EQ(counter.reads(), 1u) << "the runs before were read";
    }
    // A first byte beyond all the data: nothing, at once.
    Handed none;
    const auto beyond = recover::walk_runs(image.source, runs, UINT64_MAX - 10, UINT64_MAX, none.sink());
    EXPECT_TRUE(none.pieces.empty());
    EXPECT_TRUE(none.zero_runs.empty());
    EXPECT_FALSE(beyond.complete);
    // Inside a sparse run: one stretch of zeros by its length.
    Handed sparse_part;
    recover::walk_runs(image.source, runs, 10 * kCluster + 7, 10 * kCluster + 7 + 3000,
                       sparse_part.sink());
    EXPECT_EQ(sparse_part.zero_runs, (std::vector<std::uint64_t>{3000}));
}

// Sparse runs of any length are one stretch of zeros: nothing is read or made.
TEST(ReadRuns, SparseRunsAreZerosByLength) {
    PatternImage image(kCluster);
    const std::vector<ntfs::DataRun> runs = {sparse(std::uint64_t{1} << 40), run(0, 1)};
    Handed handed;
    const auto walk = recover::walk_runs(image.source, runs, 0, UINT64_MAX, handed.sink());
    EXPECT_EQ(handed.zero_runs, (std::vector<std::uint64_t>{std::uint64_t{1} << 52}));
    EXPECT_EQ(handed.pieces, (std::vector<std::size_t>{kCluster}));
    EXPECT_EQ(walk.end, (std::uint64_t{1} << 52) + kCluster);
}

TEST(ReadRuns, SinkCanEndTheWalk) {
    PatternImage image(kImageClusters * kCluster);
    const std::vector<ntfs::DataRun> runs = {run(1, 1), run(kPastEnd, 1)};
    int calls = 0;
    const recover::RunSink sink{[&](std::span<const std::byte>) {
                                    ++calls;
                                    return false;
                                },
                                [](std::uint64_t) { return true; }};
    const auto walk = recover::walk_runs(image.source, runs, 0, 8192, sink);
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(walk.error);  // the unreadable run was never tried
    EXPECT_EQ(walk.end, 4096u);
}

// What writing a row would cost: its allocated clusters inside [from, to),
// none past the volume's end.
TEST(ReadRuns, AllocatedBytes) {
    PatternImage image(kImageClusters * kCluster);
    struct Case {
        const char* name;
        std::vector<ntfs::DataRun> runs;
        std::uint64_t from;
        std::uint64_t to;
        std::uint64_t bytes;
    };
    const std::uint64_t huge = std::uint64_t{1} << 50;
    const std::vector<Case> cases = {
        {"sparse costs nothing", {run(1, 2), sparse(huge), run(3, 1)}, 0, UINT64_MAX, 3 * kCluster},
        {"from and to cut the runs", {run(1, 2), sparse(1), run(3, 2)}, 100, 4 * kCluster + 50,
         2 * kCluster - 100 + kCluster + 50},
        {"a 0-cluster run ends the walk", {run(1, 1), run(2, 0), run(3, 1)}, 0, UINT64_MAX, kCluster},
        {"nothing past the end", {run(1, 1), run(kImageClusters - 1, huge), run(3, 1)}, 0,
         UINT64_MAX, 2 * kCluster},
        {"a run wholly past the end", {run(kPastEnd, huge), run(3, 1)}, 0, UINT64_MAX, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(recover::allocated_bytes(image.source, c.runs, c.from, c.to), c.bytes);
    }
}

}  // namespace
}  // namespace kestrilo::testing

#include <gtest/gtest.h>


#include "recover_fixture.h"

namespace kestrilo::testing {
namespace {

constexpr std::uint64_t kImageClusters = 64;
constexpr std::uint64_t kPastEnd = 1'000'000;
// A size beyond every case's runs: the runs and the length end those previews.
constexpr std::uint64_t kLarge = 1'000'000;

// The preview as reading the runs whole and slicing them gives it.
Bytes model_preview(const ntfs::OpenedVolume& source, const scan::FoundFile& file,
                    std::uint64_t max) {
    if (file.resident) {
        const auto n = std::min<std::uint64_t>(file.resident->size(), max);
        return Bytes(file.resident->begin(), file.resident->begin() + static_cast<std::ptrdiff_t>(n));
    }
    const std::uint64_t length = std::min(max, file.size);
    const auto read =
        recover::read_runs(source, file.runs, ntfs::saturating_add(file.head_offset, length));
    const std::uint64_t n = read.data.size();
    const std::uint64_t s = std::min(file.head_offset, n);
    const std::uint64_t e = std::min(ntfs::saturating_add(s, length), n);
    return Bytes(read.data.begin() + static_cast<std::ptrdiff_t>(s),
                 read.data.begin() + static_cast<std::ptrdiff_t>(e));
}

struct PreviewCase {
    const char* name;
    scan::FoundFile file;
    std::uint64_t max;
    Bytes expected;
};

TEST(Preview, SlicesTheContentLikeRecovery) {
    PatternImage image(kImageClusters * kCluster);
    const Bytes resident = pattern_bytes(777, 700);
    const std::vector<PreviewCase> cases = {
        {"resident, max 100", resident_row("r", "a", resident), 100,
         Bytes(resident.begin(), resident.begin() + 100)},
        {"resident ignores head_offset", resident_row("r", "a", resident, 0, 50), 100,
         Bytes(resident.begin(), resident.begin() + 100)},
        {"resident shorter than max", resident_row("r", "a", resident), 65'536, resident},
        {"head_offset 512, max 1000", run_row("c", "a", kLarge, {run(3, 1)}, 512), 1000,
         pattern_bytes(3 * kCluster + 512, 1000)},
        {"head_offset 512, max 10000", run_row("c", "a", kLarge, {run(3, 1)}, 512), 10'000,
         pattern_bytes(3 * kCluster + 512, 4096 - 512)},
        {"first run past the end", run_row("m", "a", kLarge, {run(kPastEnd, 1), run(3, 1)}), 1000, {}},
        {"all sparse", run_row("m", "a", kLarge, {sparse(2), sparse(1)}), 10'000, Bytes(10'000)},
        {"max 0", run_row("m", "a", kLarge, {run(3, 1)}), 0, {}},
        {"head offset past a run", run_row("m", "a", kLarge, {run(3, 1), run(9, 2)}, 5000), 4000,
         pattern_bytes(9 * kCluster + 904, 4000)},
        {"the volume's end shortens it", run_row("m", "a", kLarge, {run(3, 1), run(kPastEnd, 1)}, 100),
         10'000, pattern_bytes(3 * kCluster + 100, 3996)},
        // The file ends at its size, not at its cluster's end.
        {"a 100-byte file", run_row("m", "a", 100, {run(3, 1)}), 32'768,
         pattern_bytes(3 * kCluster, 100)},
        {"size with a head offset", run_row("c", "a", 1000, {run(3, 2)}, 512), 32'768,
         pattern_bytes(3 * kCluster + 512, 1000)},
        {"max below the size", run_row("m", "a", 5000, {run(3, 2)}), 300,
         pattern_bytes(3 * kCluster, 300)},
        {"size 0", run_row("m", "a", 0, {run(3, 1)}), 1000, {}},
    };
    for (const PreviewCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes preview = recover::preview_bytes(image.source, c.file, c.max);
        EXPECT_TRUE(preview == c.expected);
        EXPECT_TRUE(preview == model_preview(image.source, c.file, c.max));
    }
}

// An unreadable cluster shows as zeros; what follows it is still shown.
TEST(Preview, UnreadableClusterIsZeros) {
    PatternImage image(kImageClusters * kCluster);
    const auto file = run_row("m", "a", kLarge, {run(3, 3)});
    const BadArea bad(4 * kCluster, 512);
    const Bytes preview = recover::preview_bytes(image.source, file, 3 * kCluster);
    Bytes want = cluster_bytes(3, 1);
    append(want, Bytes(kCluster));
    append(want, cluster_bytes(5, 1));
    EXPECT_TRUE(preview == want);
}

// A wild head_offset over sparse runs costs neither memory nor time (it would
// not end otherwise): the
// stretches before it are passed over by arithmetic.
TEST(Preview, HugeHeadOffsetCostsNothing) {
    PatternImage image(kCluster);
    const std::uint64_t tib = std::uint64_t{1} << 40;
    const auto file = run_row("m", "a", kLarge, {sparse(tib / kCluster), run(0, 1)}, tib - 10);
    Bytes expected(10);
    append(expected, pattern_bytes(0, 10));
    EXPECT_EQ(recover::preview_bytes(image.source, file, 20), expected);

    // 2^62 bytes into a sparse run of 2^60 clusters, and an offset past all data.
    const auto deep = run_row("m", "a", kLarge, {sparse(std::uint64_t{1} << 60)}, std::uint64_t{1} << 62);
    EXPECT_EQ(recover::preview_bytes(image.source, deep, 32'768), Bytes(32'768));
    const auto beyond = run_row("m", "a", kLarge, {run(0, 1), sparse(4)}, std::uint64_t{1} << 62);
    EXPECT_TRUE(recover::preview_bytes(image.source, beyond, 32'768).empty());
}

}  // namespace
}  // namespace kestrilo::testing

#include <gtest/gtest.h>

#include "recover_fixture.h"

namespace kestrilo::testing {
namespace {

constexpr std::uint64_t kImageClusters = 64;
constexpr std::uint64_t kPastEnd = 1'000'000;

ntfs::BootInfo boot() {
    ntfs::BootInfo info;
    info.bytes_per_sector = 512;
    info.sectors_per_cluster = 8;
    info.cluster_size = kCluster;
    return info;
}

// The preview as reading the runs whole and slicing them gives it.
Bytes model_preview(const ntfs::Volume& volume, const scan::FoundFile& file, std::uint64_t max) {
    if (file.resident) {
        const auto n = std::min<std::uint64_t>(file.resident->size(), max);
        return Bytes(file.resident->begin(), file.resident->begin() + static_cast<std::ptrdiff_t>(n));
    }
    const auto read = recover::read_runs(volume, kCluster, 512, file.runs,
                                         ntfs::saturating_add(file.head_offset, max));
    const std::uint64_t n = read.data.size();
    const std::uint64_t s = std::min(file.head_offset, n);
    const std::uint64_t e = std::min(ntfs::saturating_add(s, max), n);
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
        {"head_offset 512, max 1000", run_row("c", "a", 0, {run(3, 1)}, 512), 1000,
         pattern_bytes(3 * kCluster + 512, 1000)},
        {"head_offset 512, max 10000", run_row("c", "a", 0, {run(3, 1)}, 512), 10'000,
         pattern_bytes(3 * kCluster + 512, 4096 - 512)},
        {"first run unreadable", run_row("m", "a", 0, {run(kPastEnd, 1), run(3, 1)}), 1000, {}},
        {"all sparse", run_row("m", "a", 0, {sparse(2), sparse(1)}), 10'000, Bytes(10'000)},
        {"max 0", run_row("m", "a", 0, {run(3, 1)}), 0, {}},
        {"head offset past a run", run_row("m", "a", 0, {run(3, 1), run(9, 2)}, 5000), 4000,
         pattern_bytes(9 * kCluster + 904, 4000)},
        {"a read failure shortens it", run_row("m", "a", 0, {run(3, 1), run(kPastEnd, 1)}, 100),
         10'000, pattern_bytes(3 * kCluster + 100, 3996)},
    };
    for (const PreviewCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes preview = recover::preview_bytes(image.volume, boot(), c.file, c.max);
        EXPECT_TRUE(preview == c.expected);
        EXPECT_TRUE(preview == model_preview(image.volume, c.file, c.max));
    }
}

// A wild head_offset over sparse runs costs no memory: only `max` bytes are kept.
TEST(Preview, HugeHeadOffsetKeepsOnlyTheTail) {
    PatternImage image(kCluster);
    const std::uint64_t tib = std::uint64_t{1} << 40;
    const auto file = run_row("m", "a", 0, {sparse(tib / kCluster), run(0, 1)}, tib - 10);
    const Bytes preview = recover::preview_bytes(image.volume, boot(), file, 20);
    Bytes expected(10);
    append(expected, pattern_bytes(0, 10));
    EXPECT_EQ(preview, expected);
}

}  // namespace
}  // namespace kestrilo::testing

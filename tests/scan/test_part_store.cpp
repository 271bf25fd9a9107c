// The part store: the names and runs of the rows that stay, while the parts of
// the dropped candidates pile up.
#include <gtest/gtest.h>

#include "scan_fixture.h"

namespace kestrilo::testing {
namespace {

// 60,000 deleted files, each larger than the one before and with a long name:
// in the size order every one leads on arrival and the older ones drop out,
// so the names and runs of the rows that stay are moved as the dropped ones
// pile up. The rows are the last 20,000 files, whole.
TEST(PartStore, RowsKeepTheirNamesWhileManyMoreComeAndGo) {
    constexpr std::uint64_t kFiles = 60'000;
    constexpr std::uint64_t kFirst = 16;
    const std::uint64_t clusters = (kFirst + kFiles) * 1024 / 4096 + 1;
    ImageBuilder image;
    const std::vector<DataRun> mft = {{4, clusters}};
    image.mft_runs(mft);
    auto name_of = [](std::uint64_t i) {
        std::string name = std::to_string(i) + "_";
        for (int k = 0; k < 100; ++k) name += "档";
        return name;
    };
    Bytes files(kFiles * 1024);
    for (std::uint64_t i = 0; i < kFiles; ++i) {
        const std::vector<DataRun> runs = {{100 + i, 1 + i}};
        Bytes r = RecordBuilder()
                      .in_use(false)
                      .file_name(5, name_of(i))
                      .nonresident_data(runs, 4096 * (1 + i))
                      .build();
        std::copy(r.begin(), r.end(), files.begin() + static_cast<std::ptrdiff_t>(i * 1024));
    }
    image.bytes_at(image.record_offset(kFirst), files);
    TempDir dir;
    image.write(dir / "growing.img");

    ScanResult r = scan_ok(dir / "growing.img");
    ASSERT_EQ(r.files.size(), 20'000u);
    EXPECT_EQ(r.diag.matched, kFiles);
    for (std::size_t k = 0; k < r.files.size(); ++k) {
        const std::uint64_t i = kFiles - 1 - k;
        ASSERT_EQ(r.files[k].id, "mft-" + std::to_string(kFirst + i));
        ASSERT_EQ(r.files[k].name, name_of(i));
        ASSERT_EQ(r.files[k].runs, (std::vector<DataRun>{{100 + i, 1 + i}}));
    }
}

}  // namespace
}  // namespace kestrilo::testing

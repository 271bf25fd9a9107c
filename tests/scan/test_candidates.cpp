// The candidate list's trim, at the default limits and at small ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <span>

#include "scan_fixture.h"
#include "text/json_writer.h"

namespace kestrilo::testing {
namespace {

// The orders the trim must keep right: ties in the size order follow the walk,
// and ties in the others follow the list as the trim left it.
struct OrderCase {
    const char* label;
    scan::ScanFilter filter;
    HeldOrder less;
};
const OrderCase kOrders[] = {
    {"size order", {}, larger},
    {"record order", {.sort = scan::RowOrder::Record}, earlier},
    // Every file: the size order with a location test.
    {"size order with a location", {.parent = "mft#5"}, larger},
    {"ascending size", {.sort = scan::RowOrder::SizeAsc}, smaller},
};

// 250,000 deleted files of 256-byte records: the list is trimmed once, when the
// 200,001st arrives, to the 100,000 largest.
TEST(Candidates, CandidateTrimKeepsTheLargestFiles) {
    constexpr std::uint64_t kFiles = 250'000;
    constexpr std::uint64_t kFirst = 16;
    constexpr std::uint64_t kRecords = kFirst + kFiles;
    BootSectorFields boot;
    boot.clusters_per_record = -8;
    const std::uint64_t clusters = kRecords * 256 / 4096;
    ImageBuilder image(boot);
    const std::vector<DataRun> mft = {{4, clusters}};
    image.mft_runs(mft);
    image.record0(RecordBuilder(256).file_name(5, "$MFT").nonresident_data(mft, clusters * 4096).build());
    Bytes records(kFiles * 256);
    std::vector<HeldFile> files;
    for (std::uint64_t i = 0; i < kFiles; ++i) {
        files.push_back({kFirst + i, (i * 7919) % 5000});  // many equal sizes
        Bytes r = RecordBuilder(256)
                      .in_use(false)
                      .file_name(5, "f" + std::to_string(i))
                      .nonresident_data({}, files.back().size)
                      .build();
        std::copy(r.begin(), r.end(), records.begin() + static_cast<std::ptrdiff_t>(i * 256));
    }
    image.bytes_at(image.record_offset(kFirst), records);
    TempDir dir;
    image.write(dir / "many.img");

    const scan::ScanLimits defaults;
    const std::vector<HeldFile> held = held_after_trims(files, defaults.candidate_cap, defaults.candidate_keep);
    ASSERT_EQ(held.size(), 150'000u);

    // --dump-image builds and writes a list this long in pieces, on several
    // threads: its text must be that of the whole result.
    auto opened = ntfs::open_ntfs_volume((dir / "many.img").string(), ntfs::LayoutNeed::WithMftLayout);
    ASSERT_TRUE(opened.has_value());
    const std::atomic<bool> never{false};
    std::vector<ScanProgress> steps;
    auto outcome = scan::run_scan(*opened, false, {}, never, [&](ScanProgress s) { steps.push_back(s); });
    ASSERT_TRUE(outcome.has_value());
    std::string written;
    ASSERT_TRUE(scan::write_scan_result(*outcome, text::JsonStyle::Indented,
                                        [&](std::string_view piece) { written += piece; }));
    auto result = std::move(*outcome).into_result();
    ASSERT_TRUE(result.has_value());
    const ScanResult& r = *result;
    EXPECT_EQ(written, scan::serialize_scan_result(r, text::JsonStyle::Indented));

    EXPECT_EQ(steps.back(), step(kRecords, kRecords, 150'000, "整理结果"));
    for (const ScanProgress& s : steps) EXPECT_LE(s.found, 200'000u);
    EXPECT_EQ(r.diag.matched, 150'000u);
    EXPECT_EQ(r.diag.listed, 20'000u);
    EXPECT_EQ(r.diag.no_data, 150'000u);
    EXPECT_EQ(r.diag.truncated, 100'000u + 130'000u);
    EXPECT_TRUE(r.diag.text.ends_with(" / 符合条件 150000 / 列出 20000 / 超出上限省略 230000 条"));
    EXPECT_EQ(ids_of(r.files), ids_of(first_in_order(held, larger, 20'000)));

    for (const OrderCase& order : std::span(kOrders).subspan(1)) {
        SCOPED_TRACE(order.label);
        EXPECT_EQ(ids_of(scan_ok(dir / "many.img", order.filter).files),
                  ids_of(first_in_order(held, order.less, 20'000)));
    }
}

// The same rules with small limits: a cap of 20 candidates kept to 10, 5
// rows, batches of 8 records, over 60 deleted files.
TEST(Candidates, SmallLimitsTrimAndCapLikeTheDefaultOnes) {
    scan::ScanLimits limits;
    limits.candidate_cap = 20;
    limits.candidate_keep = 10;
    limits.row_limit = 5;
    limits.records_per_batch = 8;
    constexpr std::uint64_t kFirst = 16;
    constexpr std::uint64_t kFiles = 60;
    ImageBuilder image;
    std::vector<HeldFile> files;
    for (std::uint64_t i = 0; i < kFiles; ++i) {
        files.push_back({kFirst + i, (i * 37) % 11});  // many equal sizes
        image.record(kFirst + i, RecordBuilder()
                                     .in_use(false)
                                     .file_name(5, "f" + std::to_string(i))
                                     .nonresident_data({}, files.back().size)
                                     .build());
    }
    TempDir dir;
    image.write(dir / "small.img");

    const std::vector<HeldFile> held = held_after_trims(files, limits.candidate_cap, limits.candidate_keep);
    for (const OrderCase& order : kOrders) {
        SCOPED_TRACE(order.label);
        auto run = run_scan(dir / "small.img", false, order.filter, false, nullptr, limits);
        ASSERT_TRUE(run.result.has_value());
        const ScanResult& r = *run.result;
        EXPECT_EQ(ids_of(r.files), ids_of(first_in_order(held, order.less, limits.row_limit)));
        EXPECT_EQ(r.diag.matched, held.size());
        EXPECT_EQ(r.diag.listed, limits.row_limit);
        EXPECT_EQ(r.diag.truncated, (kFiles - held.size()) + (held.size() - limits.row_limit));
        for (const ScanProgress& s : run.steps) EXPECT_LE(s.found, limits.candidate_cap);
    }
}

}  // namespace
}  // namespace kestrilo::testing

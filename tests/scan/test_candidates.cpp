// The candidate list's trim, at the default limits and at small ones.
#include <gtest/gtest.h>

#include <algorithm>

#include "scan_fixture.h"

namespace kestrilo::testing {
namespace {

// 250,000 deleted files of 256-byte records: the list is trimmed once, when the
// 200,001st arrives, to the 100,000 largest.
TEST(Candidates, CandidateTrimKeepsTheLargestFiles) {
    constexpr std::uint64_t kFiles = 250'000;
    constexpr std::uint64_t kFirst = 16;
    constexpr std::uint64_t kRecords = kFirst + kFiles;
    BootSpec boot;
    boot.clusters_per_record = -8;
    const std::uint64_t clusters = kRecords * 256 / 4096;
    ImageBuilder image(boot);
    const std::vector<DataRun> mft = {{4, clusters}};
    image.mft_runs(mft);
    image.record0(RecordBuilder(256).file_name(5, "$MFT").nonresident_data(mft, clusters * 4096).build());
    Bytes files(kFiles * 256);
    auto size_of = [](std::uint64_t i) { return (i * 7919) % 5000; };  // many equal sizes
    for (std::uint64_t i = 0; i < kFiles; ++i) {
        Bytes r = RecordBuilder(256)
                      .in_use(false)
                      .file_name(5, "f" + std::to_string(i))
                      .nonresident_data({}, size_of(i))
                      .build();
        std::copy(r.begin(), r.end(), files.begin() + static_cast<std::ptrdiff_t>(i * 256));
    }
    image.bytes_at(image.record_offset(kFirst), files);
    TempDir dir;
    image.write(dir / "many.img");

    // What the walk should hold: a stable trim by size, then the later files.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> held;  // record, size
    for (std::uint64_t i = 0; i < kFiles; ++i) {
        if (held.size() == scan::ScanLimits{}.candidate_cap) {
            std::stable_sort(held.begin(), held.end(),
                             [](auto& a, auto& b) { return a.second > b.second; });
            held.resize(scan::ScanLimits{}.candidate_keep);
        }
        held.emplace_back(kFirst + i, size_of(i));
    }
    ASSERT_EQ(held.size(), 150'000u);
    auto expected_ids = [&](auto less) {
        auto sorted = held;
        std::stable_sort(sorted.begin(), sorted.end(), less);
        std::vector<std::string> ids;
        for (std::size_t k = 0; k < 20'000; ++k) ids.push_back("mft-" + std::to_string(sorted[k].first));
        return ids;
    };

    auto run = run_scan(dir / "many.img");
    ASSERT_TRUE(run.result.has_value());
    const ScanResult& r = *run.result;
    EXPECT_EQ(run.steps.back(), step(kRecords, kRecords, 150'000, "整理结果"));
    for (const ScanProgress& s : run.steps) EXPECT_LE(s.found, 200'000u);
    EXPECT_EQ(r.diag.matched, 150'000u);
    EXPECT_EQ(r.diag.listed, 20'000u);
    EXPECT_EQ(r.diag.no_data, 150'000u);
    EXPECT_EQ(r.diag.truncated, 100'000u + 130'000u);
    EXPECT_TRUE(r.diag.text.ends_with(" / 符合条件 150000 / 列出 20000 / 超出上限省略 230000 条"));
    EXPECT_EQ(ids_of(r.files), expected_ids([](auto& a, auto& b) { return a.second > b.second; }));

    scan::ScanFilter by_record;
    by_record.sort = "record";
    ScanResult ordered = scan_ok(dir / "many.img", by_record);
    EXPECT_EQ(ids_of(ordered.files), expected_ids([](auto& a, auto& b) { return a.first < b.first; }));

    // Ties in the other orders follow the list as the trim left it.
    scan::ScanFilter located;
    located.parent = "mft#5";  // every file: the size order with a location test
    EXPECT_EQ(ids_of(scan_ok(dir / "many.img", located).files),
              expected_ids([](auto& a, auto& b) { return a.second > b.second; }));
    scan::ScanFilter ascending;
    ascending.sort = "size_asc";
    EXPECT_EQ(ids_of(scan_ok(dir / "many.img", ascending).files),
              expected_ids([](auto& a, auto& b) { return a.second < b.second; }));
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
    auto size_of = [](std::uint64_t i) { return (i * 37) % 11; };  // many equal sizes
    for (std::uint64_t i = 0; i < kFiles; ++i)
        image.record(kFirst + i, RecordBuilder()
                                     .in_use(false)
                                     .file_name(5, "f" + std::to_string(i))
                                     .nonresident_data({}, size_of(i))
                                     .build());
    TempDir dir;
    image.write(dir / "small.img");
    auto opened = ntfs::open_ntfs_volume((dir / "small.img").string(), ntfs::LayoutNeed::WithMftLayout);
    ASSERT_TRUE(opened.has_value());

    std::vector<std::pair<std::uint64_t, std::uint64_t>> held;  // record, size
    for (std::uint64_t i = 0; i < kFiles; ++i) {
        if (held.size() == limits.candidate_cap) {
            std::stable_sort(held.begin(), held.end(),
                             [](auto& a, auto& b) { return a.second > b.second; });
            held.resize(limits.candidate_keep);
        }
        held.emplace_back(kFirst + i, size_of(i));
    }
    for (const char* sort : {"", "record"}) {
        SCOPED_TRACE(sort);
        scan::ScanFilter filter;
        filter.sort = sort;
        auto sorted = held;
        if (*sort == '\0')
            std::stable_sort(sorted.begin(), sorted.end(), [](auto& a, auto& b) { return a.second > b.second; });
        else
            std::stable_sort(sorted.begin(), sorted.end(), [](auto& a, auto& b) { return a.first < b.first; });
        std::vector<std::string> expected;
        for (std::size_t k = 0; k < limits.row_limit; ++k)
            expected.push_back("mft-" + std::to_string(sorted[k].first));

        const std::atomic<bool> never{false};
        std::vector<ScanProgress> steps;
        auto outcome = scan::run_scan(*opened, false, filter, never,
                                      [&](ScanProgress s) { steps.push_back(s); }, limits);
        ASSERT_TRUE(outcome.has_value());
        auto result = std::move(*outcome).into_result();
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(ids_of(result->files), expected);
        EXPECT_EQ(result->diag.matched, held.size());
        EXPECT_EQ(result->diag.listed, limits.row_limit);
        EXPECT_EQ(result->diag.truncated, (kFiles - held.size()) + (held.size() - limits.row_limit));
        for (const ScanProgress& s : steps) EXPECT_LE(s.found, limits.candidate_cap);
    }
}

}  // namespace
}  // namespace kestrilo::testing

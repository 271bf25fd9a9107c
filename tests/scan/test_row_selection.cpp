// The row selection: the scan's rows are those of filter_sort_limit over all
// rows, in every sort order, and --dump-image writes the same text in pieces.
#include <gtest/gtest.h>

#include <random>

#include "scan/internal/filetime.h"
#include "scan_fixture.h"
#include "text/json_writer.h"

namespace kestrilo::testing {
namespace {

// More rows than the row cap, in every sort order, with ties of every kind:
// the scan's rows must be those of filter_sort_limit over all rows. A row
// limit of 40 over 100 files: in the size order the leaders' rounds begin,
// and both size orders cut inside the ties of 4096 bytes.
TEST(RowSelection, RowsAreThoseOfFilterSortLimitOverAllRows) {
    scan::ScanLimits limits;
    limits.row_limit = 40;
    limits.records_per_batch = 16;  // batches enough for the walk's threads
    constexpr std::uint64_t kFiles = 100;
    constexpr std::uint64_t kFirst = 32;
    BootSectorFields boot;
    boot.clusters_per_record = -9;  // 512-byte records
    const std::uint64_t clusters = (kFirst + kFiles) * 512 / 4096 + 1;
    ImageBuilder image(boot);
    image.mft_runs({{4, clusters}});
    image.record(16, RecordBuilder(512).directory(true).file_name(5, "Docs").build());
    image.record(17, RecordBuilder(512).directory(true).file_name(5, "Other").build());

    const char* const names[] = {"apple", "Banana", "banana2", "abc", "abcd", "Éclair",
                                 "ÉCLAIR", "zeta", "Ωmega", "ωmega", "Zeta"};
    const std::uint64_t times[] = {0,                                   // no time
                                   1,                                   // before 1970
                                   157'469'184'000'010'000,             // after 2100
                                   kJan2024, kJan2024 + 9'999'999,      // the same second
                                   kJan2024 + 10'000'000, kMar2023};
    std::mt19937_64 rng(5);
    std::vector<FoundFile> all;  // every row, as the scan should build it, in record order
    Bytes records(kFiles * 512);
    for (std::uint64_t i = 0; i < kFiles; ++i) {
        const std::uint64_t n = kFirst + i;
        std::string name = names[rng() % std::size(names)];
        if (rng() % 3 == 0) name += std::to_string(rng() % 40);
        const std::uint64_t time = times[rng() % std::size(times)];
        const std::uint64_t size = rng() % 2 == 0 ? 4096 : rng() % 12'000;
        const std::uint64_t parent = rng() % 2 == 0 ? 16 : 17;
        const std::vector<DataRun> runs = {{1000 + i, 1 + size / 4096}};
        Bytes r = RecordBuilder(512)
                      .in_use(false)
                      .standard_information(time)
                      .file_name(parent, name)
                      .nonresident_data(runs, size)
                      .build();
        std::copy(r.begin(), r.end(), records.begin() + static_cast<std::ptrdiff_t>(i * 512));
        FoundFile row;
        row.id = "mft-" + std::to_string(n);
        row.name = name;
        row.parent = parent == 16 ? "Docs" : "Other";
        row.size = size;
        row.modified = scan::format_filetime(time);
        row.method = scan::RowMethod::Mft;
        row.runs = runs;
        row.selected = true;
        all.push_back(row);
    }
    image.bytes_at(image.record_offset(kFirst), records);
    TempDir dir;
    image.write(dir / "orders.img");

    struct Case {
        const char* sort;
        std::uint64_t limit;
        const char* parent;
    };
    const Case cases[] = {
        {"", 0, ""},         {"size_desc", 15, ""}, {"SIZE_ASC", 0, " "}, {"size_asc", 0, ""},
        {"size_asc", 7, ""}, {"name", 0, ""},       {"name", 39, ""},     {"record", 0, ""},
        {"record", 3, ""},   {"time_desc", 0, ""},  {"time_desc", 100, ""},
        {"", 0, "docs"},     {"name", 0, "OTHER"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("sort '") + c.sort + "' limit " + std::to_string(c.limit) +
                     " parent '" + c.parent + "'");
        scan::ScanFilter filter;
        filter.sort = scan::row_order(c.sort);
        filter.limit = c.limit;
        filter.parent = c.parent;
        std::vector<FoundFile> expected = all;
        scan::ScanDiag expected_diag;
        scan::filter_sort_limit(expected, filter, expected_diag, limits.row_limit);

        ScanResult r = scan_ok(dir / "orders.img", filter, limits);
        ASSERT_EQ(r.files.size(), expected.size());
        EXPECT_EQ(ids_of(r.files), ids_of(expected));
        EXPECT_EQ(r.diag.matched, expected_diag.matched);
        EXPECT_EQ(r.diag.listed, expected_diag.listed);
        EXPECT_EQ(r.diag.truncated, expected_diag.truncated);
        for (std::size_t k = 0; k < expected.size(); ++k) {
            expected[k].volume = (dir / "orders.img").string();
            EXPECT_EQ(r.files[k], expected[k]);
        }
        // --dump-image builds and writes these rows piece by piece: its text
        // is that of the whole result.
        if (c.limit == 0) {
            auto opened = ntfs::open_ntfs_volume((dir / "orders.img").string(),
                                                 ntfs::LayoutNeed::WithMftLayout);
            ASSERT_TRUE(opened.has_value());
            const std::atomic<bool> never{false};
            auto outcome = scan::run_scan(*opened, false, filter, never, {}, limits);
            ASSERT_TRUE(outcome.has_value());
            std::string written;
            ASSERT_TRUE(scan::write_scan_result(*outcome, text::JsonStyle::Indented,
                                                [&](std::string_view piece) { written += piece; }));
            EXPECT_EQ(written, scan::serialize_scan_result(r, text::JsonStyle::Indented));
        }
    }
}

}  // namespace
}  // namespace kestrilo::testing

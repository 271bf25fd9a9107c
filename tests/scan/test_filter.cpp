// The filter tests, the extension list, the sort orders and the row cap.
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "scan/internal/row_filter.h"
#include "scan/scan.h"

namespace kestrilo::scan {
namespace {

constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();

// Builds a row with a fixed volume. The defaults give an Mft row with no time, placed under the
// root ".".
FoundFile row(std::string id, std::string name, std::uint64_t size,
              RowMethod method = RowMethod::Mft, std::optional<std::string> modified = std::nullopt,
              std::string parent = ".") {
    FoundFile file;
    file.id = std::move(id);
    file.volume = "image.bin";
    file.name = std::move(name);
    file.parent = std::move(parent);
    file.size = size;
    file.modified = std::move(modified);
    file.method = method;
    return file;
}

// The row ids in order, which is what the sort and filter tests compare.
std::vector<std::string> ids(const std::vector<FoundFile>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) {
        out.push_back(r.id);
    }
    return out;
}

// Each field of the filter is one test, and a row passes only if it passes all of them. A blank
// field tests nothing.
TEST(Filter, MatchesFilterAppliesEachTestInTurn) {
    struct Case {
        const char* label;
        ScanFilter filter;
        std::string name;
        std::uint64_t size;
        RowMethod method;
        bool expected;
    };
    // The name is trimmed of white space, including tab and U+3000, then matched as a
    // case-insensitive substring, and it fails a nameless row. Lowering follows Unicode: ẞ matches
    // ß and the Kelvin sign matches k. Σ lowers by its context, so the filter's final Σ and the Σ
    // before ".txt" differ. Extensions match the text after the last dot, or the whole name when
    // there is no dot. Size bounds are inclusive, so min above max passes nothing.
    const Case cases[] = {
        {"empty filter passes", {}, "anything.bin", 0, RowMethod::Mft, true},
        {"empty filter passes a nameless empty row", {}, "", 0, RowMethod::MftEmpty, true},
        {"name trimmed and case-insensitive", {.name = " Photo "}, "IMG_photo_01.jpg", 5, RowMethod::Mft, true},
        {"name test fails without a name", {.name = " Photo "}, "", 5, RowMethod::Mft, false},
        {"name not contained", {.name = "photo"}, "holiday.jpg", 5, RowMethod::Mft, false},
        {"white space only name tests nothing", {.name = " \t\u3000"}, "", 5, RowMethod::Mft, true},
        {"non-ascii name", {.name = "Ä"}, "BÄR.txt", 5, RowMethod::Mft, true},
        {"capital sharp s against sharp s", {.name = "STRAẞE"}, "Straße.txt", 5, RowMethod::Mft, true},
        {"kelvin sign lower-cases to k", {.name = "k"}, "\xE2\x84\xAA.txt", 5, RowMethod::Mft, true},
        {"final sigma differs before a dot", {.name = "ΟΔΟΣ"}, "ΟΔΟΣ.txt", 5, RowMethod::Mft, false},
        {"final sigma alike at the end", {.name = "ΟΔΟΣ"}, "ΟΔΟΣ", 5, RowMethod::Mft, true},
        {"ext list jpg", {.ext = "*.JPG; png"}, "a.jpg", 5, RowMethod::Mft, true},
        {"ext list upper-case file", {.ext = "*.JPG; png"}, "b.PNG", 5, RowMethod::Mft, true},
        {"ext list no prefix match", {.ext = "*.JPG; png"}, "c.jpeg", 5, RowMethod::Mft, false},
        {"ext star passes all", {.ext = "*"}, "x.doc", 5, RowMethod::Mft, true},
        {"name ending in a dot fails", {.ext = "jpg"}, "photo.", 5, RowMethod::Mft, false},
        {"whole name without a dot", {.ext = "makefile"}, "Makefile", 5, RowMethod::Mft, true},
        {"README against readme", {.ext = "readme"}, "README", 5, RowMethod::Mft, true},
        {"only the last dot counts", {.ext = "jpg"}, "archive.JPG.gz", 5, RowMethod::Mft, false},
        {"dot inside the list splits it", {.ext = "tar.gz"}, "a.gz", 5, RowMethod::Mft, true},
        {"tab stays inside the piece", {.ext = "\tjpg"}, "a.jpg", 5, RowMethod::Mft, false},
        {"a lone tab is a piece", {.ext = "\t"}, "a.jpg", 5, RowMethod::Mft, false},
        {"nameless row against an ext list", {.ext = "jpg"}, "", 5, RowMethod::Mft, false},
        {"no bounds", {}, "a", kMaxU64, RowMethod::Mft, true},
        {"exact size lower", {.min_size = 100, .max_size = 100}, "a", 99, RowMethod::Mft, false},
        {"exact size", {.min_size = 100, .max_size = 100}, "a", 100, RowMethod::Mft, true},
        {"exact size upper", {.min_size = 100, .max_size = 100}, "a", 101, RowMethod::Mft, false},
        {"min above max passes nothing", {.min_size = 10, .max_size = 5}, "a", 7, RowMethod::Mft, false},
        {"recoverable drops mft-empty", {.recoverable_only = true}, "a", 1, RowMethod::MftEmpty, false},
        {"recoverable keeps mft", {.recoverable_only = true}, "a", 1, RowMethod::Mft, true},
        {"recoverable keeps carve", {.recoverable_only = true}, "a", 1, RowMethod::Carve, true},
        {"method all", {.method = method_filter("all")}, "a", 1, RowMethod::Carve, true},
        {"method All is not all: mft", {.method = method_filter("All")}, "a", 1, RowMethod::Mft, false},
        {"method All is not all: mft-empty", {.method = method_filter("All")}, "a", 1, RowMethod::MftEmpty, false},
        {"method All is not all: carve", {.method = method_filter("All")}, "a", 1, RowMethod::Carve, false},
        {"method exact", {.method = method_filter("carve")}, "a", 1, RowMethod::Carve, true},
        {"method other", {.method = method_filter("carve")}, "a", 1, RowMethod::Mft, false},
        {"method not trimmed", {.method = method_filter(" carve")}, "a", 1, RowMethod::Carve, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(matches_filter(c.filter, c.name, c.size, c.method), c.expected) << c.label;
    }
}

// The ext text splits on dot, comma, semicolon and space. Empty pieces and a piece that is a lone
// star drop out, so "*" gives no extension at all. A tab, the letter case and "**" stay in their
// piece.
TEST(Filter, SplitExtList) {
    struct Case {
        const char* label;
        std::string text;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"star, dot, semicolon, space", "*.jpg; png", {"jpg", "png"}},
        {"star alone", "*", {}},
        {"separators only", ". ,", {}},
        {"empty", "", {}},
        {"empty pieces dropped", "jpg,,png;;gif.", {"jpg", "png", "gif"}},
        {"tab kept", "\tjpg", {"\tjpg"}},
        {"double star kept", "**", {"**"}},
        {"case kept", "JPG", {"JPG"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(split_ext_list(c.text), c.expected) << c.label;
    }
}

// keep_found_file first applies matches_filter, then tests the trimmed, case-insensitive parent
// text as a substring of the row's location. Fallback locations such as MFT#57 and (carved) are
// matched as plain text, so "docs" fails them.
TEST(Filter, KeepFoundFileAddsTheLocationTest) {
    struct Case {
        const char* label;
        ScanFilter filter;
        FoundFile file;
        bool expected;
    };
    const Case cases[] = {
        {"parent contained", {.parent = " docs "}, row("mft-1", "a", 1, RowMethod::Mft, {}, "My Docs"), true},
        {"parent missing", {.parent = " docs "}, row("mft-1", "a", 1, RowMethod::Mft, {}, "MFT#57"), false},
        {"no parent test", {}, row("mft-1", "a", 1, RowMethod::Mft, {}, "MFT#57"), true},
        {"carved row's location", {.parent = "docs"}, row("carve-0-JPG", "a", 1, RowMethod::Carve, {}, "(carved)"), false},
        {"name fails first", {.name = "b", .parent = "docs"}, row("mft-1", "a", 1, RowMethod::Mft, {}, "docs"), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(keep_found_file(c.filter, c.file), c.expected) << c.label;
    }
}

// A filter is active when any field would test something. Blank text (spaces, U+3000 or a tab) and
// the method word "all" do not make it active. An ext of "*" and the unknown word "All" do. Sort
// and limit never count.
TEST(Filter, IsActive) {
    struct Case {
        const char* label;
        ScanFilter filter;
        bool expected;
    };
    const Case cases[] = {
        {"empty", {}, false},
        {"blank name", {.name = "  \u3000"}, false},
        {"name", {.name = " x"}, true},
        {"blank ext", {.ext = " "}, false},
        {"tab ext", {.ext = "\t"}, false},
        {"ext star", {.ext = "*"}, true},
        {"min size", {.min_size = 1}, true},
        {"max size", {.max_size = 1}, true},
        {"blank parent", {.parent = "\t"}, false},
        {"parent", {.parent = "a"}, true},
        {"recoverable", {.recoverable_only = true}, true},
        {"method all", {.method = method_filter("all")}, false},
        {"method All", {.method = method_filter("All")}, true},
        {"method mft", {.method = method_filter("mft")}, true},
        {"sort and limit only", {.sort = RowOrder::Name, .limit = 5}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(filter_is_active(c.filter), c.expected) << c.label;
    }
}

// The words of a filter's method and sort order, as the page's JSON and the
// command line give them: compared exactly, unknown ones giving no method and
// the default order.
TEST(Filter, WordsOfMethodAndOrder) {
    // Words match exactly. Empty and "all" let every method through. Any other word, even one
    // differing only in case or by a space, becomes NoRow, which no row passes.
    const std::pair<const char*, MethodFilter> methods[] = {
        {"", MethodFilter::Any},           {"all", MethodFilter::Any},
        {"mft", MethodFilter::Mft},        {"mft-empty", MethodFilter::MftEmpty},
        {"carve", MethodFilter::Carve},    {"All", MethodFilter::NoRow},
        {" carve", MethodFilter::NoRow},   {"MFT", MethodFilter::NoRow},
        {"other", MethodFilter::NoRow},
    };
    for (const auto& [word, method] : methods) EXPECT_EQ(method_filter(word), method) << word;
    // An order word that is unknown or written differently falls back to SizeDesc.
    const std::pair<const char*, RowOrder> orders[] = {
        {"", RowOrder::SizeDesc},          {"size_desc", RowOrder::SizeDesc},
        {"name", RowOrder::Name},          {"record", RowOrder::Record},
        {"size_asc", RowOrder::SizeAsc},   {"time_desc", RowOrder::TimeDesc},
        {"Name", RowOrder::SizeDesc},      {"name ", RowOrder::SizeDesc},
    };
    for (const auto& [word, order] : orders) EXPECT_EQ(row_order(word), order) << word;
}

// A row read back with a method word the scanner never gives passes only a
// filter that lets every method through.
TEST(Filter, RowOfAnotherMethodPassesOnlyAnyMethod) {
    // RowMethod::Other matches none of the named method filters, only Any.
    const std::pair<MethodFilter, bool> cases[] = {
        {MethodFilter::Any, true},      {MethodFilter::Mft, false}, {MethodFilter::MftEmpty, false},
        {MethodFilter::Carve, false},   {MethodFilter::NoRow, false},
    };
    for (const auto& [method, expected] : cases) {
        EXPECT_EQ(matches_filter({.method = method}, "a", 1, RowMethod::Other), expected)
            << static_cast<int>(method);
    }
    // recoverable_only drops only MftEmpty rows, so it keeps a row of another method.
    EXPECT_TRUE(matches_filter({.recoverable_only = true}, "a", 1, RowMethod::Other));
}

TEST(Filter, RecordSortKey) {
    struct Case {
        const char* id;
        std::uint64_t expected;
    };
    // The key is the number after an "mft-" prefix, so record order is numeric. One sign character
    // before the digits is skipped, as in mft-+7 and mft--5. Text that is empty, has a space, has
    // a non-digit or is above 2^64 - 1 gets the largest key, which puts those rows, carved ones
    // included, last.
    const Case cases[] = {
        {"mft-1234", 1234},
        {"mft-0", 0},
        {"1234", 1234},
        {"mft-+7", 7},
        {"mft-+", kMaxU64},
        {"mft-", kMaxU64},
        {"", kMaxU64},
        {"carve-1048576-JPG", kMaxU64},
        {"mft- 7", kMaxU64},
        {"mft-7a", kMaxU64},
        {"mft--5", 5},
        {"mft-18446744073709551614", kMaxU64 - 1},
        {"mft-18446744073709551615", kMaxU64},
        {"mft-18446744073709551616", kMaxU64},
        {"mft-99999999999999999999999", kMaxU64},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(record_sort_key(c.id), c.expected) << c.id;
    }
}

TEST(Filter, NameLess) {
    struct Case {
        const char* a;
        const char* b;
        bool expected;
    };
    // The comparison ignores case, so "Report.doc" and "REPORT.DOC" are neither less than the
    // other. A prefix comes before a longer name. é and É come after z, as in code point order and
    // unlike a locale order.
    const Case cases[] = {
        {"apple", "Banana", true},   {"Banana", "banana2", true}, {"abc", "abcd", true},
        {"abcd", "abc", false},      {"Report.doc", "REPORT.DOC", false},
        {"REPORT.DOC", "Report.doc", false},
        {"Zebra", "apple", false},   {"z", "é", true},            {"e", "É", true},
        {"É", "e", false},           {"", "a", true},             {"a", "", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(name_less(c.a, c.b), c.expected) << c.a << " < " << c.b;
    }
}

TEST(FilterSortLimit, SortOrders) {
    const std::vector<FoundFile> sizes = {
        row("mft-1", "a", 10), row("mft-2", "b", 30), row("mft-3", "c", 10), row("mft-4", "d", 20)};
    const std::vector<FoundFile> records = {
        row("mft-12", "a", 1), row("carve-5-JPG", "b", 1, RowMethod::Carve), row("mft-7", "c", 1),
        row("carve-1-PNG", "d", 1, RowMethod::Carve), row("mft-0", "e", 1)};
    const std::vector<FoundFile> times = {
        row("t1", "a", 1, RowMethod::Mft, std::nullopt), row("t2", "b", 1, RowMethod::Mft, "2023-12-31 23:59:59"),
        row("t3", "c", 1, RowMethod::Mft, "2024-05-01 10:00:00"), row("t4", "d", 1, RowMethod::Mft, std::nullopt),
        row("t5", "e", 1, RowMethod::Mft, "2023-12-31 23:59:59")};
    const std::vector<FoundFile> names = {
        row("n1", "banana2", 1), row("n2", "Banana", 1), row("n3", "apple", 1),
        row("n4", "abcd", 1), row("n5", "APPLE", 1), row("n6", "abc", 1), row("n7", "Éclair", 1),
        row("n8", "zoo", 1)};
    struct Case {
        const char* sort;
        const std::vector<FoundFile>& rows;
        std::vector<std::string> expected;
    };
    // Sorts are stable: equal keys keep their input order, so mft-1 stays before mft-3 both ways,
    // t2 before t5, and apple before APPLE. SIZE_ASC and " name" are unknown words, so they give
    // SizeDesc, which leaves the size-1 names as they came. time_desc puts rows without a time
    // last. record orders mft ids by number and keeps carved ids after them in input order.
    const Case cases[] = {
        {"", sizes, {"mft-2", "mft-4", "mft-1", "mft-3"}},
        {"size_desc", sizes, {"mft-2", "mft-4", "mft-1", "mft-3"}},
        {"SIZE_ASC", sizes, {"mft-2", "mft-4", "mft-1", "mft-3"}},
        {" name", names, {"n1", "n2", "n3", "n4", "n5", "n6", "n7", "n8"}},  // all size 1
        {"size_asc", sizes, {"mft-1", "mft-3", "mft-4", "mft-2"}},
        {"record", records, {"mft-0", "mft-7", "mft-12", "carve-5-JPG", "carve-1-PNG"}},
        {"time_desc", times, {"t3", "t2", "t5", "t1", "t4"}},
        {"name", names, {"n6", "n4", "n3", "n5", "n2", "n1", "n8", "n7"}},
    };
    for (const auto& c : cases) {
        std::vector<FoundFile> rows = c.rows;
        ScanDiag diag;
        // With only a sort set, the filter is inactive, so every row is matched and listed and
        // none is truncated.
        filter_sort_limit(rows, ScanFilter{.sort = row_order(c.sort)}, diag);
        EXPECT_EQ(ids(rows), c.expected) << "sort '" << c.sort << "'";
        EXPECT_EQ(diag.matched, c.rows.size()) << c.sort;
        EXPECT_EQ(diag.listed, c.rows.size()) << c.sort;
        EXPECT_EQ(diag.truncated, 0u) << c.sort;
    }
}

TEST(FilterSortLimit, ActiveFilterRemovesRowsAndKeepsTheirOrder) {
    const std::vector<FoundFile> all = {
        row("mft-1", "a.jpg", 5, RowMethod::Mft, {}, "My Docs"),
        row("mft-2", "b.jpg", 5, RowMethod::MftEmpty, {}, "My Docs"),
        row("carve-0-JPG", "c.jpg", 5, RowMethod::Carve, {}, "(carved)"),
        row("mft-3", "d.png", 5, RowMethod::Mft, {}, "MFT#57"),
        row("mft-4", "e.jpg", 5, RowMethod::Mft, {}, "docs")};
    struct Case {
        const char* label;
        ScanFilter filter;
        std::vector<std::string> expected;
    };
    // Filtering removes rows but keeps the order of the rows that remain. Contradicting sizes and
    // the method word "All" leave nothing.
    const Case cases[] = {
        {"recoverable only", {.recoverable_only = true}, {"mft-1", "carve-0-JPG", "mft-3", "mft-4"}},
        {"ext and parent", {.ext = "jpg", .parent = " docs "}, {"mft-1", "mft-2", "mft-4"}},
        {"contradicting sizes", {.min_size = 10, .max_size = 5}, {}},
        {"method nobody has", {.method = method_filter("All")}, {}},
    };
    for (const auto& c : cases) {
        std::vector<FoundFile> rows = all;
        ScanDiag diag;
        diag.parsed = 77;
        filter_sort_limit(rows, c.filter, diag);
        EXPECT_EQ(ids(rows), c.expected) << c.label;
        EXPECT_EQ(diag.matched, c.expected.size()) << c.label;
        EXPECT_EQ(diag.listed, c.expected.size()) << c.label;
        EXPECT_EQ(diag.parsed, 77u) << c.label;  // the walk's counters stay
    }
}

// The rows listed for a filter's limit: the limit when it is 1 to the row
// limit, else the row limit (20,000 unless a test sets it).
TEST(FilterSortLimit, RowCapOfALimit) {
    struct Case {
        std::uint64_t limit;
        std::uint64_t row_limit;
        std::uint64_t cap;
    };
    // The cap is the limit when it lies between 1 and the row limit. Otherwise it is the row
    // limit: limit 0 or 21 with a row limit of 20 both give 20.
    const Case cases[] = {
        {0, DEFAULT_ROW_LIMIT, 20'000},      {1, DEFAULT_ROW_LIMIT, 1},
        {19'999, DEFAULT_ROW_LIMIT, 19'999}, {20'000, DEFAULT_ROW_LIMIT, 20'000},
        {20'001, DEFAULT_ROW_LIMIT, 20'000}, {kMaxU64, DEFAULT_ROW_LIMIT, 20'000},
        {0, 20, 20},                         {19, 20, 19},
        {20, 20, 20},                        {21, 20, 20},
    };
    for (const auto& c : cases)
        EXPECT_EQ(row_cap(c.limit, c.row_limit), c.cap) << c.limit << " of " << c.row_limit;
    // Without a second argument, the row limit is DEFAULT_ROW_LIMIT.
    EXPECT_EQ(row_cap(0), DEFAULT_ROW_LIMIT);
}

TEST(FilterSortLimit, RowCap) {
    constexpr std::uint64_t kRowLimit = 20;  // a small row limit, so that tens of rows pass it
    struct Case {
        const char* label;
        std::size_t rows;
        std::uint64_t row_limit;
        std::uint64_t limit;
        std::uint64_t truncated_before;
        std::uint64_t listed;
        std::uint64_t truncated_after;
    };
    // truncated adds the rows cut off to the value it held before, and saturates. For example,
    // 100,000 + (20,001 − 20,000) = 100,001, 100 + (25 − 20) = 105, and 2^64 − 6 + 20 stops at
    // 2^64 − 1. matched counts every row because no test field is set.
    const Case cases[] = {
        {"the default cap", 20'001, DEFAULT_ROW_LIMIT, 0, 100'000, 20'000, 100'001},
        {"no limit", 25, kRowLimit, 0, 100, 20, 105},
        {"limit above the cap", 25, kRowLimit, 50, 0, 20, 5},
        {"limit at the cap", 25, kRowLimit, 20, 0, 20, 5},
        {"limit below the cap", 25, kRowLimit, 19, 0, 19, 6},
        {"limit 1", 10, DEFAULT_ROW_LIMIT, 1, 0, 1, 9},
        {"fewer rows than the limit", 10, DEFAULT_ROW_LIMIT, 50, 3, 10, 3},
        {"fewer rows than the cap", 10, kRowLimit, 0, 0, 10, 0},
        {"saturating sum", 30, DEFAULT_ROW_LIMIT, 10, kMaxU64 - 5, 10, kMaxU64},
        {"one row", 1, DEFAULT_ROW_LIMIT, 1, 0, 1, 0},
        {"no row", 0, DEFAULT_ROW_LIMIT, 1, 0, 0, 0},
    };
    for (const auto& c : cases) {
        std::vector<FoundFile> rows;
        for (std::size_t i = 0; i < c.rows; ++i) {
            // Size equals position, so SizeAsc keeps the rows in id order and the rows kept are
            // the smallest.
            rows.push_back(row("mft-" + std::to_string(i), "f", i));  // size = position
        }
        ScanDiag diag;
        diag.truncated = c.truncated_before;
        // The test's row limit replaces the default cap, so 25 rows can exceed a cap of 20.
        filter_sort_limit(rows, ScanFilter{.sort = RowOrder::SizeAsc, .limit = c.limit}, diag, c.row_limit);
        EXPECT_EQ(rows.size(), c.listed) << c.label;
        EXPECT_EQ(diag.listed, c.listed) << c.label;
        EXPECT_EQ(diag.matched, c.rows) << c.label;
        EXPECT_EQ(diag.truncated, c.truncated_after) << c.label;
        if (!rows.empty()) {
            EXPECT_EQ(rows.front().id, "mft-0") << c.label;  // the first rows of the order stay
            // The last kept row has size listed − 1, so the kept rows are exactly the first ones
            // of the order.
            EXPECT_EQ(rows.back().size, rows.size() - 1) << c.label;
        }
    }
}

// The default order is SizeDesc, so limit 1 keeps mft-2 with 30 bytes and counts the other two as
// truncated.
TEST(FilterSortLimit, LimitOneKeepsTheFirstRowOfTheOrder) {
    std::vector<FoundFile> rows = {row("mft-1", "a", 10), row("mft-2", "b", 30),
                                   row("mft-3", "c", 20)};
    ScanDiag diag;
    filter_sort_limit(rows, ScanFilter{.limit = 1}, diag);
    EXPECT_EQ(ids(rows), std::vector<std::string>{"mft-2"});
    EXPECT_EQ(diag.truncated, 2u);
}

}  // namespace
}  // namespace kestrilo::scan

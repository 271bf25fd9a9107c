// Inside the rows' filter and sort (filter.cpp): the filter compiled once per
// scan, its tests one by one, the cap, and the sort orders' keys and rules.
// The walk tests every deleted record with the compiled filter, the row
// selection every row; filter_sort_limit (scan/filter.h) is built from the
// same pieces.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "scan/filter.h"
#include "scan/scan.h"

namespace kestrilo::scan {

// A filter's texts trimmed and lower-cased once, for testing many files.
class CompiledFilter {
public:
    explicit CompiledFilter(const ScanFilter& filter);
    // Every test but the location's.
    bool matches(std::string_view name, std::uint64_t size, RowMethod method) const;
    // The location test alone.
    bool keeps_parent(std::string_view parent) const;
    // Every test.
    bool keeps(const FoundFile& file) const;

private:
    bool matches_extension(std::string_view name) const;

    ScanFilter filter_;
    std::string name_;    // trimmed and lower-cased
    std::string ext_;     // lower-cased
    std::string parent_;  // trimmed and lower-cased
};

// CompiledFilter's tests, for one file or row.
bool matches_filter(const ScanFilter& filter, std::string_view name, std::uint64_t size,
                    RowMethod method);
bool keep_found_file(const ScanFilter& filter, const FoundFile& file);
// The pieces of an extension list, in order: cut at ' ', ',', '.' and ';',
// empty pieces and "*" dropped.
std::vector<std::string> split_ext_list(std::string_view text);

// Whether the rows are filtered at all. The walk tests every deleted record
// whether or not the filter is active; the rows are tested only when it is.
// The two part only for an extension list of white space that holds no
// separator (a tab): inactive, yet no extension equals its piece, so the walk
// keeps no deleted file while every carved row stays.
bool filter_is_active(const ScanFilter& filter);

// The most rows listed for the filter's `limit`: the limit when it is 1 to
// `row_limit`, else `row_limit`.
std::uint64_t row_cap(std::uint64_t limit, std::uint64_t row_limit = DEFAULT_ROW_LIMIT);

// The record order's key of a row's id: the number after its last '-', the
// largest u64 when there is none.
std::uint64_t record_sort_key(std::string_view id);

// Every order is a key per row and a rule over two keys; rows sort stably by
// it (equal keys keep the list order). A key is a number (size, record key)
// or a text (lower-case name, time text).
struct RowSortKey {
    std::uint64_t number = 0;
    std::optional<std::string> text{};
};
RowSortKey row_sort_key(RowOrder order, const FoundFile& row);
bool sorts_before(RowOrder order, const RowSortKey& a, const RowSortKey& b);
// The name order: both lower-cased, then bytewise.
bool name_less(std::string_view a, std::string_view b);

}  // namespace kestrilo::scan

// The rows' filter, sort order and cap, as a scan applies them to its rows
// and as they apply to any list of rows, and the words that name a filter's
// method and sort order in the page's JSON and on the command line.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "scan/scan.h"

namespace kestrilo::scan {

// Filters (only when the filter is active), sorts and cuts `rows`: sets
// `matched` and `listed`, and adds the rows cut by the cap to `truncated`.
void filter_sort_limit(std::vector<FoundFile>& rows, const ScanFilter& filter, ScanDiag& diag,
                       std::uint64_t row_limit = DEFAULT_ROW_LIMIT);

// The method a word names: "" and "all" any, "mft", "mft-empty" and "carve"
// their own; any other word, compared exactly, names no method.
MethodFilter method_filter(std::string_view word);
// The order a word names: "name", "record", "size_asc", "time_desc"; any other
// word, compared exactly, the default SizeDesc.
RowOrder row_order(std::string_view word);

}  // namespace kestrilo::scan

// The row selection: filter, sort order and row cap over the MFT candidates
// (in list order) followed by the carved rows, with the outcome that
// filter_sort_limit would give over all of them built as rows. The rows are
// ranked from the candidates themselves by the filter's sort order, ties in
// list order (which is what a stable sort keeps), and only the rows within
// the cap are ever built, on demand.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "scan/internal/candidates.h"
#include "scan/internal/filetime.h"
#include "scan/internal/folder_names.h"
#include "scan/scan.h"

namespace kestrilo::scan {

// One row to be: an MFT candidate or a carved row, by its index.
struct RowRef {
    bool carved = false;
    std::uint32_t index = 0;
};

// What the walk and the carve leave for the rows; the selection owns it.
struct RowSources {
    CandidateList candidates{};
    PartStore parts{};
    FolderNames folders{};
    std::vector<FoundFile> carved{};
};

class RowSelection {
public:
    // Chooses the rows; sets matched and listed, and adds the rows cut by the
    // cap to truncated.
    RowSelection(RowSources sources, const ScanFilter& filter, std::string volume_path,
                 std::uint64_t row_limit, ScanDiag& diag);

    // Rows already built, listed as they are.
    explicit RowSelection(std::vector<FoundFile> rows);

    std::size_t row_count() const { return refs_.size(); }

    // Fills `rows` with the rows from `first` on. A row depends on nothing but
    // its candidate and the folder map, so pieces may be built on several
    // threads at once.
    void build(std::size_t first, std::span<FoundFile> rows) const;

private:
    std::vector<RowRef> matching_refs(const ScanFilter& filter, std::uint64_t& hopeless,
                                      bool location_test) const;
    void rank(std::vector<RowRef>& refs, std::size_t count, RowOrder order) const;
    FoundFile make_row(const Candidate& c) const;

    RowSources sources_;
    std::string volume_path_;
    FolderMap folders_;         // what parent_name reads for these rows
    std::vector<RowRef> refs_;  // the rows, in order
};

}  // namespace kestrilo::scan

// The scan's taker of the MFT walk (mft_walk.h): every batch's records parsed
// for the scan, then taken over in walk order into the counters, the folder
// names, the candidate list and the progress steps.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <string>

#include "scan/internal/batch_parse.h"
#include "scan/internal/candidates.h"
#include "scan/internal/folder_names.h"
#include "scan/internal/row_filter.h"
#include "scan/internal/row_selection.h"
#include "scan/scan.h"
#include "scan/internal/size_leaders.h"

namespace kestrilo::scan {

class CandidateWalk {
public:
    CandidateWalk(const ntfs::MftLayout& layout, const ScanFilter& filter,
                  const ScanLimits& limits, const std::atomic<bool>& cancel,
                  const ProgressSink& progress);

    // Walks the $MFT by the scan's rule: true when the walk ran to its end,
    // false when a cancel request ended it; an error only when a thread of the
    // walk failed.
    std::expected<bool, std::string> run(const ntfs::Volume& volume, std::uint32_t record_size);

    // A progress step with the candidates held so far as `found`.
    void report(std::uint64_t done, std::uint64_t total, const char* phase) const;

    const CandidateList& candidates() const { return sources_.candidates; }
    ScanDiag& diag() { return diag_; }
    // What the rows are made of; the walk is done with it.
    RowSources take_sources() { return std::move(sources_); }

private:
    void take(BatchOutcome& outcome);
    void add_candidate(const CandidateDraft& d, const BatchOutcome& outcome);

    const ntfs::MftLayout& layout_;
    const CompiledFilter filter_;
    const ScanLimits limits_;
    const std::atomic<bool>& cancel_;
    const ProgressSink& progress_;
    const bool sorted_by_size_;  // the size order, with or without a location filter
    const bool size_order_;      // the size order without a location filter
    RowSources sources_;
    SizeLeaders leaders_;
    ScanDiag diag_;
};

}  // namespace kestrilo::scan

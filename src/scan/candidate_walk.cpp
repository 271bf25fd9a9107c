// The scan's taker of the walk. The workers parse each batch into what the
// scan needs of it (parse_batch); the walk's thread takes the outcomes over
// in walk order: the counters, the folder names, the candidate list with its
// trim and the progress steps, record by record, exactly as one thread
// walking alone would.
//
// Memory stays bounded by the candidate cap, whatever the volume holds.
#include "scan/internal/candidate_walk.h"

#include <algorithm>

#include "scan/internal/messages.h"
#include "scan/internal/mft_walk.h"
#include "scan/internal/walk_plan.h"
#include "text/text.h"

namespace kestrilo::scan {

CandidateWalk::CandidateWalk(const ntfs::MftLayout& layout, const ScanFilter& filter,
                             const ScanLimits& limits, const std::atomic<bool>& cancel,
                             const ProgressSink& progress)
    : layout_(layout),
      filter_(filter),
      limits_(limits),
      cancel_(cancel),
      progress_(progress),
      sorted_by_size_(filter.sort == RowOrder::SizeDesc),
      size_order_(sorted_by_size_ && text::trim(filter.parent).empty()),
      sources_{.parts = PartStore(limits)},
      leaders_(static_cast<std::size_t>(limits.row_limit)) {}

std::expected<bool, std::string> CandidateWalk::run(const ntfs::Volume& volume,
                                                    std::uint32_t record_size) {
    const std::vector<WalkStep> steps = plan_walk(layout_, record_size, limits_.records_per_batch,
                                                  WalkRule::WholeRecordsPerFragment);
    return walk_mft<BatchOutcome>(
        volume, steps, record_size, 0, &cancel_,
        [&](BatchOutcome& batch, std::span<std::byte> records, std::uint64_t first,
            std::uint64_t count) { parse_batch(records, first, count, record_size, filter_, batch); },
        [&](BatchOutcome& batch) { take(batch); });
}

void CandidateWalk::report(std::uint64_t done, std::uint64_t total, const char* phase) const {
    if (progress_) progress_(ScanProgress{done, total, sources_.candidates.size(), phase});
}

void CandidateWalk::take(BatchOutcome& outcome) {
    diag_.parsed += outcome.parsed;
    diag_.in_use += outcome.in_use;
    diag_.is_dir += outcome.is_dir;
    if (!outcome.folders.entries.empty()) sources_.folders.add(std::move(outcome.folders));
    for (const BatchOutcome::Event& event : outcome.events) {
        if (event.progress) report(event.number, layout_.record_count, messages::kPhaseMft);
        else add_candidate(event.candidate, outcome);
    }
}

void CandidateWalk::add_candidate(const CandidateDraft& d, const BatchOutcome& outcome) {
    CandidateList& candidates = sources_.candidates;
    PartStore& parts = sources_.parts;
    if (candidates.size() >= limits_.candidate_cap) {
        const std::size_t dropped =
            trim_candidates(candidates, parts, limits_.candidate_keep, !sorted_by_size_);
        diag_.truncated = ntfs::saturating_add(diag_.truncated, dropped);
        if (size_order_) leaders_.after_trim(candidates, parts);
        compact_parts(candidates, parts);
    }
    // The list never holds more than the cap; its storage is only touched as it fills.
    if (candidates.capacity() == 0) candidates.reserve(limits_.candidate_cap);
    Candidate& c = candidates.emplace_back();
    c.data_size = d.data_size;
    c.record_number = d.record_number;
    c.kind = d.kind;
    c.has_data = d.has_data;
    if (d.kind == CandidateKind::Row && !(size_order_ && leaders_.hopeless(c))) {
        c.packed = parts.add(std::span(outcome.block).subspan(d.packed_offset, d.packed_length));
        if (size_order_ &&
            leaders_.lead(static_cast<std::uint32_t>(candidates.size() - 1), candidates, parts))
            compact_parts(candidates, parts);
    }
}

}  // namespace kestrilo::scan

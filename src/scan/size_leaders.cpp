// The size order's leading rows: rounds of choice over the rows that hold
// their parts (see size_leaders.h).
#include "scan/internal/size_leaders.h"

#include <algorithm>

namespace kestrilo::scan {

// Adds one leader and runs a round of choice only when the list reaches twice the row limit, so
// rounds stay rare; with a limit of 3, the sixth leader starts a round that keeps 3, and the call
// returns true.
bool SizeLeaders::lead(std::uint32_t position, CandidateList& candidates, PartStore& parts) {
    leaders_.push_back(position);
    if (leaders_.size() < 2 * row_limit_) return false;
    select(candidates, parts);
    return true;
}

// A trim moves candidates, so the leaders are gathered again from the candidates that still hold
// parts.
void SizeLeaders::after_trim(CandidateList& candidates, PartStore& parts) {
    leaders_.clear();
    last_leader_.reset();
    for (std::size_t i = 0; i < candidates.size(); ++i)
        if (candidates[i].packed) leaders_.push_back(static_cast<std::uint32_t>(i));
    if (leaders_.size() >= row_limit_) select(candidates, parts);
}

void SizeLeaders::select(CandidateList& candidates, PartStore& parts) {
    // Without this, `row_limit_ - 1` would wrap.
    if (row_limit_ == 0) return;
    const auto last = leaders_.begin() + static_cast<std::ptrdiff_t>(row_limit_ - 1);
    auto before = [&candidates](std::uint32_t a, std::uint32_t b) {
        return ranks_ahead(candidates[a], candidates[b]);
    };
    // The first `row_limit_` positions now rank ahead of every later one; the later ones lose
    // their parts.
    std::nth_element(leaders_.begin(), last, leaders_.end(), before);
    for (auto at = last + 1; at != leaders_.end(); ++at) {
        parts.drop(candidates[*at].packed);
        candidates[*at].packed = nullptr;
    }
    leaders_.erase(last + 1, leaders_.end());
    const Candidate& c = candidates[*last];
    // Holds the weakest kept leader's rank.
    last_leader_ = RankOf{c.data_size, c.record_number};
}

}  // namespace kestrilo::scan

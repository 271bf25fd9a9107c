// The leading rows of the size order, apart from the candidate list itself.
//
// In the size order, with no location filter to remove rows later, a row with
// `row_limit` held rows ranked ahead of it (larger, or as large and earlier in
// the walk) can never be listed: those rows stay ahead of it in the rows'
// stable size order, and a trim, which ranks the same way, keeps them as long
// as it keeps it. Such a candidate still counts (found, matched, truncated)
// but needs no name, runs or bytes, and so no part.
//
// The rows that hold their parts are the leaders. Whenever they are twice
// `row_limit`, the first `row_limit` of them are kept and the rest drop their
// parts (a round, instead of a heap updated on every arrival); the last one
// kept is the rank a new row must beat from then on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "scan/internal/candidates.h"

namespace kestrilo::scan {

class SizeLeaders {
public:
    explicit SizeLeaders(std::size_t row_limit) : row_limit_(row_limit) {}

    // The candidate can never be listed: it needs no part.
    bool hopeless(const Candidate& c) const {
        return last_leader_ && !ranks_ahead(c, *last_leader_);
    }

    // Takes the row at `position`, which holds its part, among the leaders.
    // Returns true when a round dropped parts.
    bool lead(std::uint32_t position, CandidateList& candidates, PartStore& parts);

    // After a trim moved the list: the leaders are the kept rows that hold
    // their parts, and with fewer than `row_limit` of them no row is hopeless
    // yet.
    void after_trim(CandidateList& candidates, PartStore& parts);

private:
    void select(CandidateList& candidates, PartStore& parts);

    struct RankOf {
        std::uint64_t data_size;
        std::uint32_t record_number;
    };

    std::size_t row_limit_;
    std::vector<std::uint32_t> leaders_;  // positions of the rows holding their parts
    std::optional<RankOf> last_leader_;   // the rank a new row must beat, once known
};

}  // namespace kestrilo::scan

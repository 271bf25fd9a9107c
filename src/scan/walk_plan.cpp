// The walk plan over the $MFT fragments. A batch never crosses a fragment's
// end, so its records lie in one read; sparse fragments hold no records to
// read, but keep the numbers of the records after them.
#include "scan/walk_plan.h"

#include <algorithm>

namespace kestrilo::scan {

// The walk ends as soon as a step would start at record N or beyond:
// fragments lie in increasing $MFT order, so no later step could hold a
// record below N.
std::vector<WalkStep> plan_walk(const ntfs::MftLayout& layout, std::uint32_t record_size,
                                std::uint64_t records_per_batch) {
    std::vector<WalkStep> steps;
    const std::uint64_t rs = record_size;
    const std::uint64_t count = layout.record_count;
    const std::uint64_t batch_bytes = ntfs::saturating_mul(std::max<std::uint64_t>(1, records_per_batch), rs);
    for (const ntfs::MftFragment& fragment : layout.fragments) {
        if (!fragment.allocated) continue;
        for (std::uint64_t pos = 0; pos < fragment.length;) {
            const std::uint64_t first = ntfs::saturating_add(fragment.mft_offset, pos) / rs;
            if (first >= count) return steps;
            std::uint64_t batch = std::min(fragment.length - pos, batch_bytes);
            batch -= batch % rs;
            // Offsets on the volume wrap modulo 2^64, like every absolute offset.
            steps.push_back({fragment.volume_offset + pos, batch, first,
                             std::min(batch / rs, count - first)});
            if (batch == 0) break;
            pos += batch;
        }
    }
    return steps;
}

}  // namespace kestrilo::scan

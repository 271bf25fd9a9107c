// The candidates' packed parts, laid one after the other in large chunks:
// parts come and go by the hundred thousand, and an allocation each cost more
// than the rest of the walk's own work. A dropped part stays as garbage until
// the live parts are copied into fresh chunks, which happens once the garbage
// outweighs them and the chunks hold the scan limits' compaction point; the
// old chunks are kept for reuse.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <span>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "scan/scan.h"

namespace kestrilo::scan {

// The length of a packed part, from its header (candidates.h).
std::size_t part_length(const std::byte* part);

class PartStore {
public:
    PartStore() = default;
    explicit PartStore(const ScanLimits& limits)
        : chunk_bytes_(limits.part_chunk_bytes), compact_from_(limits.part_compact_from) {}

    const std::byte* add(std::span<const std::byte> part) {
        if (chunks_.empty() || chunks_.back().size() - filled_ < part.size()) {
            next_chunk(part.size());
        }
        std::byte* at = chunks_.back().data() + filled_;
        std::memcpy(at, part.data(), part.size());
        filled_ += part.size();
        used_ += part.size();
        live_ += part.size();
        return at;
    }

    void drop(const std::byte* part) { live_ -= part_length(part); }

    // Copies the parts still in use into fresh chunks when the dropped ones
    // outweigh them. `each_part` calls its argument with every live part pointer.
    template <class EachPart>
    void compact_if_worth_it(EachPart each_part) {
        if (used_ < compact_from_ || used_ < 2 * live_) return;
        std::vector<Chunk> old = std::move(chunks_);
        chunks_.clear();
        filled_ = used_ = live_ = 0;
        each_part([this](const std::byte*& part) { part = add({part, part_length(part)}); });
        for (Chunk& chunk : old) spare_.push_back(std::move(chunk));
    }

private:
    // Chunks lie in working memory: each is touched fresh as it fills.
    using Chunk = platform::WorkingBytes;

    void next_chunk(std::size_t at_least) {
        // A part never spans chunks: one larger than a chunk gets its own.
        if (!spare_.empty() && spare_.back().size() >= at_least) {
            chunks_.push_back(std::move(spare_.back()));
            spare_.pop_back();
        } else {
            chunks_.emplace_back(std::max(chunk_bytes_, at_least));
        }
        filled_ = 0;
    }

    std::size_t chunk_bytes_ = ScanLimits{}.part_chunk_bytes;
    std::size_t compact_from_ = ScanLimits{}.part_compact_from;
    std::vector<Chunk> chunks_;
    std::vector<Chunk> spare_;
    std::size_t filled_ = 0;  // of the last chunk
    std::size_t used_ = 0;    // in all chunks, garbage too
    std::size_t live_ = 0;
};

}  // namespace kestrilo::scan

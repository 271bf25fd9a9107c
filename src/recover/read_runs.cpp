// The walk over a file's data runs. Both the whole-file reader and the streaming
// recovery go through it, so the run, limit and piece rules live in one place;
// what happens to the bytes is the sink's business.
#include <algorithm>

#include "ntfs/ntfs.h"
#include "recover/messages.h"
#include "recover/recover.h"

namespace kestrilo::recover {

RunWalk walk_runs(const Volume& volume, std::uint64_t cluster_size, std::uint32_t sector_size,
                  std::span<const DataRun> runs, std::uint64_t limit, const PieceSink& sink) {
    const std::uint64_t sector = sector_size == 0 ? 1 : sector_size;
    RunWalk walk;
    // One buffer for every piece read and one of zeros for sparse runs, each at
    // most RUN_READ_PIECE long, however long the runs claim to be.
    std::vector<std::byte> piece;
    std::vector<std::byte> zeros;

    for (const DataRun& run : runs) {
        const std::uint64_t run_bytes = ntfs::saturating_mul(run.clusters, cluster_size);
        const std::uint64_t take = std::min(limit - walk.bytes, run_bytes);
        // The limit reached, or a run of 0 clusters: no later run is looked at.
        if (take == 0) break;

        // A start beyond 64 bits cannot come from a sound volume; saturated, its
        // read fails like any unreadable offset.
        const std::uint64_t start = run.lcn ? ntfs::saturating_mul(*run.lcn, cluster_size) : 0;
        for (std::uint64_t k = 0; k < take;) {
            const auto length = static_cast<std::size_t>(std::min(take - k, RUN_READ_PIECE));
            std::span<const std::byte> bytes;
            if (!run.lcn) {
                if (zeros.size() < length) zeros.resize(length);
                bytes = std::span<const std::byte>(zeros).first(length);
            } else {
                piece.resize(length);
                const std::uint64_t offset = ntfs::saturating_add(start, k);
                // A request of whole sectors is what the widened read would ask
                // for anyway; reading it straight saves a copy through a
                // temporary buffer of the piece's size.
                const bool whole_sectors = offset % sector == 0 && length % sector == 0;
                auto read = whole_sectors ? ntfs::read_exact_at(volume, offset, piece)
                                          : ntfs::read_aligned_at(volume, offset, piece, sector);
                if (!read) {
                    walk.error = ntfs::fill_slots(messages::kReadClustersFailed,
                                                  {ntfs::io_error_text(read.error())});
                    return walk;
                }
                bytes = piece;
            }
            walk.bytes += length;
            k += length;
            if (!sink(bytes)) {
                walk.complete = walk.bytes == limit;
                return walk;
            }
        }
    }
    walk.complete = walk.bytes == limit;
    return walk;
}

RunReadResult read_runs(const Volume& volume, std::uint64_t cluster_size,
                        std::uint32_t sector_size, std::span<const DataRun> runs,
                        std::uint64_t limit) {
    RunReadResult result;
    RunWalk walk = walk_runs(volume, cluster_size, sector_size, runs, limit,
                             [&result](std::span<const std::byte> bytes) {
                                 result.data.insert(result.data.end(), bytes.begin(), bytes.end());
                                 return true;
                             });
    result.error = std::move(walk.error);
    result.complete = walk.complete;
    return result;
}

}  // namespace kestrilo::recover

// The walk over a file's data runs. The preview, the recovery and the
// whole-file reader all go through it, so the run, limit, head-offset and piece
// rules live in one place; what happens to the bytes is the sink's business.
//
// Damaged disks: a piece whose read fails is read again cluster by cluster, so
// a bad sector costs the cluster that holds it and the rest of the file still
// comes back; the unreadable cluster is handed on as zeros. The volume's end
// is different: nothing lies past it, so the walk stops there instead of
// trying every cluster that a damaged record claims beyond it.
#include <algorithm>
#include <cstdint>

#include "ntfs/ntfs.h"
#include "recover/messages.h"
#include "recover/internal/read_runs.h"
#include "recover/recover.h"
#include "text/text.h"

namespace kestrilo::recover {
namespace {

// The part of one run that lies inside the run data [from, to).
struct RunStretch {
    std::optional<std::uint64_t> volume_offset;  // none for a sparse run
    std::uint64_t data_start = 0;                // where it starts in the run data
    std::uint64_t run_offset = 0;                // where it starts in its run
    std::uint64_t length = 0;
};

// Calls `visit` with each stretch in order, stretches wholly before `from`
// passed over by arithmetic; `visit` returns false to stop. A run of 0
// clusters, or reaching `to`, ends the walk: no later run is looked at.
// Returns how far into the run data the stretches went, or nothing when
// `visit` stopped.
template <class Visit>
std::optional<std::uint64_t> for_each_stretch(std::span<const DataRun> runs,
                                              std::uint64_t cluster_size, std::uint64_t from,
                                              std::uint64_t to, Visit&& visit) {
    std::uint64_t position = 0;
    for (const DataRun& run : runs) {
        const std::uint64_t run_bytes = ntfs::saturating_mul(run.clusters, cluster_size);
        const std::uint64_t take = std::min(to - position, run_bytes);
        if (take == 0) break;
        const std::uint64_t run_end = position + take;
        if (run_end > from) {
            const std::uint64_t skip = from > position ? from - position : 0;
            // A start beyond 64 bits cannot come from a sound volume; saturated,
            // it lies past the volume's end.
            std::optional<std::uint64_t> offset;
            if (run.lcn)
                offset = ntfs::saturating_add(ntfs::saturating_mul(*run.lcn, cluster_size), skip);
            if (!visit(RunStretch{offset, position + skip, skip, take - skip})) return std::nullopt;
        }
        position = run_end;
    }
    return position;
}

// Offsets from the volume's end on hold no data; so do offsets that no file
// offset (off_t) can reach, whatever the volume's length.
struct VolumeEnd {
    std::uint64_t length = 0;  // 0 when unknown

    bool passed(std::uint64_t offset) const {
        return offset > static_cast<std::uint64_t>(INT64_MAX) || (length > 0 && offset >= length);
    }
    // How many of `count` bytes at `offset` lie before the end.
    std::uint64_t clip(std::uint64_t offset, std::uint64_t count) const {
        return length > 0 ? std::min(count, length - offset) : count;
    }
};

const platform::IoError kEndOfData{0, true};

class Walker {
public:
    Walker(const OpenedVolume& source, const RunSink& sink)
        : source_(source),
          sink_(sink),
          cluster_(std::max<std::uint64_t>(source.boot.cluster_size, 1)),
          sector_(source.boot.bytes_per_sector),
          end_{ntfs::volume_length(source.volume)} {}

    // False when the walk ends here: the sink stopped it or the volume ended.
    bool visit(const RunStretch& stretch) {
        position_ = stretch.data_start;
        if (!stretch.volume_offset) return hand_zeros(stretch.length);
        const std::uint64_t start = *stretch.volume_offset;
        for (std::uint64_t k = 0; k < stretch.length;) {
            const std::uint64_t at = ntfs::saturating_add(start, k);
            if (end_.passed(at)) return volume_ended();
            const auto length = static_cast<std::size_t>(
                end_.clip(at, std::min(stretch.length - k, RUN_READ_PIECE)));
            piece_.resize(length);
            if (read(at, piece_)) {
                if (!hand_bytes(piece_)) return false;
            } else if (!salvage(at, stretch.run_offset + k)) {
                return false;
            }
            k += length;
        }
        return true;
    }

    RunWalk finish(std::optional<std::uint64_t> reached, std::uint64_t to) {
        RunWalk walk;
        walk.end = reached.value_or(position_);
        walk.error = std::move(error_);
        walk.complete = !walk.error && walk.end == to;
        return walk;
    }

private:
    std::expected<void, platform::IoError> read(std::uint64_t offset, std::span<std::byte> into) {
        return ntfs::read_aligned_at(source_.volume, offset, into, sector_);
    }

    // The piece in piece_ at `offset` failed: read it again in units that end
    // on the run's cluster boundaries (`run_offset` is where the piece starts
    // in its run).
    bool salvage(std::uint64_t offset, std::uint64_t run_offset) {
        const std::span<std::byte> all(piece_);
        for (std::size_t u = 0; u < all.size();) {
            const std::uint64_t to_boundary = cluster_ - (run_offset + u) % cluster_;
            const auto unit = static_cast<std::size_t>(std::min<std::uint64_t>(all.size() - u, to_boundary));
            const std::span<std::byte> bytes = all.subspan(u, unit);
            if (auto read_unit = read(offset + u, bytes); read_unit) {
                if (!hand_bytes(bytes)) return false;
            } else {
                // A read that finds the data ended has found the volume's end.
                if (read_unit.error().end_of_data) return volume_ended();
                keep_error(read_unit.error());
                if (!hand_zeros(unit)) return false;
            }
            u += unit;
        }
        return true;
    }

    bool volume_ended() {
        keep_error(kEndOfData);
        return false;
    }

    void keep_error(const platform::IoError& error) {
        if (!error_)
            error_ = text::fill_slots(messages::kReadClustersFailed, {ntfs::io_error_text(error)});
    }

    bool hand_bytes(std::span<const std::byte> bytes) {
        position_ += bytes.size();
        return sink_.bytes(bytes);
    }

    bool hand_zeros(std::uint64_t count) {
        position_ += count;
        return sink_.zeros(count);
    }

    const OpenedVolume& source_;
    const RunSink& sink_;
    std::uint64_t cluster_;
    std::uint64_t sector_;  // reads are widened to whole sectors (none below 2 bytes)
    VolumeEnd end_;
    // One buffer for every piece read, at most RUN_READ_PIECE long however
    // long the runs claim to be.
    std::vector<std::byte> piece_;
    std::uint64_t position_ = 0;
    std::optional<std::string> error_;
};

}  // namespace

RunWalk walk_runs(const OpenedVolume& source, std::span<const DataRun> runs, std::uint64_t from,
                  std::uint64_t to, const RunSink& sink) {
    Walker walker(source, sink);
    const auto reached = for_each_stretch(runs, source.boot.cluster_size, from, to,
                                          [&walker](const RunStretch& s) { return walker.visit(s); });
    return walker.finish(reached, to);
}

std::uint64_t allocated_bytes(const OpenedVolume& source, std::span<const DataRun> runs,
                              std::uint64_t from, std::uint64_t to) {
    const VolumeEnd end{ntfs::volume_length(source.volume)};
    std::uint64_t bytes = 0;
    for_each_stretch(runs, source.boot.cluster_size, from, to, [&](const RunStretch& stretch) {
        if (!stretch.volume_offset) return true;
        if (end.passed(*stretch.volume_offset)) return false;
        const std::uint64_t inside = end.clip(*stretch.volume_offset, stretch.length);
        bytes = ntfs::saturating_add(bytes, inside);
        return inside == stretch.length;
    });
    return bytes;
}

RunReadResult read_runs(const OpenedVolume& source, std::span<const DataRun> runs,
                        std::uint64_t limit) {
    RunReadResult result;
    const RunSink sink{
        [&result](std::span<const std::byte> bytes) {
            result.data.insert(result.data.end(), bytes.begin(), bytes.end());
            return true;
        },
        [&result](std::uint64_t count) {
            result.data.resize(result.data.size() + static_cast<std::size_t>(count));
            return true;
        }};
    RunWalk walk = walk_runs(source, runs, 0, limit, sink);
    result.error = std::move(walk.error);
    result.complete = walk.complete;
    return result;
}

}  // namespace kestrilo::recover

// The one walk over the $MFT that the scan and the diagnosis share: the walk
// plan's batches read (a batch that fails read again record by record) and
// parsed on worker threads ahead of the walk, and what each batch gave taken
// over on the calling thread, in walk order, by the output's taker: the
// scan's candidates (candidate_walk.h) or the diagnosis counter
// (diagnosis.cpp).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "ntfs/ntfs.h"
#include "scan/internal/walk_plan.h"

namespace kestrilo::scan {

// How a walk reads: each batch in pieces of at most `piece_bytes` (whole
// records, at least one; 0 reads a batch with one read), on `workers` threads,
// holding `slots` batch outcomes at once: step k's lies in slot k % `slots`
// until the walk has taken it.
struct WalkShape {
    unsigned workers = 0;
    std::size_t slots = 1;
    std::uint64_t piece_bytes = 0;
};
WalkShape walk_shape(std::span<const WalkStep> steps, std::uint64_t piece_bytes = 0);

// The part of a walk that a taker does, by slot.
struct WalkTaking {
    // On a worker: empties the slot for step k's batch.
    std::function<void(std::size_t slot)> begin;
    // On a worker: `count` records of the batch that read, numbered from
    // `first`, parsed into the slot; a batch gives its stretches in order.
    std::function<void(std::size_t slot, std::span<std::byte> records, std::uint64_t first,
                       std::uint64_t count)>
        parse;
    // On the walk's thread, in walk order: what the slot holds.
    std::function<void(std::size_t slot)> take;
};

// Takes every step in order: true when the walk ran to its end, false when
// `cancel` (when given; it is read before each batch is taken, and before any
// is read) ended it; an error only when a thread of the walk failed. A batch
// read ahead of a cancel is dropped unseen.
std::expected<bool, std::string> walk_steps(const ntfs::Volume& volume,
                                            std::span<const WalkStep> steps,
                                            std::uint32_t record_size, const WalkShape& shape,
                                            const std::atomic<bool>* cancel,
                                            const WalkTaking& taking);

// The same with one `Batch` per slot: parse(batch, records, first, count) on
// the workers into a batch emptied with clear(), take(batch) in walk order;
// batches are read in pieces of at most `piece_bytes` (0: one read each).
template <class Batch, class Parse, class Take>
std::expected<bool, std::string> walk_mft(const ntfs::Volume& volume,
                                          std::span<const WalkStep> steps,
                                          std::uint32_t record_size, std::uint64_t piece_bytes,
                                          const std::atomic<bool>* cancel, Parse&& parse,
                                          Take&& take) {
    const WalkShape shape = walk_shape(steps, piece_bytes);
    std::vector<Batch> batches(shape.slots);
    return walk_steps(
        volume, steps, record_size, shape, cancel,
        WalkTaking{
            .begin = [&](std::size_t slot) { batches[slot].clear(); },
            .parse =
                [&](std::size_t slot, std::span<std::byte> records, std::uint64_t first,
                    std::uint64_t count) { parse(batches[slot], records, first, count); },
            .take = [&](std::size_t slot) { take(batches[slot]); },
        });
}

}  // namespace kestrilo::scan

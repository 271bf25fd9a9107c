// The walk plan: the $MFT's records as batches to read, fragment by fragment.
#pragma once

#include <cstdint>
#include <vector>

#include "ntfs/ntfs.h"

namespace kestrilo::scan {

// One step of the walk: a batch of records to read, or (bytes 0) the check of
// the cancel flag that ends a fragment whose rest is shorter than a record.
struct WalkStep {
    std::uint64_t volume_offset = 0;
    std::uint64_t bytes = 0;
    std::uint64_t first = 0;    // record number of the batch's first record
    std::uint64_t records = 0;  // records of the batch below the record count
    bool operator==(const WalkStep&) const = default;
};

// The walk's steps in order, batches of at most `records_per_batch` records
// inside each allocated fragment.
std::vector<WalkStep> plan_walk(const ntfs::MftLayout& layout, std::uint32_t record_size,
                                std::uint64_t records_per_batch);

}  // namespace kestrilo::scan

// The walk plan: the $MFT's records as batches to read, by the rule of the
// output that walks them (see walk_plan.cpp for the two rules and where they
// part).
#pragma once

#include <cstdint>
#include <vector>

#include "ntfs/ntfs.h"

namespace kestrilo::scan {

// How a walk finds the records of each fragment of the $MFT.
enum class WalkRule {
    // The scan's: the whole records that lie in each allocated fragment from
    // its first byte, the first numbered by its $MFT byte position over the
    // record size; the bytes after a fragment's last whole record are not read.
    WholeRecordsPerFragment,
    // The diagnosis's: record n lies at byte n × record size of the $MFT, in
    // the fragment that holds that byte; a record that runs past its
    // fragment's end is read as one span of the volume from there.
    RecordsByNumber,
};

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
// inside each allocated fragment. Where every fragment holds a whole number
// of records from a whole record's position, the two rules give the same steps.
std::vector<WalkStep> plan_walk(const ntfs::MftLayout& layout, std::uint32_t record_size,
                                std::uint64_t records_per_batch, WalkRule rule);

}  // namespace kestrilo::scan

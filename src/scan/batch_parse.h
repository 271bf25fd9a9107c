// Parsing one batch of $MFT records: a pure function over the batch's bytes,
// so that it runs on any thread and is tested without an image.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "scan/candidates.h"
#include "scan/folder_names.h"
#include "scan/scan.h"

namespace kestrilo::scan {

// What one batch gives, in record order, for the walk to take over. The
// packed parts lie in one byte block and the folder names in one chunk, so a
// batch costs its worker a few allocations and the walk's thread frees
// nothing that another thread made record by record.
struct BatchOutcome {
    struct Event {
        bool progress = false;  // a progress test at the record, else a candidate
        std::uint64_t number = 0;
        CandidateDraft candidate;
    };
    std::uint64_t parsed = 0;
    std::uint64_t in_use = 0;
    std::uint64_t is_dir = 0;
    std::vector<std::byte> block;
    FolderChunk folders;  // handed over to the walk, which may take it away
    std::vector<Event> events;

    // Empties the lists, keeping their storage for the next batch.
    void clear();
};

// Every PROGRESS_EVERY_RECORDS-th record number is a progress test.
inline constexpr std::uint64_t PROGRESS_EVERY_RECORDS = 512;

// Parses `records` records of `record_size` bytes from `bytes` (the fixups are
// applied in place), numbered from `first`, and appends what they give to
// `out`: the counters, the folders' names, the deleted files that pass the
// filter as candidates, and a progress test at every multiple of
// PROGRESS_EVERY_RECORDS unless that record is a deleted file the filter
// rejects.
void parse_batch(std::span<std::byte> bytes, std::uint64_t first, std::uint64_t records,
                 std::uint32_t record_size, const CompiledFilter& filter, BatchOutcome& out);

}  // namespace kestrilo::scan

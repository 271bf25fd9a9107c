// Parsing one batch of $MFT records: pure functions over the batch's bytes,
// so that they run on any thread and are tested without an image. One parse
// of the records for every taker of the walk, and what the scan makes of it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "scan/internal/candidates.h"
#include "scan/internal/folder_names.h"
#include "scan/internal/record_class.h"
#include "scan/internal/row_filter.h"

namespace kestrilo::scan {

// The parse that every taker of the walk shares. Parses `records` records of
// `record_size` bytes from `bytes` (the fixups are applied in place; records
// asked for beyond the bytes are never read), numbered from `first`, and
// hands each to `taker` in record order, as one of:
//   taker.refused(n)           its header did not pass (fixups, signature,
//                              attribute offset);
//   taker.file_in_use(n)       a file record in use, known from its header
//                              alone: nothing else of it is ever needed;
//   taker.parsed(record, cls)  every other record, its attributes read, with
//                              its place in the choice of deleted files.
template <class Taker>
void parse_records(std::span<std::byte> bytes, std::uint64_t first, std::uint64_t records,
                   std::uint32_t record_size, Taker& taker) {
    records = std::min<std::uint64_t>(records, bytes.size() / record_size);
    for (std::uint64_t k = 0; k < records; ++k) {
        const std::uint64_t n = first + k;
        const std::span<std::byte> record_bytes = bytes.subspan(k * record_size, record_size);
        const auto header = ntfs::parse_record_header(record_bytes, record_size);
        if (!header) {
            taker.refused(n);
        } else if (header->in_use && !header->is_dir) {
            taker.file_in_use(n);
        } else {
            const ntfs::MftRecord record = ntfs::read_record(record_bytes, n, *header);
            taker.parsed(record, classify_record(record));
        }
    }
}

// What one batch gives the scan, in record order, for the walk to take over.
// The packed parts lie in one byte block and the folder names in one chunk,
// so a batch costs its worker a few allocations and the walk's thread frees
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

// The scan's part of a batch: parses it (parse_records) and appends what its
// records give to `out`: the counters, the folders' names, the deleted files
// that pass the filter as candidates, and a progress test at every multiple
// of PROGRESS_EVERY_RECORDS unless that record is a deleted file the filter
// rejects.
void parse_batch(std::span<std::byte> bytes, std::uint64_t first, std::uint64_t records,
                 std::uint32_t record_size, const CompiledFilter& filter, BatchOutcome& out);

}  // namespace kestrilo::scan

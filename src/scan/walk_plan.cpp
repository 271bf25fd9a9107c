// The walk plan over the $MFT fragments, for the one walk that the scan and
// the diagnosis share. Both outputs find the records by the same layout (the
// record count from record 0, the check of its runs, the fragment map) and
// read them in batches of consecutive records inside one fragment; sparse
// fragments hold no records to read, but keep the numbers of the records
// after them.
//
// Where the two rules part. A fragment whose length or $MFT position is not a
// whole number of records (clusters smaller than records, and an odd run)
// leaves a record with its first bytes in one fragment and the rest in the
// next. The scan reads whole records inside each fragment from its first
// byte: it never reads the record that runs past the fragment's end, and it
// numbers the first record of the next fragment by that fragment's $MFT
// position over the record size, rounded down, so it reads that fragment's
// records from a place that is not a record's start (such records seldom
// parse). The diagnosis locates each record by its number: record n lies at
// byte n × record size of the $MFT, and a record whose first byte lies in an
// allocated fragment is read there as one span, even where the span runs
// past the fragment's end on the volume. Each is the rule its output is
// given; on every $MFT whose fragments hold whole records the two plans are
// the same steps, so both outputs parse the same records.
#include "scan/internal/walk_plan.h"

#include <algorithm>

namespace kestrilo::scan {
namespace {

// The walk ends as soon as a step would start at record N or beyond:
// fragments lie in increasing $MFT order, so no later step could hold a
// record below N.
std::vector<WalkStep> whole_records_per_fragment(const ntfs::MftLayout& layout,
                                                 std::uint64_t rs, std::uint64_t batch_bytes) {
    std::vector<WalkStep> steps;
    const std::uint64_t count = layout.record_count;
    for (const ntfs::MftFragment& fragment : layout.fragments) {
        if (!fragment.allocated) continue;
        for (std::uint64_t pos = 0; pos < fragment.length;) {
            const std::uint64_t first = ntfs::saturating_add(fragment.mft_offset, pos) / rs;
            if (first >= count) return steps;
            std::uint64_t batch = std::min(fragment.length - pos, batch_bytes);
            batch -= batch % rs;
            const std::uint64_t records = std::min(batch / rs, count - first);
            // Offsets on the volume wrap modulo 2^64, like every absolute
            // offset. Only the records below N are read.
            steps.push_back({fragment.volume_offset + pos, records * rs, first, records});
            if (batch == 0) break;
            pos += batch;
        }
    }
    return steps;
}

// Records n, n + 1, ... whose first byte lies in one fragment, up to N; the
// walk ends at the first record that no fragment holds.
std::vector<WalkStep> records_by_number(const ntfs::MftLayout& layout, std::uint64_t rs,
                                        std::uint64_t per_batch) {
    std::vector<WalkStep> steps;
    const std::uint64_t count = layout.record_count;
    const auto& map = layout.fragments;
    std::size_t hint = 0;
    for (std::uint64_t n = 0; n < count;) {
        const ntfs::RecordLocation at =
            ntfs::locate_mft_record(map, n, static_cast<std::uint32_t>(rs), hint);
        if (at.kind == ntfs::RecordLocation::Kind::End) break;
        hint = at.fragment;
        const ntfs::MftFragment& fragment = map[at.fragment];
        // The record after the last one whose first byte lies in the fragment.
        const std::uint64_t end = ntfs::saturating_add(fragment.mft_offset, fragment.length);
        const std::uint64_t past = std::min(count, (end - 1) / rs + 1);
        if (at.kind == ntfs::RecordLocation::Kind::Skip) {
            n = past;
            continue;
        }
        for (std::uint64_t volume_offset = at.volume_offset; n < past;) {
            const std::uint64_t records = std::min(past - n, per_batch);
            steps.push_back({volume_offset, records * rs, n, records});
            volume_offset += records * rs;  // wraps modulo 2^64, like every absolute offset
            n += records;
        }
    }
    return steps;
}

}  // namespace

std::vector<WalkStep> plan_walk(const ntfs::MftLayout& layout, std::uint32_t record_size,
                                std::uint64_t records_per_batch, WalkRule rule) {
    const std::uint64_t rs = record_size;
    const std::uint64_t per_batch = std::max<std::uint64_t>(1, records_per_batch);
    if (rule == WalkRule::RecordsByNumber) return records_by_number(layout, rs, per_batch);
    return whole_records_per_fragment(layout, rs, ntfs::saturating_mul(per_batch, rs));
}

}  // namespace kestrilo::scan

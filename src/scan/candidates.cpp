// The candidates' packed parts and the trim of the candidate list.
#include "scan/internal/candidates.h"

#include <algorithm>

namespace kestrilo::scan {
namespace {

// A decoded LCN fits in a signed 64-bit number, so the largest u64 is free to
// mark a sparse run inside a packed candidate.
constexpr std::uint64_t kSparseLcn = UINT64_MAX;
// Each run is packed as two native-order u64 values: the LCN, or kSparseLcn for a sparse run, then
// the cluster count.
constexpr std::size_t kRunBytes = 16;  // lcn, clusters

// memcpy lets these helpers read and write at any byte position of a packed part, whatever its
// alignment.
void put_u64(std::byte* at, std::uint64_t value) { std::memcpy(at, &value, sizeof value); }
std::uint64_t get_u64(const std::byte* at) {
    std::uint64_t value = 0;
    std::memcpy(&value, at, sizeof value);
    return value;
}

}  // namespace

// A packed part is laid out as the header, the name bytes, the runs and then the resident bytes.
// With an 8-byte name, 2 runs and no resident data, that is sizeof h + 8 + 32 bytes.
std::size_t part_length(const std::byte* part) {
    PackedHeader h;
    std::memcpy(&h, part, sizeof h);
    return sizeof h + h.name_bytes + kRunBytes * std::size_t{h.run_count} + h.resident_bytes;
}

std::vector<DataRun> Candidate::runs() const {
    const PackedHeader h = header();
    // The runs start right after the header and the name.
    const std::byte* in = packed + sizeof h + h.name_bytes;
    std::vector<DataRun> runs;
    runs.reserve(h.run_count);
    for (std::uint32_t i = 0; i < h.run_count; ++i, in += kRunBytes) {
        const std::uint64_t lcn = get_u64(in);
        // A stored kSparseLcn turns back into an empty LCN, which undoes the mapping
        // draft_candidate applies.
        runs.push_back(DataRun{lcn == kSparseLcn ? std::nullopt : std::optional(lcn),
                               get_u64(in + 8)});
    }
    return runs;
}

std::optional<std::vector<std::byte>> Candidate::resident() const {
    const PackedHeader h = header();
    if (!h.has_resident) return std::nullopt;
    // The resident bytes follow the last run.
    const std::byte* in = packed + sizeof h + h.name_bytes + kRunBytes * std::size_t{h.run_count};
    return std::vector<std::byte>(in, in + h.resident_bytes);
}

CandidateDraft draft_candidate(const ntfs::MftRecord& record, RecordClass cls,
                               std::vector<std::byte>& block) {
    CandidateDraft d;
    // The record number is narrowed to 32 bits here.
    d.record_number = static_cast<std::uint32_t>(record.record_number);
    d.data_size = record.data_size;
    d.has_data = has_data(record);
    // Extension, NoName and SystemName drafts carry no packed part and leave the block untouched.
    // Only the remaining classes reach the name dereference below, so they must have a name.
    switch (cls) {
        case RecordClass::Extension: d.kind = CandidateKind::Extension; return d;
        case RecordClass::NoName: d.kind = CandidateKind::NoName; return d;
        case RecordClass::SystemName: d.kind = CandidateKind::SystemName; return d;
        default: break;
    }
    const std::string& name = *record.name;
    PackedHeader h;
    h.has_parent = record.parent_ref.has_value();
    h.parent_ref = record.parent_ref.value_or(0);
    // The time is chosen by presence: a $STANDARD_INFORMATION time of 0 still wins.
    if (record.si_modified) {
        h.has_modified = true;
        h.modified = *record.si_modified;
    } else if (record.fn_modified) {
        h.has_modified = true;
        h.modified = *record.fn_modified;
    }
    h.has_resident = record.resident.has_value();
    // A record is at most 64 KiB and a name at most 255 UTF-16 units, so every
    // part fits its field.
    h.name_bytes = static_cast<std::uint16_t>(name.size());
    h.run_count = static_cast<std::uint32_t>(record.runs.size());
    h.resident_bytes = h.has_resident ? static_cast<std::uint32_t>(record.resident->size()) : 0;
    const std::size_t length = sizeof h + h.name_bytes + kRunBytes * std::size_t{h.run_count} +
                               h.resident_bytes;
    // A batch is at most 64 MiB, and so is what its records pack.
    d.packed_offset = static_cast<std::uint32_t>(block.size());
    d.packed_length = static_cast<std::uint32_t>(length);
    auto append = [&block](const void* from, std::size_t bytes) {
        const auto* first = static_cast<const std::byte*>(from);
        block.insert(block.end(), first, first + bytes);
    };
    append(&h, sizeof h);
    append(name.data(), h.name_bytes);
    for (const DataRun& run : record.runs) {
        std::byte pair[kRunBytes];
        put_u64(pair, run.lcn.value_or(kSparseLcn));
        put_u64(pair + 8, run.clusters);
        append(pair, sizeof pair);
    }
    // A record whose resident payload is empty appends nothing here, but its header still marks
    // the payload present, so resident() returns an empty vector rather than none.
    if (h.resident_bytes > 0) append(record.resident->data(), h.resident_bytes);
    return d;
}

std::size_t trim_candidates(CandidateList& candidates, PartStore& parts, std::size_t keep,
                            bool keep_sorted) {
    if (candidates.size() <= keep) return 0;
    auto before = [](const Candidate& a, const Candidate& b) { return ranks_ahead(a, b); };
    const auto head = candidates.begin() + static_cast<std::ptrdiff_t>(keep);
    // nth_element moves the keep highest-ranked candidates to the front in no particular order,
    // and sort orders them only when keep_sorted is set. For example, 10 candidates with keep 6
    // drop 4.
    std::nth_element(candidates.begin(), head, candidates.end(), before);
    if (keep_sorted) std::sort(candidates.begin(), head, before);
    const std::size_t dropped = candidates.size() - keep;
    // The dropped candidates' parts are released before erase, which is the last point at which
    // their pointers are still reachable.
    for (auto at = head; at != candidates.end(); ++at)
        if (at->packed) parts.drop(at->packed);
    candidates.erase(head, candidates.end());
    return dropped;
}

void compact_parts(CandidateList& candidates, PartStore& parts) {
    // Every candidate that holds a part offers its packed pointer to move_part, so that the store
    // can move that part during compaction.
    parts.compact_if_worth_it([&candidates](auto&& move_part) {
        for (Candidate& c : candidates)
            if (c.packed) move_part(c.packed);
    });
}

}  // namespace kestrilo::scan

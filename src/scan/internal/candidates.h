// The candidate list: the deleted file records the walk holds for rows, each
// kept as small as its row allows, and the trim that keeps the list within its
// cap.
//
// A candidate is 24 bytes. What its row needs (name, parent, time, runs,
// resident bytes) is packed in one part that lies in the walk's PartStore;
// candidates that will give no row (extension records, no name, system names)
// have none, and a row that can no longer be listed loses its part
// (size_leaders.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "ntfs/ntfs.h"
#include "platform/platform.h"
#include "scan/internal/part_store.h"
#include "scan/internal/record_class.h"
#include "scan/scan.h"

namespace kestrilo::scan {

// What the row building will do with a candidate, decided once when it is held.
enum class CandidateKind : std::uint8_t { Row, Extension, NoName, SystemName };

// What a row needs beyond the candidate's own fields, packed in front of the
// name bytes, the runs (lcn, clusters) and the resident bytes.
struct PackedHeader {
    std::uint64_t parent_ref = 0;
    std::uint64_t modified = 0;  // the FILETIME the row shows, when has_modified
    std::uint32_t run_count = 0;
    std::uint32_t resident_bytes = 0;
    std::uint16_t name_bytes = 0;
    bool has_parent = false;
    bool has_modified = false;
    bool has_resident = false;

    std::optional<std::uint64_t> parent() const {
        return has_parent ? std::optional(parent_ref) : std::nullopt;
    }
};

// Record numbers stay below the record count, which fits in 32 bits.
static_assert(ntfs::MFT_RECORDS_MAX <= UINT32_MAX);

// A deleted file record that passed the filter.
struct Candidate {
    std::uint64_t data_size = 0;
    const std::byte* packed = nullptr;  // in the walk's PartStore
    std::uint32_t record_number = 0;
    CandidateKind kind = CandidateKind::Row;
    bool has_data = false;  // a resident value of at least one byte, or a run

    PackedHeader header() const {
        PackedHeader h;
        std::memcpy(&h, packed, sizeof h);
        return h;
    }
    std::string_view name() const {
        const PackedHeader h = header();
        return {reinterpret_cast<const char*>(packed + sizeof h), h.name_bytes};
    }
    RowMethod method() const { return has_data ? RowMethod::Mft : RowMethod::MftEmpty; }
    // The packed runs and resident bytes, as the row shows them.
    std::vector<DataRun> runs() const;
    std::optional<std::vector<std::byte>> resident() const;
};

// The list lies in working memory: it is touched fresh as it fills.
using CandidateList = std::vector<Candidate, platform::WorkingMemoryAllocator<Candidate>>;

// A candidate as a worker describes it: its fields, and where its packed part
// lies in the batch's byte block (for kind Row).
struct CandidateDraft {
    std::uint64_t data_size = 0;
    std::uint32_t record_number = 0;
    std::uint32_t packed_offset = 0;
    std::uint32_t packed_length = 0;
    CandidateKind kind = CandidateKind::Row;
    bool has_data = false;
};

// The draft of a deleted file record (classified RecordClass::Extension or
// beyond); a row's part is appended to `block`.
CandidateDraft draft_candidate(const ntfs::MftRecord& record, RecordClass cls,
                               std::vector<std::byte>& block);

// Where a candidate stands in the size order: larger first, then earlier.
template <class A, class B>
bool ranks_ahead(const A& a, const B& b) {
    return a.data_size != b.data_size ? a.data_size > b.data_size
                                      : a.record_number < b.record_number;
}

// Keeps the `keep` largest candidates, equal sizes in walk order, and drops
// the parts of the others; returns how many were dropped. Candidates of equal
// size always lie in the list in walk order (appended so, and kept so by
// every trim), and record numbers grow along the walk, so ranking by (size,
// record number) is the stable sort by size. With `keep_sorted` false the
// kept list is left unsorted: in the size order every later ranking breaks
// ties by record number, which gives the list order of a sort.
std::size_t trim_candidates(CandidateList& candidates, PartStore& parts, std::size_t keep,
                            bool keep_sorted);

// Moves the live parts into fresh chunks when the dropped ones outweigh them.
void compact_parts(CandidateList& candidates, PartStore& parts);

}  // namespace kestrilo::scan

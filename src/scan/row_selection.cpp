// The rows of a scan, chosen from the candidates and carved rows without
// building the rows that the cap leaves out (see row_selection.h).
#include "scan/internal/row_selection.h"
#include "scan/internal/row_filter.h"
#include "text/text.h"

#include <algorithm>
#include <numeric>

namespace kestrilo::scan {
namespace {

// The key the candidate's row would have, made without building the row.
RowSortKey candidate_sort_key(RowOrder order, const Candidate& c) {
    switch (order) {
        case RowOrder::Name: return {.text = text::to_lower(c.name())};
        // An MFT row's id is "mft-" and its record number.
        case RowOrder::Record: return {.number = c.record_number};
        case RowOrder::TimeDesc: {
            const PackedHeader h = c.header();
            return {.text = h.has_modified ? format_filetime(h.modified) : std::nullopt};
        }
        case RowOrder::SizeAsc:
        case RowOrder::SizeDesc: break;
    }
    return {.number = c.data_size};
}

}  // namespace

RowSelection::RowSelection(RowSources sources, const ScanFilter& filter, std::string volume_path,
                           std::uint64_t row_limit, ScanDiag& diag)
    : sources_(std::move(sources)), volume_path_(std::move(volume_path)) {
    // The location test needs every candidate's parent; otherwise only the
    // listed rows' parents are looked up.
    const bool location_test = filter_is_active(filter) && !text::trim(filter.parent).empty();
    if (location_test) folders_ = sources_.folders.whole_map();
    std::uint64_t hopeless = 0;
    refs_ = matching_refs(filter, hopeless, location_test);
    const std::uint64_t matched = refs_.size() + hopeless;
    const std::size_t listed = std::min<std::uint64_t>(refs_.size(), row_cap(filter.limit, row_limit));
    rank(refs_, listed, filter.sort);
    if (!location_test) {
        std::vector<std::uint64_t> parents;
        for (const RowRef& ref : refs_) {
            if (ref.carved) continue;
            const PackedHeader h = sources_.candidates[ref.index].header();
            if (h.has_parent) parents.push_back(h.parent_ref & FOLDER_KEY_MASK);
        }
        folders_ = sources_.folders.map_of(std::move(parents));
    }
    diag.matched = matched;
    diag.listed = listed;
    diag.truncated = ntfs::saturating_add(diag.truncated, matched - listed);
}

RowSelection::RowSelection(std::vector<FoundFile> rows) {
    sources_.carved = std::move(rows);
    refs_.reserve(sources_.carved.size());
    for (std::size_t j = 0; j < sources_.carved.size(); ++j)
        refs_.push_back({true, static_cast<std::uint32_t>(j)});
}

void RowSelection::build(std::size_t first, std::span<FoundFile> rows) const {
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const RowRef& ref = refs_[first + i];
        if (ref.carved) rows[i] = sources_.carved[ref.index];
        else rows[i] = make_row(sources_.candidates[ref.index]);
    }
}

// Every row that the filter keeps, MFT rows first, in list order. Rows that
// lost their packed part can never be listed (size_leaders.h) and pass the
// filter (no location test): they are only counted.
std::vector<RowRef> RowSelection::matching_refs(const ScanFilter& filter, std::uint64_t& hopeless,
                                                bool location_test) const {
    std::vector<RowRef> refs;
    const CompiledFilter compiled(filter);
    const bool active = filter_is_active(filter);
    const CandidateList& candidates = sources_.candidates;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const Candidate& c = candidates[i];
        if (c.kind != CandidateKind::Row) continue;
        if (!c.packed) {
            ++hopeless;
            continue;
        }
        if (active) {
            if (!compiled.matches(c.name(), c.data_size, c.method())) continue;
            if (location_test &&
                !compiled.keeps_parent(parent_name(folders_, c.header().parent())))
                continue;
        }
        refs.push_back({false, static_cast<std::uint32_t>(i)});
    }
    for (std::size_t j = 0; j < sources_.carved.size(); ++j)
        if (!active || compiled.keeps(sources_.carved[j]))
            refs.push_back({true, static_cast<std::uint32_t>(j)});
    return refs;
}

// Puts the first `count` refs of the sort order in front, in that order.
// Every order is made total by the list position, so the outcome is that of a
// stable sort.
void RowSelection::rank(std::vector<RowRef>& refs, std::size_t count, RowOrder order) const {
    const CandidateList& candidates = sources_.candidates;
    std::vector<RowSortKey> keys;
    keys.reserve(refs.size());
    for (const RowRef& ref : refs)
        keys.push_back(ref.carved ? row_sort_key(order, sources_.carved[ref.index])
                                  : candidate_sort_key(order, candidates[ref.index]));
    std::vector<std::uint32_t> positions(refs.size());
    std::iota(positions.begin(), positions.end(), 0u);
    // Ties go by list position; in the size order the list is not kept sorted
    // (trim_candidates), and its position is the record number of an MFT row,
    // the carved rows coming after them all.
    auto tie = [&](std::uint32_t i) -> std::uint64_t {
        if (order != RowOrder::SizeDesc) return i;
        const RowRef& ref = refs[i];
        return ref.carved ? (std::uint64_t{1} << 32) + ref.index
                          : std::uint64_t{candidates[ref.index].record_number};
    };
    auto before = [&](std::uint32_t a, std::uint32_t b) {
        if (sorts_before(order, keys[a], keys[b])) return true;
        if (sorts_before(order, keys[b], keys[a])) return false;
        return tie(a) < tie(b);
    };
    const auto head = positions.begin() + static_cast<std::ptrdiff_t>(count);
    if (count < positions.size()) std::partial_sort(positions.begin(), head, positions.end(), before);
    else std::sort(positions.begin(), positions.end(), before);
    std::vector<RowRef> ranked;
    ranked.reserve(count);
    for (std::size_t i = 0; i < count; ++i) ranked.push_back(refs[positions[i]]);
    refs = std::move(ranked);
}

// The row of a candidate of kind Row that still has its packed part.
FoundFile RowSelection::make_row(const Candidate& c) const {
    const PackedHeader h = c.header();
    FoundFile row;
    row.id = "mft-" + std::to_string(c.record_number);
    row.volume = volume_path_;
    row.name = c.name();
    row.parent = parent_name(folders_, h.parent());
    row.size = c.data_size;
    if (h.has_modified) row.modified = format_filetime(h.modified);
    row.deleted = true;
    row.method = c.method();
    row.signature = std::nullopt;
    row.runs = c.runs();
    row.resident = c.resident();
    row.head_offset = 0;
    row.selected = c.has_data;
    return row;
}

}  // namespace kestrilo::scan

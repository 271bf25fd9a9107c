// The folder names as the batches' chunks, and the maps made from them.
#include "scan/internal/folder_names.h"

#include <algorithm>

namespace kestrilo::scan {
namespace {

std::string name_of(const FolderChunk& chunk, const FolderChunk::Entry& e) {
    return chunk.names.substr(e.offset, e.length);
}

}  // namespace

void FolderNames::add(FolderChunk chunk) {
    if (chunk.entries.empty()) return;
    // Record numbers grow along the walk; should they ever not, the lookup
    // merges the chunks first, keeping the last name of each number.
    if (!chunks_.empty() && chunk.entries.front().number <= chunks_.back().entries.back().number)
        sorted_ = false;
    chunks_.push_back(std::move(chunk));
}

FolderMap FolderNames::whole_map() {
    settle();
    FolderMap map;
    for (const FolderChunk& chunk : chunks_)
        for (const FolderChunk::Entry& e : chunk.entries) map.emplace(e.number, name_of(chunk, e));
    return map;
}

FolderMap FolderNames::map_of(std::vector<std::uint64_t> numbers) {
    settle();
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    FolderMap map;
    map.reserve(numbers.size());
    auto chunk = chunks_.begin();
    for (std::uint64_t number : numbers) {
        // The first chunk that ends at or after the number, then its entry.
        while (chunk != chunks_.end() && chunk->entries.back().number < number) ++chunk;
        if (chunk == chunks_.end()) break;
        const auto at = std::lower_bound(
            chunk->entries.begin(), chunk->entries.end(), number,
            [](const FolderChunk::Entry& e, std::uint64_t n) { return e.number < n; });
        if (at->number == number) map.emplace(number, name_of(*chunk, *at));
    }
    return map;
}

void FolderNames::settle() {
    if (sorted_) return;
    struct Ref {
        std::uint64_t number;
        const FolderChunk* chunk;
        const FolderChunk::Entry* entry;
    };
    std::vector<Ref> refs;
    for (const FolderChunk& chunk : chunks_)
        for (const FolderChunk::Entry& e : chunk.entries) refs.push_back({e.number, &chunk, &e});
    std::stable_sort(refs.begin(), refs.end(),
                     [](const Ref& a, const Ref& b) { return a.number < b.number; });
    std::vector<FolderChunk> merged(1);
    for (std::size_t i = 0; i < refs.size(); ++i) {
        if (i + 1 < refs.size() && refs[i + 1].number == refs[i].number) continue;
        const std::string name = name_of(*refs[i].chunk, *refs[i].entry);
        // Offsets are 32-bit: a new chunk before the names outgrow them.
        if (merged.back().names.size() + name.size() > UINT32_MAX) merged.emplace_back();
        FolderChunk& chunk = merged.back();
        chunk.entries.push_back({refs[i].number, static_cast<std::uint32_t>(chunk.names.size()),
                                 static_cast<std::uint32_t>(name.size())});
        chunk.names.append(name);
    }
    if (merged.back().entries.empty()) merged.pop_back();
    chunks_ = std::move(merged);
    sorted_ = true;
}

}  // namespace kestrilo::scan

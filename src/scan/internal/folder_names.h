// The names of the folders the walk parsed, by record number, for the rows'
// parent names. The batches' chunks are kept in the order met: a compact list
// instead of a hash map, because the walk meets every folder but the rows need
// only their own parents. The map that parent_name reads is made afterwards
// from it, for the record numbers asked for.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "scan/internal/filetime.h"

namespace kestrilo::scan {

// parent_name looks a parent up by the low 32 bits of its reference.
inline constexpr std::uint64_t FOLDER_KEY_MASK = 0xFFFF'FFFF;

// The folders one batch parsed, in record order: their names by record number.
struct FolderChunk {
    struct Entry {
        std::uint64_t number = 0;
        std::uint32_t offset = 0;  // in names
        std::uint32_t length = 0;
    };
    std::vector<Entry> entries;
    std::string names;
};

class FolderNames {
public:
    // A chunk of a batch, its numbers growing, as every batch's do.
    void add(FolderChunk chunk);
    // Every folder.
    FolderMap whole_map();
    // The folders among `numbers`.
    FolderMap map_of(std::vector<std::uint64_t> numbers);

private:
    // Merges the chunks into one, in number order, the last name of each number kept.
    void settle();

    std::vector<FolderChunk> chunks_;
    bool sorted_ = true;
};

}  // namespace kestrilo::scan

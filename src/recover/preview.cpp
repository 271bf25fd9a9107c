// The preview's bytes: the same content that recovery would write, cut to the
// preview length (run content ends at the file's size, as recovery's does). Read failures only change it (unreadable clusters are zeros,
// the volume's end shortens it); nothing is judged or written.
#include <algorithm>

#include "ntfs/ntfs.h"
#include "recover/recover.h"

namespace kestrilo::recover {

std::vector<std::byte> preview_bytes(const OpenedVolume& source, const FoundFile& file,
                                     std::uint64_t max) {
    if (file.resident) {
        const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(file.resident->size(), max));
        return std::vector<std::byte>(file.resident->begin(),
                                      file.resident->begin() + static_cast<std::ptrdiff_t>(count));
    }
    // The walk passes over everything before head_offset by arithmetic, so a
    // wild head_offset costs neither reading time nor memory.
    std::vector<std::byte> bytes;
    const RunSink sink{[&bytes](std::span<const std::byte> piece) {
                           bytes.insert(bytes.end(), piece.begin(), piece.end());
                           return true;
                       },
                       [&bytes](std::uint64_t count) {
                           bytes.resize(bytes.size() + static_cast<std::size_t>(count));
                           return true;
                       }};
    // The file ends at its size: the rest of its last cluster belongs to no
    // one, or to an older file, and is no part of this one's preview.
    walk_runs(source, file.runs, file.head_offset,
              ntfs::saturating_add(file.head_offset, std::min(max, file.size)), sink);
    return bytes;
}

}  // namespace kestrilo::recover

// The preview's bytes: the same content that recovery would write, cut to the
// preview length. Read failures only shorten it; nothing is judged or written.
#include <algorithm>

#include "ntfs/ntfs.h"
#include "recover/recover.h"

namespace kestrilo::recover {

std::vector<std::byte> preview_bytes(const Volume& volume, const BootInfo& boot,
                                     const FoundFile& file, std::uint64_t max) {
    if (file.resident) {
        const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(file.resident->size(), max));
        return std::vector<std::byte>(file.resident->begin(),
                                      file.resident->begin() + static_cast<std::ptrdiff_t>(count));
    }
    // The bytes before head_offset are skipped as they arrive rather than held,
    // so a row with a wild head_offset costs reading time, not memory.
    std::vector<std::byte> bytes;
    std::uint64_t skipped = 0;
    walk_runs(volume, boot.cluster_size, boot.bytes_per_sector, file.runs,
              ntfs::saturating_add(file.head_offset, max),
              [&](std::span<const std::byte> piece) {
                  if (skipped < file.head_offset) {
                      const auto skip = static_cast<std::size_t>(
                          std::min<std::uint64_t>(file.head_offset - skipped, piece.size()));
                      skipped += skip;
                      piece = piece.subspan(skip);
                  }
                  bytes.insert(bytes.end(), piece.begin(), piece.end());
                  return true;
              });
    return bytes;
}

}  // namespace kestrilo::recover

// Signature carving (carve.cpp): the volume searched in steps for the magics
// of the carved types, each hit a row sized by its type's rule.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ntfs/ntfs.h"
#include "scan/scan.h"

namespace kestrilo::scan {

inline constexpr std::uint64_t CARVE_CHUNK = 1'048'576;
inline constexpr std::uint64_t CARVE_OVERLAP = 16;
inline constexpr std::size_t CARVE_MAX_FILES = 2'000;
inline constexpr std::uint64_t FOOTER_SEARCH_SPAN = 33'554'432;
inline constexpr std::uint64_t FOOTER_WINDOW = 262'144;

// The rows of the magic table (FILE_MAGICS, file_magics.h) that carving
// searches for, in the table's order.
struct FileMagic;
extern const std::span<const FileMagic> CARVED_MAGICS;

struct CarveResult {
    std::vector<FoundFile> rows{};
    std::uint64_t bytes_read = 0;
    bool canceled = false;  // the cancel flag ended it before the volume's end
};

CarveResult carve_volume(const ntfs::Volume& volume, const BootInfo& boot,
                         std::span<const DataRun> skip_runs, std::uint64_t zone_length,
                         const std::string& volume_path, const std::atomic<bool>& cancel,
                         const ProgressSink& progress);
// The size of a hit of a carved type by the type's carve rule; nothing when
// the rule finds none.
std::optional<std::uint64_t> estimate_carved_size(const ntfs::Volume& volume, std::uint64_t hit,
                                                  const FileMagic& type,
                                                  std::uint32_t bytes_per_sector);
std::optional<std::uint64_t> find_footer(const ntfs::Volume& volume, std::uint64_t hit,
                                         std::span<const std::byte> footer, std::uint64_t extra,
                                         std::uint32_t bytes_per_sector);

}  // namespace kestrilo::scan

// Opening an NTFS volume: one read-only handle, the boot sector's geometry and,
// for a walk, the $MFT's layout, with the texts of each failed step.
#include <vector>

#include "ntfs/messages.h"
#include "ntfs/ntfs.h"
#include "text/text.h"

namespace kestrilo::ntfs {

namespace {

// Only these first 512 bytes are read for the boot sector.
constexpr std::size_t kBootSectorBytes = 512;

}  // namespace

std::expected<OpenedVolume, OpenError> open_ntfs_volume(const std::string& path, LayoutNeed need) {
    auto volume = open_volume(path);
    if (!volume) return std::unexpected(OpenError{OpenStep::Open, std::move(volume.error())});
    return open_ntfs_volume(std::move(*volume), path, need);
}

// Each step stops at its first failure and tags its error with the failing step. The boot sector
// is read, then parsed, then the layout is loaded, and only the layout load depends on need. The
// handle is moved into the result before the layout is loaded, so those reads go through
// opened.volume.
std::expected<OpenedVolume, OpenError> open_ntfs_volume(Volume volume, const std::string& path,
                                                        LayoutNeed need) {
    std::vector<std::byte> sector(kBootSectorBytes);
    if (auto read = read_exact_at(volume, 0, sector); !read)
        return std::unexpected(OpenError{OpenStep::ReadBootSector, io_error_text(read.error())});
    auto boot = parse_boot_sector(sector);
    if (!boot) return std::unexpected(OpenError{OpenStep::ParseBootSector, std::move(boot.error())});

    OpenedVolume opened{std::move(volume), path, *boot, {}};
    if (need == LayoutNeed::WithMftLayout) {
        auto layout = load_mft_layout(opened.volume, opened.boot);
        if (!layout)
            return std::unexpected(OpenError{OpenStep::ReadRecord0, io_error_text(layout.error())});
        opened.layout = std::move(*layout);
    }
    return opened;
}

// Only a failed boot-sector read gets the scan's wording. The text of every other step is passed
// through unchanged.
std::string scan_open_error_text(const OpenError& error) {
    if (error.step == OpenStep::ReadBootSector)
        return text::fill_slots(messages::kBootReadFailed, {error.text});
    return error.text;
}

}  // namespace kestrilo::ntfs

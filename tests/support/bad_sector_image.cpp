/*
 * Writes the damaged-read test image and makes the read hook that fails any read touching one
 * chosen range.
 */
#include "support/bad_sector_image.h"

#include "support/os_texts.h"

namespace kestrilo::testing {

BadSectorImage write_bad_sector_image(const TempDir& dir, const std::string& name) {
    ImageBuilder image;
    for (std::uint64_t n = BadSectorImage::kFirst;
         n < BadSectorImage::kFirst + BadSectorImage::kFiles; ++n)
        image.record(n, RecordBuilder()
                            .in_use(false)
                            .file_name(5, "f" + std::to_string(n) + ".txt")
                            .resident_data(bytes_of("data"))
                            .build());
    // The bad offset is record kBad's start plus 512, so the record's first sector still reads.
    BadSectorImage made{dir / name, image.record_offset(BadSectorImage::kBad) + 512};
    image.write(made.path);
    return made;
}

platform::ReadFault bad_sector(std::uint64_t bad, std::uint64_t sector) {
    return [bad, sector](std::uint64_t offset, std::size_t length) -> std::optional<platform::IoError> {
        // Half-open ranges overlap when each starts before the other ends: with bad 1536 and
        // sector 512, a read at 1024 of 1024 bytes fails, one at 2048 does not.
        if (offset < bad + sector && bad < offset + length)
            return platform::IoError{os_code(kBadSector), false};
        return std::nullopt;
    };
}

}  // namespace kestrilo::testing

// An image for the tests of damaged $MFT reads: deleted files in consecutive
// records, one of them on a sector that reads fail on, and the scope that
// makes those reads fail.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/platform.h"
#include "support/image_builder.h"

namespace kestrilo::testing {

struct BadSectorImage {
    static constexpr std::uint64_t kFirst = 16;  // the first file's record
    static constexpr std::uint64_t kFiles = 40;
    static constexpr std::uint64_t kBad = 37;  // inside a batch, whatever the batch size
    std::filesystem::path path;
    // The second sector of record kBad: its first sector alone would read.
    std::uint64_t bad_offset = 0;
};

// Writes the image as `name` in `dir`: files "f{record}.txt" with the
// resident content "data".
BadSectorImage write_bad_sector_image(const TempDir& dir, const std::string& name = "bad.img");

// Sets the read fault for as long as it lives, and clears it again.
class ReadFaultScope {
public:
    explicit ReadFaultScope(platform::ReadFault hook) { platform::set_read_fault(std::move(hook)); }
    ~ReadFaultScope() { platform::set_read_fault(nullptr); }
    ReadFaultScope(const ReadFaultScope&) = delete;
    ReadFaultScope& operator=(const ReadFaultScope&) = delete;
};

// A read fails as a bad sector does (kBadSector) when it touches the sector at `bad`.
platform::ReadFault bad_sector(std::uint64_t bad, std::uint64_t sector = 512);

}  // namespace kestrilo::testing

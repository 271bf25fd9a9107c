// The boot sector parser over any bytes: it never reads outside them, and what
// it accepts holds the geometry it promises.
#include <cstring>

#include "fuzz/harness.h"
#include "ntfs/ntfs.h"

namespace kestrilo::fuzz {

void boot_sector(Input input) {
    auto boot = ntfs::parse_boot_sector(input);
    if (!boot) {
        FUZZ_CHECK(!boot.error().empty());
        return;
    }
    FUZZ_CHECK(input.size() >= 512);
    FUZZ_CHECK(boot->bytes_per_sector >= 1 && boot->bytes_per_sector <= 4096);
    FUZZ_CHECK(boot->sectors_per_cluster >= 1 && boot->sectors_per_cluster <= 128);
    FUZZ_CHECK(boot->cluster_size ==
               std::uint64_t{boot->bytes_per_sector} * boot->sectors_per_cluster);
    FUZZ_CHECK(boot->mft_record_size >= 256 && boot->mft_record_size <= 65536);
    std::uint64_t total_sectors = 0;
    std::memcpy(&total_sectors, input.data() + 0x28, sizeof total_sectors);
    FUZZ_CHECK(boot->total_clusters == total_sectors / boot->sectors_per_cluster);
}

}  // namespace kestrilo::fuzz

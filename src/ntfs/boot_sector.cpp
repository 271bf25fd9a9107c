/*
 * Checks a raw boot sector and turns it into BootInfo. The length and the eight-byte OEM id are
 * checked first, then the sector and cluster geometry is bounded, the MFT record size is derived
 * from its signed encoding, and the cluster count and MFT position are copied out. Every failure
 * returns a message text rather than a partial BootInfo.
 */
#include <cstring>

#include "ntfs/byte_reader.h"
#include "ntfs/messages.h"
#include "ntfs/ntfs.h"
#include "text/text.h"

namespace kestrilo::ntfs {
namespace {

constexpr std::size_t kBootSectorSize = 512;
constexpr std::size_t kOemId = 0x03;
constexpr std::size_t kBytesPerSector = 0x0B;
constexpr std::size_t kSectorsPerCluster = 0x0D;
constexpr std::size_t kTotalSectors = 0x28;
constexpr std::size_t kMftLcn = 0x30;
constexpr std::size_t kClustersPerRecord = 0x40;
constexpr std::size_t kVolumeSerial = 0x48;

constexpr char kNtfsOemId[] = "NTFS    ";

}  // namespace

std::expected<BootInfo, std::string> parse_boot_sector(std::span<const std::byte> bytes) {
    if (bytes.size() < kBootSectorSize) return std::unexpected(messages::kBootTooShort);
    if (std::memcmp(bytes.data() + kOemId, kNtfsOemId, 8) != 0)
        return std::unexpected(messages::kNotNtfs);

    LeReader in(bytes);
    std::uint32_t bps = in.u16(kBytesPerSector);
    std::uint32_t spc = in.u8(kSectorsPerCluster);
    // These bounds are checked before any product is taken, so cluster_size below is at most 4096
    // * 128 bytes.
    if (bps == 0 || bps > 4096 || spc == 0 || spc > 128)
        return std::unexpected(text::fill_slots(messages::kBadGeometry, {std::to_string(bps), std::to_string(spc)}));

    std::uint64_t total_sectors = in.u64(kTotalSectors);
    std::uint64_t mft_lcn = in.u64(kMftLcn);

    // Positive: clusters per record; zero or negative: 2^-n bytes.
    auto n = static_cast<std::int8_t>(in.u8(kClustersPerRecord));
    std::uint64_t record_size = 0;
    if (n > 0) {
        record_size = static_cast<std::uint64_t>(n) * bps * spc;
    } else {
        // Example: byte 0xF6 reads as -10, giving 1 << 10 = 1024 bytes; byte 0x02 with 512-byte
        // sectors and 8 sectors per cluster gives 2 * 512 * 8 = 8192.
        int shift = -static_cast<int>(n);
        // 2^32 and beyond do not fit the 32-bit size; the message shows 0 then.
        record_size = shift < 32 ? (std::uint64_t{1} << shift) : 0;
    }
    if (record_size < 256 || record_size > 65536) {
        auto shown = static_cast<std::uint32_t>(record_size);
        return std::unexpected(text::fill_slots(messages::kBadRecordSize, {std::to_string(shown)}));
    }

    BootInfo boot;
    boot.bytes_per_sector = bps;
    boot.sectors_per_cluster = spc;
    boot.cluster_size = std::uint64_t{bps} * spc;
    // Integer division drops a trailing partial cluster.
    boot.total_clusters = total_sectors / spc;
    boot.mft_lcn = mft_lcn;
    boot.mft_record_size = static_cast<std::uint32_t>(record_size);
    boot.volume_serial = in.u64(kVolumeSerial);
    return boot;
}

}  // namespace kestrilo::ntfs

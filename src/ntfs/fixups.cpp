// Update-sequence fixups of a FILE record. On disk the last word of every
// 512-byte stride holds the update sequence number, and the words it replaced
// are kept in the update sequence array; a stride whose word differs was torn
// by an interrupted write. The stride is 512 bytes whatever the sector size.
#include <algorithm>
#include <cstring>

#include "ntfs/byte_reader.h"
#include "ntfs/ntfs.h"

namespace kestrilo::ntfs {
namespace {

constexpr std::uint64_t kUsaOffset = 0x04;
constexpr std::uint64_t kUsaCount = 0x06;
constexpr std::uint64_t kFixupStride = 512;
constexpr std::uint64_t kWord = 2;

}  // namespace

std::expected<void, RecordFault> apply_fixups(std::span<std::byte> buffer,
                                              std::uint32_t record_size) {
    LeReader in(buffer);
    const std::uint64_t usa_offset = in.u16(kUsaOffset);
    const std::uint64_t usa_count = in.u16(kUsaCount);  // entries, the sequence number included
    // The record is used as read, silently, when the array holds no saved word or
    // does not lie inside the record and the bytes given (which are shorter than
    // the record only for odd callers).
    if (usa_count < 2 ||                                 // only the sequence number
        usa_offset + kWord * usa_count > record_size ||  // the array runs past the record
        !in.holds(usa_offset, kWord * usa_count))        // the array runs past the buffer
        return {};

    const std::uint16_t usn = in.u16(usa_offset);
    // One saved word per stride, and no stride beyond the record.
    const std::uint64_t strides = std::min<std::uint64_t>(usa_count - 1, record_size / kFixupStride);
    for (std::uint64_t i = 0; i < strides; ++i) {
        const std::uint64_t at = kFixupStride * i + kFixupStride - kWord;
        if (!in.holds(at, kWord)) break;  // a buffer shorter than the record ends the mending
        // Strides mended before a mismatch stay mended.
        if (in.u16(at) != usn) return std::unexpected(RecordFault{RecordFaultKind::FixupMismatch, i});
        std::memcpy(buffer.data() + at, buffer.data() + usa_offset + kWord + kWord * i, kWord);
    }
    return {};
}

}  // namespace kestrilo::ntfs

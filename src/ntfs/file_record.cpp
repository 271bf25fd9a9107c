// One FILE record: update-sequence fixups in place, then the attribute walk.
// A malformed attribute chain ends the walk silently; only the record header
// can make the parse fail.
#include <cstring>

#include "ntfs/byte_reader.h"
#include "ntfs/messages.h"
#include "ntfs/ntfs.h"

namespace kestrilo::ntfs {
namespace {

// Record header.
constexpr std::uint64_t kSignature = 0x00;
constexpr std::uint64_t kUsaOffset = 0x04;
constexpr std::uint64_t kUsaCount = 0x06;
constexpr std::uint64_t kSequence = 0x10;
constexpr std::uint64_t kFirstAttribute = 0x14;
constexpr std::uint64_t kFlags = 0x16;
constexpr std::uint64_t kBaseRef = 0x20;
constexpr std::uint64_t kMinRecord = 48;
constexpr std::uint64_t kFixupStride = 512;

// Attribute header.
constexpr std::uint64_t kAttrType = 0x00;
constexpr std::uint64_t kAttrLength = 0x04;
constexpr std::uint64_t kAttrNonResident = 0x08;
constexpr std::uint64_t kAttrNameLength = 0x09;
constexpr std::uint64_t kAttrNameOffset = 0x0A;
constexpr std::uint64_t kAttrValueLength = 0x10;
constexpr std::uint64_t kAttrValueOffset = 0x14;
constexpr std::uint64_t kAttrMappingPairs = 0x20;
constexpr std::uint64_t kAttrDataSize = 0x30;

// Attribute types.
constexpr std::uint32_t kEndMarker = 0xFFFFFFFF;
constexpr std::uint32_t kStandardInformation = 0x10;
constexpr std::uint32_t kAttributeList = 0x20;
constexpr std::uint32_t kFileName = 0x30;
constexpr std::uint32_t kData = 0x80;

// Inside the values.
constexpr std::uint64_t kSiModified = 0x08;
constexpr std::uint64_t kSiMinLength = 32;
constexpr std::uint64_t kFnParent = 0x00;
constexpr std::uint64_t kFnModified = 0x10;
constexpr std::uint64_t kFnNameLength = 0x40;
constexpr std::uint64_t kFnName = 0x42;
constexpr std::uint64_t kParentMask = 0xFFFF'FFFF'FFFF;

std::uint16_t load_u16(std::span<const std::byte> b, std::uint64_t at) {
    return static_cast<std::uint16_t>(std::to_integer<unsigned>(b[at]) |
                                      (std::to_integer<unsigned>(b[at + 1]) << 8));
}

// Checks each 512-byte stride's last word against the update sequence number and
// puts the saved word back. Strides mended before a mismatch stay mended.
std::expected<void, std::string> apply_fixups(std::span<std::byte> buffer,
                                              std::uint32_t record_size) {
    LeReader in(buffer);
    std::uint64_t usa_offset = in.u16(kUsaOffset);
    std::uint64_t usa_count = in.u16(kUsaCount);
    // Out of range: the record is used as read. The array must also lie inside the
    // buffer actually given, which is shorter than the record only for odd callers.
    if (usa_count < 2 || usa_offset + 2 * usa_count > record_size ||
        !in.holds(usa_offset, 2 * usa_count))
        return {};
    std::uint16_t usn = load_u16(buffer, usa_offset);
    std::uint64_t strides = std::min<std::uint64_t>(usa_count - 1, record_size / kFixupStride);
    for (std::uint64_t i = 0; i < strides; ++i) {
        std::uint64_t at = kFixupStride * i + kFixupStride - 2;
        if (!in.holds(at, 2)) break;
        if (load_u16(buffer, at) != usn)
            return std::unexpected(
                fill_slots(messages::kFixupMismatch, {std::to_string(i)}));
        std::memcpy(buffer.data() + at, buffer.data() + usa_offset + 2 + 2 * i, 2);
    }
    return {};
}

}  // namespace

std::expected<RecordHeader, std::string> parse_record_header(std::span<std::byte> buffer,
                                                             std::uint32_t record_size) {
    const std::uint64_t len = buffer.size();
    if (len < kMinRecord) return std::unexpected(messages::kRecordTooShort);
    if (auto fixed = apply_fixups(buffer, record_size); !fixed)
        return std::unexpected(std::move(fixed.error()));

    std::span<const std::byte> bytes = buffer;
    if (std::memcmp(bytes.data() + kSignature, "BAAD", 4) == 0)
        return std::unexpected(messages::kBadRecord);
    if (std::memcmp(bytes.data() + kSignature, "FILE", 4) != 0)
        return std::unexpected(messages::kNotFileRecord);

    LeReader in(bytes);
    RecordHeader header;
    header.first_attribute = in.u16(kFirstAttribute);
    if (header.first_attribute < kMinRecord || header.first_attribute >= len)
        return std::unexpected(messages::kBadAttributeOffset);
    header.sequence = in.u16(kSequence);
    const std::uint8_t flags = in.u8(kFlags);
    header.in_use = (flags & 0x01) != 0;
    header.is_dir = (flags & 0x02) != 0;
    header.base_ref = in.u64(kBaseRef);
    return header;
}

std::expected<MftRecord, std::string> parse_file_record(std::span<std::byte> buffer,
                                                        std::uint64_t record_number,
                                                        std::uint32_t record_size) {
    auto header = parse_record_header(buffer, record_size);
    if (!header) return std::unexpected(std::move(header.error()));
    return read_record(buffer, record_number, *header);
}

MftRecord read_record(std::span<const std::byte> bytes, std::uint64_t record_number,
                      const RecordHeader& head) {
    const std::uint64_t len = bytes.size();
    LeReader in(bytes);
    MftRecord record;
    record.record_number = record_number;
    record.sequence = head.sequence;
    record.in_use = head.in_use;
    record.is_dir = head.is_dir;
    record.base_ref = head.base_ref;
    const std::uint64_t first = head.first_attribute;

    for (std::uint64_t a = first;;) {
        if (a + 8 > len) break;
        std::uint32_t type = in.u32(a + kAttrType);
        if (type == kEndMarker) break;
        std::uint64_t length = in.u32(a + kAttrLength);
        if (length < 16 || a + length > len) break;
        const std::uint64_t end = a + length;

        bool non_resident = in.u8(a + kAttrNonResident) != 0;
        std::uint64_t name_length = in.u8(a + kAttrNameLength);
        std::uint64_t name_offset = in.u16(a + kAttrNameOffset);

        // Header fields past the buffer's end: an attribute cut short by the end of
        // the record, which ends the walk like one that runs past it.
        LeReader header(bytes);
        if (type == kStandardInformation) {
            std::uint64_t v = a + header.u16(a + kAttrValueOffset);
            if (!header.ok()) break;
            if (v + kSiMinLength <= end) record.si_modified = in.u64(v + kSiModified);
        } else if (type == kAttributeList) {
            record.has_attribute_list = true;
        } else if (type == kFileName) {
            std::uint64_t v = a + (non_resident ? header.u16(a + kAttrMappingPairs)
                                                : header.u16(a + kAttrValueOffset));
            if (!header.ok()) break;
            if (v + kFnName <= end) {
                record.parent_ref = in.u64(v + kFnParent) & kParentMask;
                record.fn_modified = in.u64(v + kFnModified);
                std::uint64_t units = in.u8(v + kFnNameLength);
                if (units > 0 && v + kFnName + 2 * units <= end)
                    record.name = utf16le_to_string(bytes.subspan(v + kFnName, 2 * units));
            }
        } else if (type == kData) {
            bool named_stream = name_length > 0 && name_offset + 2 * name_length <= length;
            if (!named_stream) {
                if (non_resident) {
                    std::uint64_t data_size = header.u64(a + kAttrDataSize);
                    std::uint64_t pairs = header.u16(a + kAttrMappingPairs);
                    if (!header.ok()) break;
                    record.data_size = data_size;
                    if (pairs != 0 && pairs < length) {
                        // Decoded up to the end of the record, not of the attribute.
                        auto runs = decode_mapping_pairs(bytes, a + pairs, len);
                        if (runs) record.runs = std::move(*runs);
                        else record.runs.clear();
                    }
                } else {
                    std::uint64_t value_length = header.u32(a + kAttrValueLength);
                    std::uint64_t value_offset = header.u16(a + kAttrValueOffset);
                    if (!header.ok()) break;
                    if (value_offset + value_length <= length) {
                        record.data_size = value_length;
                        auto value = bytes.subspan(a + value_offset, value_length);
                        record.resident.emplace(value.begin(), value.end());
                    }
                }
            }
        }
        a = end;
    }
    return record;
}

}  // namespace kestrilo::ntfs

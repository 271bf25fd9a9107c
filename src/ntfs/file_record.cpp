// One FILE record: update-sequence fixups in place, then the attribute walk.
// A malformed attribute chain ends the walk silently; only the record header
// can make the parse fail.
#include <cstring>

#include "ntfs/byte_reader.h"
#include "ntfs/messages.h"
#include "ntfs/ntfs.h"
#include "text/text.h"

namespace kestrilo::ntfs {
namespace {

// Record header.
constexpr std::uint64_t kSignature = 0x00;
// 0x04 and 0x06: the update sequence array (fixups.cpp).
constexpr std::uint64_t kSequence = 0x10;
constexpr std::uint64_t kFirstAttribute = 0x14;
constexpr std::uint64_t kFlags = 0x16;
constexpr std::uint64_t kBaseRef = 0x20;
constexpr std::uint64_t kMinRecord = 48;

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
constexpr std::uint64_t kMinAttribute = 16;  // type, length and the common header's flags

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

}  // namespace

std::string record_fault_text(const RecordFault& fault) {
    switch (fault.kind) {
    case RecordFaultKind::TooShort: return messages::kRecordTooShort;
    case RecordFaultKind::FixupMismatch:
        return text::fill_slots(messages::kFixupMismatch, {std::to_string(fault.sector)});
    case RecordFaultKind::BadRecord: return messages::kBadRecord;
    case RecordFaultKind::NotFileRecord: return messages::kNotFileRecord;
    case RecordFaultKind::BadAttributeOffset: return messages::kBadAttributeOffset;
    }
    return {};
}

std::expected<RecordHeader, RecordFault> parse_record_header(std::span<std::byte> buffer,
                                                             std::uint32_t record_size) {
    const std::uint64_t len = buffer.size();
    if (len < kMinRecord) return std::unexpected(RecordFault{RecordFaultKind::TooShort});
    if (auto fixed = apply_fixups(buffer, record_size); !fixed)
        return std::unexpected(fixed.error());

    std::span<const std::byte> bytes = buffer;
    if (std::memcmp(bytes.data() + kSignature, "BAAD", 4) == 0)
        return std::unexpected(RecordFault{RecordFaultKind::BadRecord});
    if (std::memcmp(bytes.data() + kSignature, "FILE", 4) != 0)
        return std::unexpected(RecordFault{RecordFaultKind::NotFileRecord});

    LeReader in(bytes);
    RecordHeader header;
    header.first_attribute = in.u16(kFirstAttribute);
    if (header.first_attribute < kMinRecord || header.first_attribute >= len)
        return std::unexpected(RecordFault{RecordFaultKind::BadAttributeOffset});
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
    if (!header) return std::unexpected(record_fault_text(header.error()));
    return read_record(buffer, record_number, *header);
}

MftRecord read_record(std::span<const std::byte> bytes, std::uint64_t record_number,
                      const RecordHeader& head) {
    MftRecord record;
    record.record_number = record_number;
    record.sequence = head.sequence;
    record.in_use = head.in_use;
    record.is_dir = head.is_dir;
    record.base_ref = head.base_ref;

    const LeReader in(bytes);
    for (std::uint64_t a = head.first_attribute; a < in.size();) {
        // The record from the attribute's start on: the header fields at fixed
        // offsets are read from it even where they lie beyond the attribute's own
        // length. A field past the record's end is an attribute cut short by the
        // end of the record, which ends the walk like one that runs past it.
        LeReader rest = in.from(a);
        const std::uint32_t type = rest.u32(kAttrType);
        const std::uint64_t length = rest.u32(kAttrLength);
        if (!rest.ok() || type == kEndMarker || length < kMinAttribute) break;
        // The attribute's own bytes; their end bounds every value inside it.
        const LeReader attr = rest.view(0, length);
        if (!attr.ok()) break;

        const bool non_resident = rest.u8(kAttrNonResident) != 0;
        const std::uint64_t name_length = rest.u8(kAttrNameLength);
        const std::uint64_t name_offset = rest.u16(kAttrNameOffset);

        if (type == kStandardInformation) {
            const std::uint64_t v = rest.u16(kAttrValueOffset);
            if (!rest.ok()) break;
            LeReader value = attr.view(v, kSiMinLength);
            if (value.ok()) record.si_modified = value.u64(kSiModified);
        } else if (type == kAttributeList) {
            record.has_attribute_list = true;
        } else if (type == kFileName) {
            const std::uint64_t v = rest.u16(non_resident ? kAttrMappingPairs : kAttrValueOffset);
            if (!rest.ok()) break;
            LeReader value = attr.from(v);
            if (value.holds(0, kFnName)) {
                record.parent_ref = value.u64(kFnParent) & kParentMask;
                record.fn_modified = value.u64(kFnModified);
                const std::uint64_t units = value.u8(kFnNameLength);
                // A name that does not fit leaves the earlier one.
                const LeReader name = value.view(kFnName, 2 * units);
                if (units > 0 && name.ok()) record.name = utf16le_to_string(name.bytes());
            }
        } else if (type == kData) {
            const bool named_stream = name_length > 0 && attr.holds(name_offset, 2 * name_length);
            if (!named_stream && non_resident) {
                const std::uint64_t data_size = rest.u64(kAttrDataSize);
                const std::uint64_t pairs = rest.u16(kAttrMappingPairs);
                if (!rest.ok()) break;
                record.data_size = data_size;
                if (pairs != 0 && pairs < length) {
                    // Decoded up to the end of the record, not of the attribute.
                    auto runs = decode_mapping_pairs(rest.bytes(), pairs, rest.size());
                    if (runs) record.runs = std::move(*runs);
                    else record.runs.clear();
                }
            } else if (!named_stream) {
                const std::uint64_t value_length = rest.u32(kAttrValueLength);
                const std::uint64_t value_offset = rest.u16(kAttrValueOffset);
                if (!rest.ok()) break;
                const LeReader value = attr.view(value_offset, value_length);
                if (value.ok()) {
                    record.data_size = value_length;
                    record.resident.emplace(value.bytes().begin(), value.bytes().end());
                }
            }
        }
        a += length;
    }
    return record;
}

}  // namespace kestrilo::ntfs

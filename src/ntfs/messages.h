// The NTFS layer's error texts, in one place.
#pragma once

namespace kestrilo::ntfs::messages {

inline constexpr const char* kBootTooShort = "boot sector too short";
inline constexpr const char* kNotNtfs = "not an NTFS boot sector";
inline constexpr const char* kBadGeometry = "invalid boot geometry bps={} spc={}";
inline constexpr const char* kBadRecordSize = "invalid MFT record size {}";
inline constexpr const char* kRecordTooShort = "record too short";
inline constexpr const char* kFixupMismatch = "fixup mismatch at sector {}";
inline constexpr const char* kBadRecord = "bad record";
inline constexpr const char* kNotFileRecord = "not a FILE record";
inline constexpr const char* kBadAttributeOffset = "bad attribute offset";
inline constexpr const char* kMalformedPairs = "malformed mapping pairs";
inline constexpr const char* kLcnOverflow = "LCN overflow";
inline constexpr const char* kNegativeLcn = "negative LCN";
// Slots: the path as given, then the I/O error's text.
inline constexpr const char* kCannotOpen = "无法打开 {}: {}（原始卷需管理员权限）";
// Slot: the I/O error's text. The scan's wording of a failed boot-sector read.
inline constexpr const char* kBootReadFailed = "读取引导扇区失败: {}";

}  // namespace kestrilo::ntfs::messages

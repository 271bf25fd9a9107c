// NTFS volume access: read-only volumes, positioned reads, and the on-disk
// structures the rest of the program relies on (boot sector, FILE records,
// mapping pairs, the layout of the $MFT itself).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace kestrilo::ntfs {

// ---------------------------------------------------------------------------
// Records

struct BootInfo {
    std::uint32_t bytes_per_sector = 0;
    std::uint32_t sectors_per_cluster = 0;
    std::uint64_t cluster_size = 0;
    std::uint64_t total_clusters = 0;
    std::uint64_t mft_lcn = 0;
    std::uint32_t mft_record_size = 0;
    std::uint64_t volume_serial = 0;
    bool operator==(const BootInfo&) const = default;
};

// One run of clusters; no lcn for a sparse run, whose clusters read as zeros.
struct DataRun {
    std::optional<std::uint64_t> lcn{};
    std::uint64_t clusters = 0;
    bool operator==(const DataRun&) const = default;
};

struct MftRecord {
    std::uint64_t record_number = 0;
    std::uint16_t sequence = 0;
    bool in_use = false;
    bool is_dir = false;
    bool has_attribute_list = false;
    std::uint64_t base_ref = 0;
    std::optional<std::uint64_t> parent_ref{};
    std::optional<std::uint64_t> si_modified{};
    std::optional<std::uint64_t> fn_modified{};
    std::optional<std::string> name{};
    std::uint64_t data_size = 0;
    std::vector<DataRun> runs{};
    std::optional<std::vector<std::byte>> resident{};
};

// One piece of the $MFT's data on the volume; the ordered list is the fragment map.
struct MftFragment {
    bool allocated = false;
    std::uint64_t volume_offset = 0;
    std::uint64_t mft_offset = 0;
    std::uint64_t length = 0;
    bool operator==(const MftFragment&) const = default;
};

inline constexpr std::uint64_t MFT_RECORDS_MIN = 16;
inline constexpr std::uint64_t MFT_RECORDS_MAX = 16'000'000;
inline constexpr std::uint64_t MFT_RECORDS_FALLBACK = 65'536;

// ---------------------------------------------------------------------------
// Volume and positioned reads

// An opened raw volume (block device) or image file, read-only.
struct Volume {
    platform::ReadOnlyFile file;
};

using IoError = platform::IoError;
using platform::io_error_text;

// "无法打开 {path}: {error}（原始卷需管理员权限）" on failure.
std::expected<Volume, std::string> open_volume(const std::string& path);

std::expected<void, IoError> read_exact_at(const Volume& volume, std::uint64_t offset,
                                           std::span<std::byte> buffer);

// Like read_exact_at, but the read that reaches the device is widened to whole
// sectors where the volume's length allows it.
std::expected<void, IoError> read_aligned_at(const Volume& volume, std::uint64_t offset,
                                             std::span<std::byte> buffer,
                                             std::uint64_t sector_size);

// The length the operating system reports; 0 when unknown.
std::uint64_t volume_length(const Volume& volume);

// ---------------------------------------------------------------------------
// On-disk structures

std::expected<BootInfo, std::string> parse_boot_sector(std::span<const std::byte> bytes);

// Applies the update-sequence fixups in place in `buffer`, then walks the attributes.
std::expected<MftRecord, std::string> parse_file_record(std::span<std::byte> buffer,
                                                        std::uint64_t record_number,
                                                        std::uint32_t record_size);

// Why a record header was refused. Kept as a value, so that refusing an empty
// $MFT slot costs nothing; record_fault_text gives the user's text.
enum class RecordFaultKind { TooShort, FixupMismatch, BadRecord, NotFileRecord, BadAttributeOffset };
struct RecordFault {
    RecordFaultKind kind = RecordFaultKind::TooShort;
    std::uint64_t sector = 0;  // the 512-byte stride of a FixupMismatch, counted from 0
    bool operator==(const RecordFault&) const = default;
};
std::string record_fault_text(const RecordFault& fault);

// Checks the last word of each 512-byte stride against the update sequence
// number and puts the saved word back, in place. A record whose update
// sequence array is out of range is left as read.
std::expected<void, RecordFault> apply_fixups(std::span<std::byte> buffer,
                                              std::uint32_t record_size);

// parse_file_record in two steps, for a walk that needs the attributes of
// only some records: the header, with the fixups applied in place (the only
// part that can fail), then the attributes of a record whose header passed.
struct RecordHeader {
    std::uint16_t sequence = 0;
    bool in_use = false;
    bool is_dir = false;
    std::uint64_t base_ref = 0;
    std::uint64_t first_attribute = 0;
};
std::expected<RecordHeader, RecordFault> parse_record_header(std::span<std::byte> buffer,
                                                             std::uint32_t record_size);
MftRecord read_record(std::span<const std::byte> buffer, std::uint64_t record_number,
                      const RecordHeader& head);

// Decodes the mapping pairs in bytes [start, end) of the buffer.
std::expected<std::vector<DataRun>, std::string> decode_mapping_pairs(
    std::span<const std::byte> buffer, std::size_t start, std::size_t end);

// Odd byte counts give the empty text; unpaired surrogates become U+FFFD.
std::string utf16le_to_string(std::span<const std::byte> bytes);

// ---------------------------------------------------------------------------
// Locating the records of the $MFT

struct MftEstimate {
    std::uint64_t record_count = 0;
    std::vector<DataRun> runs;  // record 0's runs; empty when record 0 did not parse
};

MftEstimate estimate_mft_records(const std::expected<MftRecord, std::string>& record0,
                                 std::uint64_t cluster_size, std::uint32_t record_size);

bool mft_runs_usable(const Volume& volume, std::uint64_t cluster_size,
                     std::uint32_t record_size, std::span<const DataRun> runs);

std::vector<MftFragment> build_fragment_map(std::span<const DataRun> runs, bool usable,
                                            const BootInfo& boot, std::uint64_t record_count);

struct RecordLocation {
    enum class Kind { Offset, Skip, End };
    Kind kind = Kind::End;
    std::uint64_t volume_offset = 0;  // meaningful for Kind::Offset
    std::size_t fragment = 0;         // index of the holding fragment (Offset, Skip)
};

// Where record n lies. `hint` is the fragment index to start searching from, so a
// walk in increasing record numbers keeps its place in the map.
RecordLocation locate_mft_record(std::span<const MftFragment> map, std::uint64_t record_number,
                                 std::uint32_t record_size, std::size_t hint = 0);

// The $MFT as a walk sees it: what record 0 says, and where its records lie.
struct MftLayout {
    std::uint64_t record_count = 0;  // estimated from record 0, bounded by the volume
    std::vector<DataRun> runs;       // record 0's runs (empty when it did not parse)
    bool runs_usable = false;        // fragment map from the runs, else the linear fallback
    std::vector<MftFragment> fragments{};
    std::uint64_t record0_data_size = 0;  // 0 when record 0 did not parse
};

// A record count no larger than the records that a volume of `volume_bytes`
// can hold, each in its own bytes: a damaged record 0 may claim far more, and
// a walk must not try them one failed read at a time. 0 bytes: the length is
// unknown and the count stays.
std::uint64_t bound_by_volume(std::uint64_t record_count, std::uint64_t volume_bytes,
                              std::uint32_t record_size);

// Consecutive records of a batch that were read: `count` records from the
// batch's record `first` (counted from 0).
struct RecordStretch {
    std::uint64_t first = 0;
    std::uint64_t count = 0;
    bool operator==(const RecordStretch&) const = default;
};

// Reads a batch of $MFT records at `offset` into `buffer` with one read. When
// that read fails, each of its first `records` records of `record_size` bytes
// is read again on its own, so that an unreadable sector costs only the
// records on it; a record that starts at or past the volume's end (when its
// length is known) is not tried again, so a batch wholly past the end costs
// one read. Returns the stretches of records that were read, in order: one
// stretch of all `records` when the batch read.
std::vector<RecordStretch> read_mft_batch(const Volume& volume, std::uint64_t offset,
                                          std::span<std::byte> buffer, std::uint64_t records,
                                          std::uint32_t record_size);

// Reads record 0 at mft_lcn × cluster_size and derives the layout, its record
// count bounded by the volume's length. A failed read is the only error (its
// I/O error); a record 0 that does not parse gives the linear fallback.
std::expected<MftLayout, IoError> load_mft_layout(const Volume& volume, const BootInfo& boot);

// ---------------------------------------------------------------------------
// One opened NTFS volume

// What a caller needs of the $MFT: the whole layout (the scan, --diagnose), or
// only the boot sector's geometry (preview, recovery), which must not fail on
// an unreadable record 0.
enum class LayoutNeed { BootOnly, WithMftLayout };

// A volume opened read-only with its geometry read: every read of the scan,
// the diagnosis, the preview and the recovery goes through `volume`.
struct OpenedVolume {
    Volume volume;
    std::string path;    // as the caller gave it
    BootInfo boot{};
    MftLayout layout{};  // empty unless LayoutNeed::WithMftLayout
};

// The step of opening that failed, and its text: the open message, the I/O
// error's text of a failed read, or the boot sector parser's text.
enum class OpenStep { Open, ReadBootSector, ParseBootSector, ReadRecord0 };
struct OpenError {
    OpenStep step = OpenStep::Open;
    std::string text{};
};

// Opens `path` once, reads its boot sector and, when asked, its $MFT layout.
std::expected<OpenedVolume, OpenError> open_ntfs_volume(const std::string& path, LayoutNeed need);
// The same for a volume already opened from `path` (by open_volume), for a
// caller that must know the handle before the first read.
std::expected<OpenedVolume, OpenError> open_ntfs_volume(Volume volume, const std::string& path,
                                                        LayoutNeed need);

// The texts of a failed open. The scan prefixes a failed boot-sector read with
// "读取引导扇区失败: "; --diagnose, the preview and the recovery give the bare text.
std::string scan_open_error_text(const OpenError& error);
inline const std::string& open_error_text(const OpenError& error) { return error.text; }

// Products and sums that give byte lengths saturate instead of wrapping.
inline std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
    std::uint64_t product = 0;
    return __builtin_mul_overflow(a, b, &product) ? UINT64_MAX : product;
}
inline std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    std::uint64_t sum = 0;
    return __builtin_add_overflow(a, b, &sum) ? UINT64_MAX : sum;
}

}  // namespace kestrilo::ntfs

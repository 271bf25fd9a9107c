// Builders of small synthetic NTFS volumes for the tests: boot sectors, FILE
// records with correct fixups, attributes, mapping pairs, and whole images with
// a $MFT laid out in any runs (fragmented, sparse). The benchmark volume maker
// writes its boot sector and records with the same builders, hence the
// options for fields the parser never reads; left unset, they stay 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "ntfs/ntfs.h"

namespace kestrilo::testing {

using Bytes = std::vector<std::byte>;

Bytes bytes_of(std::string_view text);
Bytes bytes_of(std::initializer_list<int> values);
std::string utf8_to_utf16le(std::string_view utf8);  // bytes as chars

void put_u16(Bytes& b, std::size_t at, std::uint16_t v);
void put_u32(Bytes& b, std::size_t at, std::uint32_t v);
void put_u64(Bytes& b, std::size_t at, std::uint64_t v);

// ---------------------------------------------------------------------------
// Boot sector

// The fields make_boot_sector writes, each at its offset in the boot sector.
struct BootSectorFields {
    std::uint16_t bytes_per_sector = 512;
    std::uint8_t sectors_per_cluster = 8;
    std::uint8_t media_descriptor = 0;  // 0xF8 on a fixed disk; the parser ignores it
    std::uint64_t total_sectors = 0;  // 0: derived from the image size
    std::uint64_t mft_lcn = 4;
    std::uint64_t mft_mirror_lcn = 0;
    std::int8_t clusters_per_record = -10;  // 1,024-byte records
    std::int8_t clusters_per_index_block = 0;  // 0: the field left empty
    std::uint64_t volume_serial = 0x1234'5678'9ABC'DEF0;
    std::string oem_id = "NTFS    ";
};

Bytes make_boot_sector(const BootSectorFields& fields);

// ---------------------------------------------------------------------------
// FILE records

// Encodes runs as mapping pairs (with the terminating zero byte).
Bytes encode_mapping_pairs(std::span<const ntfs::DataRun> runs);

// Protects each 512-byte stride of a record as it lies in memory: the
// stride's last word goes into the update sequence array (at `usa_offset`,
// `usa_count` entries with the number itself) and the update sequence number
// takes its place. Nothing is done when the array does not fit the record.
void protect_strides(std::span<std::byte> record, std::uint16_t usa_offset,
                     std::uint16_t usa_count, std::uint16_t usn);

// A $FILE_NAME's value, field by field.
struct FileNameValue {
    std::uint64_t parent_ref = 0;
    std::string name;  // UTF-8
    std::uint64_t created = 0;
    std::uint64_t modified = 0;
    std::uint64_t record_changed = 0;
    std::uint64_t accessed = 0;
    std::uint64_t allocated_size = 0;
    std::uint64_t real_size = 0;
};

class RecordBuilder {
public:
    explicit RecordBuilder(std::uint32_t record_size = 1024);

    RecordBuilder& in_use(bool value);
    RecordBuilder& directory(bool value);
    RecordBuilder& sequence(std::uint16_t value);
    RecordBuilder& base_ref(std::uint64_t value);
    RecordBuilder& log_sequence_number(std::uint64_t value);  // default 0
    RecordBuilder& record_number(std::uint32_t value);        // default 0
    // Numbers the attributes 0, 1, ... in the order added (raw bytes are not
    // attributes) and writes the next number in the header; off, every
    // attribute's id and the next id are 0.
    RecordBuilder& attribute_ids(bool value);
    // Off (the default), an unnamed $DATA's name offset points where its value
    // or mapping pairs begin, as Windows writes it; on, it is 0.
    RecordBuilder& unnamed_name_offset_zero(bool value);
    RecordBuilder& standard_information(std::uint64_t modified);
    // The creation and modification times are `modified`; the others and the
    // sizes are 0.
    RecordBuilder& file_name(std::uint64_t parent_ref, std::string_view name,
                             std::uint64_t modified = 0);
    RecordBuilder& file_name(const FileNameValue& value);
    RecordBuilder& attribute_list();
    RecordBuilder& resident_data(std::span<const std::byte> value, std::string_view stream = {});
    // The allocated size is the data size unless given.
    RecordBuilder& nonresident_data(std::span<const ntfs::DataRun> runs, std::uint64_t data_size,
                                    std::string_view stream = {},
                                    std::optional<std::uint64_t> allocated_size = {});
    // An attribute with the given type and body (the body starts at the attribute's
    // offset 8; the builder writes type and the length, rounded up to 8).
    RecordBuilder& raw_attribute(std::uint32_t type, Bytes body);
    // Bytes placed as they are after the attributes already added (no end marker
    // follows unless added): for malformed chains.
    RecordBuilder& raw_bytes(Bytes bytes);
    RecordBuilder& usa(std::uint16_t offset, std::uint16_t count);
    RecordBuilder& update_sequence_number(std::uint16_t usn);
    RecordBuilder& signature(std::string_view four);

    // The record as it lies on disk: fixups applied (the stride ends hold the
    // update sequence number, the saved words in the array).
    Bytes build() const;

private:
    struct Piece {
        Bytes bytes;
        bool attribute = true;  // false: raw bytes, which get no id
    };
    // The name offset written for a $DATA whose name (UTF-16LE, perhaps empty)
    // begins at `offset`.
    std::uint16_t name_offset(std::string_view name, std::uint16_t offset) const;

    std::uint32_t record_size_;
    std::uint16_t flags_ = 0x01;
    std::uint16_t sequence_ = 1;
    std::uint64_t base_ref_ = 0;
    std::uint64_t lsn_ = 0;
    std::uint32_t record_number_ = 0;
    std::uint16_t usa_offset_ = 0x30;
    std::uint16_t usa_count_;
    std::uint16_t usn_ = 0x0101;
    std::string signature_ = "FILE";
    std::vector<Piece> pieces_;
    bool end_marker_ = true;
    bool attribute_ids_ = false;
    bool unnamed_name_offset_zero_ = false;
};

// ---------------------------------------------------------------------------
// Whole images

// A volume image: boot sector at 0, the $MFT at the given runs (record 0 built
// from them unless replaced), records placed by their numbers, and free bytes.
class ImageBuilder {
public:
    explicit ImageBuilder(BootSectorFields boot = {});

    // Where the $MFT's data lies; default one run of 64 clusters at mft_lcn.
    ImageBuilder& mft_runs(std::vector<ntfs::DataRun> runs);
    // Record 0 as built from the runs is replaced by these bytes.
    ImageBuilder& record0(Bytes bytes);
    ImageBuilder& record(std::uint64_t number, Bytes bytes);
    ImageBuilder& bytes_at(std::uint64_t offset, std::span<const std::byte> bytes);
    ImageBuilder& size(std::uint64_t bytes);  // default: just past the last byte placed

    std::uint32_t record_size() const;
    std::uint64_t cluster_size() const;
    // Absolute offset of record n by the $MFT's runs.
    std::uint64_t record_offset(std::uint64_t number) const;

    Bytes build() const;
    // Writes the image as a file (holes left sparse where nothing was placed).
    void write(const std::filesystem::path& path) const;

private:
    BootSectorFields boot_;
    std::vector<ntfs::DataRun> mft_runs_;
    std::optional<Bytes> record0_;
    std::map<std::uint64_t, Bytes> records_;
    std::map<std::uint64_t, Bytes> placed_;
    std::optional<std::uint64_t> size_;
};

// ---------------------------------------------------------------------------
// Files for tests

// A fresh folder under the system's temporary folder (or under `parent`),
// removed with the object.
class TempDir {
public:
    TempDir();
    explicit TempDir(const std::filesystem::path& parent);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

void write_file(const std::filesystem::path& path, std::span<const std::byte> bytes);
Bytes read_file(const std::filesystem::path& path);
// The names in a folder.
std::set<std::string> folder_names(const std::filesystem::path& folder);
std::string sha256_hex(std::span<const std::byte> bytes);

}  // namespace kestrilo::testing

// Ways to damage a copy of the real NTFS image, held in memory: boot-sector
// fields, FILE records edited with their fixups kept right (or broken on
// purpose), records replaced, bytes overwritten, the image cut short.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/image_builder.h"

namespace kestrilo::testing {

// What the damage functions need to know of the image, from its manifest
// and its record 0.
struct ImageLayout {
    std::uint64_t cluster_size = 0;
    std::uint32_t record_size = 0;
    std::uint64_t mft_offset = 0;       // byte offset of record 0
    std::uint64_t mft_data_size = 0;    // record 0's $DATA size
    std::vector<ntfs::DataRun> mft_runs;
    nlohmann::json manifest;

    std::uint64_t record_offset(std::uint64_t number) const { return mft_offset + number * record_size; }
    // The manifest's entry of a deleted file by its name; throws when there is none.
    const nlohmann::json& deleted_file(std::string_view name) const;
    std::uint64_t record_of(std::string_view name) const;
};

// Reads the layout of the intact image; the $MFT must lie in one run.
ImageLayout read_layout(std::span<const std::byte> image, nlohmann::json manifest);

// Boot-sector fields at their on-disk offsets.
void set_bytes_per_sector(Bytes& image, std::uint16_t value);
void set_sectors_per_cluster(Bytes& image, std::uint8_t value);
void set_total_sectors(Bytes& image, std::uint64_t value);
void set_mft_cluster(Bytes& image, std::uint64_t value);
void set_record_size_byte(Bytes& image, std::uint8_t value);

// Edits record `number` as the parser sees it (fixups undone), then protects
// it again with its update sequence number, so the edit alone is the damage.
void edit_record(Bytes& image, const ImageLayout& layout, std::uint64_t number,
                 const std::function<void(std::span<std::byte>)>& edit);

// The offset of the record's first attribute of `type`, as the record is
// seen through edit_record; throws when there is none.
std::size_t find_attribute(std::span<const std::byte> record, std::uint32_t type);

void replace_record(Bytes& image, const ImageLayout& layout, std::uint64_t number,
                    const Bytes& record);

// Bytes from a fixed seed, the same on every run.
void fill_random(std::span<std::byte> bytes, std::uint32_t seed);

// A resident $ATTRIBUTE_LIST value: one entry per listed reference, each
// saying that the $DATA attribute lives in that record.
Bytes attribute_list_body(std::span<const std::uint64_t> references);

}  // namespace kestrilo::testing

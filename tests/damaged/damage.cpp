/*
 * Edits an in-memory copy of an NTFS image for damage tests. Boot-sector fields are written at
 * fixed offsets, and FILE records are found through an ImageLayout that read_layout builds from
 * the manifest and record 0. edit_record undoes a record's fixups, runs the caller's edit, then
 * protects the strides again with the record's own update sequence number, so the edit alone is
 * the damage. replace_record instead copies finished bytes unchanged. find_attribute and
 * attribute_list_body help edits locate or build attribute bytes, and fill_random gives garbage
 * that a seed repeats.
 */
#include "damaged/damage.h"

#include <random>
#include <stdexcept>

namespace kestrilo::testing {
namespace {

// Boot-sector fields.
constexpr std::size_t kBytesPerSector = 0x0B;
constexpr std::size_t kSectorsPerCluster = 0x0D;
constexpr std::size_t kTotalSectors = 0x28;
constexpr std::size_t kMftCluster = 0x30;
constexpr std::size_t kClustersPerRecord = 0x40;

// FILE-record and attribute fields.
constexpr std::size_t kUsaOffset = 0x04;
constexpr std::size_t kUsaCount = 0x06;
constexpr std::size_t kFirstAttribute = 0x14;

// Little-endian read, as NTFS stores its fields; u32_at joins two such halves, low half first.
std::uint16_t u16_at(std::span<const std::byte> b, std::size_t at) {
    return static_cast<std::uint16_t>(std::to_integer<unsigned>(b[at]) |
                                      (std::to_integer<unsigned>(b[at + 1]) << 8));
}

std::uint32_t u32_at(std::span<const std::byte> b, std::size_t at) {
    return static_cast<std::uint32_t>(u16_at(b, at)) |
           (static_cast<std::uint32_t>(u16_at(b, at + 2)) << 16);
}

std::span<std::byte> record_span(Bytes& image, const ImageLayout& layout, std::uint64_t number) {
    const std::uint64_t at = layout.record_offset(number);
    // Throws rather than reaching past a cut image, e.g. for a record that ends beyond the image's
    // size.
    if (at + layout.record_size > image.size()) throw std::runtime_error("record past the image");
    return std::span<std::byte>(image).subspan(at, layout.record_size);
}

}  // namespace

const nlohmann::json& ImageLayout::deleted_file(std::string_view name) const {
    for (const nlohmann::json& file : manifest["deleted_files"])
        if (file["name"] == name) return file;
    throw std::runtime_error("no deleted file named " + std::string(name));
}

std::uint64_t ImageLayout::record_of(std::string_view name) const {
    return deleted_file(name)["record"].get<std::uint64_t>();
}

ImageLayout read_layout(std::span<const std::byte> image, nlohmann::json manifest) {
    ImageLayout layout;
    layout.cluster_size = manifest["cluster_size"].get<std::uint64_t>();
    layout.record_size = manifest["mft_record_size"].get<std::uint32_t>();
    // The manifest's cluster number times the cluster size: cluster 4 of 4 KiB clusters puts
    // record 0 at byte 16,384.
    layout.mft_offset = manifest["mft_lcn"].get<std::uint64_t>() * layout.cluster_size;
    layout.manifest = std::move(manifest);
    const auto first = image.subspan(layout.mft_offset, layout.record_size);
    Bytes record0(first.begin(), first.end());
    auto parsed = ntfs::parse_file_record(record0, 0, layout.record_size);
    // Only a single-run $MFT is accepted, so record_offset's plain multiplication holds for every
    // record number.
    if (!parsed || parsed->runs.size() != 1) throw std::runtime_error("record 0 is not one run");
    layout.mft_runs = parsed->runs;
    layout.mft_data_size = parsed->data_size;
    return layout;
}

void set_bytes_per_sector(Bytes& image, std::uint16_t value) { put_u16(image, kBytesPerSector, value); }
void set_sectors_per_cluster(Bytes& image, std::uint8_t value) {
    image[kSectorsPerCluster] = std::byte{value};
}
void set_total_sectors(Bytes& image, std::uint64_t value) { put_u64(image, kTotalSectors, value); }
void set_mft_cluster(Bytes& image, std::uint64_t value) { put_u64(image, kMftCluster, value); }
void set_record_size_byte(Bytes& image, std::uint8_t value) {
    image[kClustersPerRecord] = std::byte{value};
}

void edit_record(Bytes& image, const ImageLayout& layout, std::uint64_t number,
                 const std::function<void(std::span<std::byte>)>& edit) {
    const std::span<std::byte> record = record_span(image, layout, number);
    // The array's offset, count and number are read before the edit, so the edit cannot change
    // what the record is protected with again.
    const std::uint16_t usa = u16_at(record, kUsaOffset);
    const std::uint16_t count = u16_at(record, kUsaCount);
    const std::uint16_t usn = u16_at(record, usa);
    // A record whose fixups already fail is refused before editing, so the damage a case makes is
    // never mixed with damage that was already there.
    if (!ntfs::apply_fixups(record, layout.record_size))
        throw std::runtime_error("record " + std::to_string(number) + " is torn already");
    edit(record);
    // protect_strides uses the values read before the edit; had the edit moved the array, the
    // record would be protected at one place while declaring another.
    if (u16_at(record, kUsaOffset) != usa || u16_at(record, kUsaCount) != count)
        throw std::runtime_error("an edit moved the update sequence array");
    protect_strides(record, usa, count, usn);
}

std::size_t find_attribute(std::span<const std::byte> record, std::uint32_t type) {
    // Starts at the header's first-attribute offset and hops by each attribute's length; the at +
    // 8 bound keeps both header reads inside the record.
    for (std::size_t at = u16_at(record, kFirstAttribute); at + 8 <= record.size();) {
        const std::uint32_t found = u32_at(record, at);
        const std::uint32_t length = u32_at(record, at + 4);
        // 0xFFFFFFFF ends the attributes; a length under 16, zero among them, would otherwise
        // stall the walk at one offset or loop it forever.
        if (found == 0xFFFF'FFFF || length < 16) break;
        if (found == type) return at;
        at += length;
    }
    throw std::runtime_error("no attribute of type " + std::to_string(type));
}

void replace_record(Bytes& image, const ImageLayout& layout, std::uint64_t number,
                    const Bytes& record) {
    const std::span<std::byte> place = record_span(image, layout, number);
    // The bytes are copied exactly as given, with no fixups applied, so the caller's record must
    // already be exactly record_size long.
    if (record.size() != place.size()) throw std::runtime_error("record of the wrong size");
    std::copy(record.begin(), record.end(), place.begin());
}

void fill_random(std::span<std::byte> bytes, std::uint32_t seed) {
    std::mt19937 generator(seed);
    // Only the low byte of each 32-bit draw is kept; mt19937's sequence is fixed by the standard,
    // so a seed gives the same bytes on every run.
    for (std::byte& b : bytes) b = static_cast<std::byte>(generator() & 0xFF);
}

Bytes attribute_list_body(std::span<const std::uint64_t> references) {
    // An entry: type, entry length, name length and offset, starting VCN,
    // the reference of the record that holds the attribute, attribute id.
    constexpr std::size_t kEntry = 0x20;
    constexpr std::size_t kValueOffset = 0x18;  // from the attribute's start
    constexpr std::size_t kBody = 8;            // the body starts at attribute offset 8
    // Sized from attribute offset 8: 16 bytes of header remainder, then 32 per entry, so two
    // references give 80 bytes with a value length of 64.
    Bytes body(kValueOffset - kBody + kEntry * references.size());
    // Value length and value offset go at their header offsets less the 8 bytes the body skips.
    put_u32(body, 0x10 - kBody, static_cast<std::uint32_t>(kEntry * references.size()));
    put_u16(body, 0x14 - kBody, kValueOffset);
    std::size_t at = kValueOffset - kBody;
    for (const std::uint64_t reference : references) {
        put_u32(body, at, 0x80);
        put_u16(body, at + 4, kEntry);
        // Name offset within the entry; the name length byte before it stays 0.
        body[at + 7] = std::byte{0x1A};
        // The starting VCN at +8 and the attribute id at +0x18 stay zero.
        put_u64(body, at + 0x10, reference);
        at += kEntry;
    }
    return body;
}

}  // namespace kestrilo::testing

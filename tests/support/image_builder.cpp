/*
 * Builds NTFS-like disk images in memory for tests. RecordBuilder collects attribute pieces and,
 * in build, lays them after a file-record header, adds attribute ids and an end marker when
 * enabled, and applies update-sequence protection last. ImageBuilder holds a boot sector's fields,
 * the $MFT's runs, numbered records and raw blocks at offsets; build maps record numbers through
 * those runs, writes the regions in offset order and sizes the image. Little-endian writers, a
 * UTF-16LE encoder and a mapping-pair encoder serve both builders. TempDir, the file helpers and
 * sha256_hex support tests that write images and compare recovered files.
 */
#include "support/image_builder.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <random>
#include <stdexcept>

namespace kestrilo::testing {
namespace {

// Rounds up to a multiple of 8, e.g. 0x4A becomes 0x50.
std::size_t align8(std::size_t n) { return (n + 7) & ~std::size_t{7}; }

// A zeroed buffer padded to 8 bytes with the type at 0 and the padded length at 4, so pieces can
// be laid back to back.
Bytes attribute(std::uint32_t type, std::size_t length) {
    Bytes a(align8(length));
    put_u32(a, 0, type);
    put_u32(a, 4, static_cast<std::uint32_t>(a.size()));
    return a;
}

// Grows the buffer when needed, unlike the put_uN writers, which use at() and throw past the end.
void put_bytes(Bytes& b, std::size_t at, std::span<const std::byte> bytes) {
    if (b.size() < at + bytes.size()) b.resize(at + bytes.size());
    std::copy(bytes.begin(), bytes.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
}

}  // namespace

Bytes bytes_of(std::string_view text) {
    Bytes b(text.size());
    // An empty text may have no storage at all: memcpy must not see its null pointer.
    if (!text.empty()) std::memcpy(b.data(), text.data(), text.size());
    return b;
}

Bytes bytes_of(std::initializer_list<int> values) {
    Bytes b;
    // Each int is cut to its low byte, so -1 becomes 0xFF.
    for (int v : values) b.push_back(static_cast<std::byte>(v));
    return b;
}

// Decodes UTF-8 by the lead byte alone, without checking continuation bytes, and writes each code
// point as one or two little-endian UTF-16 units.
std::string utf8_to_utf16le(std::string_view utf8) {
    std::string out;
    auto unit = [&](char32_t u) {
        out.push_back(static_cast<char>(u & 0xFF));
        out.push_back(static_cast<char>(u >> 8));
    };
    for (std::size_t i = 0; i < utf8.size();) {
        auto c = static_cast<unsigned char>(utf8[i]);
        char32_t cp = c;
        std::size_t n = 1;
        if (c >= 0xF0) cp = c & 0x07, n = 4;
        else if (c >= 0xE0) cp = c & 0x0F, n = 3;
        else if (c >= 0xC0) cp = c & 0x1F, n = 2;
        // Stops at the end of the text, so a cut-off sequence keeps only the bits read so far
        // while i still advances by the full length.
        for (std::size_t k = 1; k < n && i + k < utf8.size(); ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        i += n;
        // Above the basic plane the value becomes a surrogate pair: U+1F600 minus 0x10000 is
        // 0xF600, giving 0xD83D and 0xDE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            unit(0xD800 + (cp >> 10));
            unit(0xDC00 + (cp & 0x3FF));
        } else {
            unit(cp);
        }
    }
    return out;
}

// Little-endian; at() throws std::out_of_range instead of growing the buffer.
void put_u16(Bytes& b, std::size_t at, std::uint16_t v) {
    for (int i = 0; i < 2; ++i) b.at(at + i) = static_cast<std::byte>(v >> (8 * i));
}
void put_u32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.at(at + i) = static_cast<std::byte>(v >> (8 * i));
}
void put_u64(Bytes& b, std::size_t at, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) b.at(at + i) = static_cast<std::byte>(v >> (8 * i));
}

Bytes make_boot_sector(const BootSectorFields& fields) {
    Bytes b(512);
    b[0] = std::byte{0xEB};
    b[1] = std::byte{0x52};
    b[2] = std::byte{0x90};
    // Cut to 8 bytes so a long OEM id cannot run into the field at 0x0B; a shorter one leaves
    // zeros.
    put_bytes(b, 3, bytes_of(std::string_view(fields.oem_id).substr(0, 8)));
    put_u16(b, 0x0B, fields.bytes_per_sector);
    b[0x0D] = static_cast<std::byte>(fields.sectors_per_cluster);
    b[0x15] = static_cast<std::byte>(fields.media_descriptor);
    put_u64(b, 0x28, fields.total_sectors);
    put_u64(b, 0x30, fields.mft_lcn);
    put_u64(b, 0x38, fields.mft_mirror_lcn);
    b[0x40] = static_cast<std::byte>(fields.clusters_per_record);
    b[0x44] = static_cast<std::byte>(fields.clusters_per_index_block);
    put_u64(b, 0x48, fields.volume_serial);
    b[510] = std::byte{0x55};
    b[511] = std::byte{0xAA};
    return b;
}

// Each run is a header byte, offset size in the high nibble and length size in the low, then the
// length and a signed delta from the previous run's cluster; a zero byte ends the list. Runs {100,
// 8} then {90, 4} give 11 08 64, 11 04 F6, 00.
Bytes encode_mapping_pairs(std::span<const ntfs::DataRun> runs) {
    Bytes out;
    std::int64_t prev = 0;
    // Fewest bytes, at least one, that hold the value unsigned, so 0 still takes one byte.
    auto size_unsigned = [](std::uint64_t v) {
        unsigned n = 1;
        while (n < 8 && (v >> (8 * n)) != 0) ++n;
        return n;
    };
    // Fewest bytes whose two's-complement range holds the value: 200 needs two, since 0xC8 alone
    // would read back as -56.
    auto size_signed = [](std::int64_t v) {
        unsigned n = 1;
        while (n < 8) {
            std::int64_t lo = -(std::int64_t{1} << (8 * n - 1));
            std::int64_t hi = (std::int64_t{1} << (8 * n - 1)) - 1;
            if (v >= lo && v <= hi) break;
            ++n;
        }
        return n;
    };
    for (const ntfs::DataRun& run : runs) {
        unsigned ls = size_unsigned(run.clusters);
        unsigned os = 0;
        std::int64_t delta = 0;
        // A sparse run has no cluster: it gets offset size 0 and leaves prev unchanged, so the
        // next delta counts from the last real run.
        if (run.lcn) {
            delta = static_cast<std::int64_t>(*run.lcn) - prev;
            os = size_signed(delta);
            prev = static_cast<std::int64_t>(*run.lcn);
        }
        out.push_back(static_cast<std::byte>((os << 4) | ls));
        for (unsigned i = 0; i < ls; ++i) out.push_back(static_cast<std::byte>(run.clusters >> (8 * i)));
        for (unsigned i = 0; i < os; ++i)
            out.push_back(static_cast<std::byte>(static_cast<std::uint64_t>(delta) >> (8 * i)));
    }
    out.push_back(std::byte{0});
    return out;
}

RecordBuilder::RecordBuilder(std::uint32_t record_size)
    : record_size_(record_size), usa_count_(static_cast<std::uint16_t>(record_size / 512 + 1)) {}

RecordBuilder& RecordBuilder::in_use(bool value) {
    flags_ = static_cast<std::uint16_t>(value ? (flags_ | 1) : (flags_ & ~1));
    return *this;
}
RecordBuilder& RecordBuilder::directory(bool value) {
    flags_ = static_cast<std::uint16_t>(value ? (flags_ | 2) : (flags_ & ~2));
    return *this;
}
RecordBuilder& RecordBuilder::sequence(std::uint16_t value) { sequence_ = value; return *this; }
RecordBuilder& RecordBuilder::base_ref(std::uint64_t value) { base_ref_ = value; return *this; }
RecordBuilder& RecordBuilder::log_sequence_number(std::uint64_t value) { lsn_ = value; return *this; }
RecordBuilder& RecordBuilder::record_number(std::uint32_t value) { record_number_ = value; return *this; }
RecordBuilder& RecordBuilder::attribute_ids(bool value) { attribute_ids_ = value; return *this; }
RecordBuilder& RecordBuilder::unnamed_name_offset_zero(bool value) {
    // When set, unnamed attributes store 0 as their name offset; name_offset applies it.
    unnamed_name_offset_zero_ = value;
    return *this;
}
RecordBuilder& RecordBuilder::usa(std::uint16_t offset, std::uint16_t count) {
    // Overrides the array's place and size from the constructor, so a record can carry values that
    // do not match its size.
    usa_offset_ = offset;
    usa_count_ = count;
    return *this;
}
RecordBuilder& RecordBuilder::update_sequence_number(std::uint16_t usn) { usn_ = usn; return *this; }
RecordBuilder& RecordBuilder::signature(std::string_view four) {
    // build copies at most four bytes; a shorter signature leaves the rest zero.
    signature_ = std::string(four);
    return *this;
}

RecordBuilder& RecordBuilder::standard_information(std::uint64_t modified) {
    // A 48-byte resident value after the 0x18-byte header; the four timestamps all take the same
    // value.
    Bytes a = attribute(0x10, 0x18 + 48);
    put_u32(a, 0x10, 48);
    put_u16(a, 0x14, 0x18);
    put_u64(a, 0x18 + 0x00, modified);
    put_u64(a, 0x18 + 0x08, modified);
    put_u64(a, 0x18 + 0x10, modified);
    put_u64(a, 0x18 + 0x18, modified);
    pieces_.push_back({std::move(a)});
    return *this;
}

RecordBuilder& RecordBuilder::file_name(std::uint64_t parent_ref, std::string_view name,
                                        std::uint64_t modified) {
    return file_name(FileNameValue{.parent_ref = parent_ref,
                                   .name = std::string(name),
                                   .created = modified,
                                   .modified = modified});
}

RecordBuilder& RecordBuilder::file_name(const FileNameValue& value) {
    std::string units = utf8_to_utf16le(value.name);
    // Fixed 0x42 bytes before the name plus its UTF-16 bytes: "$MFT" gives 0x4A, and with the
    // header 0x62, padded to 0x68.
    std::size_t value_length = 0x42 + units.size();
    Bytes a = attribute(0x30, 0x18 + value_length);
    put_u32(a, 0x10, static_cast<std::uint32_t>(value_length));
    put_u16(a, 0x14, 0x18);
    put_u64(a, 0x18 + 0x00, value.parent_ref);
    put_u64(a, 0x18 + 0x08, value.created);
    put_u64(a, 0x18 + 0x10, value.modified);
    put_u64(a, 0x18 + 0x18, value.record_changed);
    put_u64(a, 0x18 + 0x20, value.accessed);
    put_u64(a, 0x18 + 0x28, value.allocated_size);
    put_u64(a, 0x18 + 0x30, value.real_size);
    // The length is counted in UTF-16 units, not bytes, and stored in one byte.
    a[0x18 + 0x40] = static_cast<std::byte>(units.size() / 2);
    a[0x18 + 0x41] = std::byte{1};  // Win32 namespace
    std::memcpy(a.data() + 0x18 + 0x42, units.data(), units.size());
    pieces_.push_back({std::move(a)});
    return *this;
}

RecordBuilder& RecordBuilder::attribute_list() {
    // A resident attribute with header only: value offset 0x18, value length 0.
    Bytes a = attribute(0x20, 0x18);
    put_u16(a, 0x14, 0x18);
    pieces_.push_back({std::move(a)});
    return *this;
}

std::uint16_t RecordBuilder::name_offset(std::string_view name, std::uint16_t offset) const {
    return name.empty() && unnamed_name_offset_zero_ ? std::uint16_t{0} : offset;
}

RecordBuilder& RecordBuilder::resident_data(std::span<const std::byte> value,
                                            std::string_view stream) {
    std::string name = utf8_to_utf16le(stream);
    // The stream name follows the header and the value starts at the next multiple of 8: unnamed
    // it is 0x18, a two-letter name (4 bytes) moves it to 0x20.
    std::size_t value_offset = align8(0x18 + name.size());
    Bytes a = attribute(0x80, value_offset + value.size());
    a[0x09] = static_cast<std::byte>(name.size() / 2);
    put_u16(a, 0x0A, name_offset(name, 0x18));
    put_u32(a, 0x10, static_cast<std::uint32_t>(value.size()));
    put_u16(a, 0x14, static_cast<std::uint16_t>(value_offset));
    std::memcpy(a.data() + 0x18, name.data(), name.size());
    std::copy(value.begin(), value.end(), a.begin() + static_cast<std::ptrdiff_t>(value_offset));
    pieces_.push_back({std::move(a)});
    return *this;
}

RecordBuilder& RecordBuilder::nonresident_data(std::span<const ntfs::DataRun> runs,
                                               std::uint64_t data_size, std::string_view stream,
                                               std::optional<std::uint64_t> allocated_size) {
    std::string name = utf8_to_utf16le(stream);
    Bytes pairs = encode_mapping_pairs(runs);
    std::size_t pairs_offset = align8(0x40 + name.size());
    Bytes a = attribute(0x80, pairs_offset + pairs.size());
    // Non-resident flag; the name follows the 0x40-byte header and the mapping pairs start at the
    // next multiple of 8.
    a[0x08] = std::byte{1};
    a[0x09] = static_cast<std::byte>(name.size() / 2);
    put_u16(a, 0x0A, name_offset(name, 0x40));
    std::uint64_t clusters = 0;
    for (const auto& run : runs) clusters += run.clusters;
    // Last cluster index is the total minus one, written as 0 when there are no clusters instead
    // of wrapping.
    put_u64(a, 0x18, clusters ? clusters - 1 : 0);
    put_u16(a, 0x20, static_cast<std::uint16_t>(pairs_offset));
    // Allocated size defaults to the data size; the real and initialized sizes both take
    // data_size.
    put_u64(a, 0x28, allocated_size.value_or(data_size));
    put_u64(a, 0x30, data_size);
    put_u64(a, 0x38, data_size);
    std::memcpy(a.data() + 0x40, name.data(), name.size());
    std::copy(pairs.begin(), pairs.end(), a.begin() + static_cast<std::ptrdiff_t>(pairs_offset));
    pieces_.push_back({std::move(a)});
    return *this;
}

RecordBuilder& RecordBuilder::raw_attribute(std::uint32_t type, Bytes body) {
    // Only type and padded length are filled; the body supplies every other byte after the first
    // 8.
    Bytes a = attribute(type, 8 + body.size());
    std::copy(body.begin(), body.end(), a.begin() + 8);
    pieces_.push_back({std::move(a)});
    return *this;
}

RecordBuilder& RecordBuilder::raw_bytes(Bytes bytes) {
    // Not an attribute, so build gives it no id, and the end marker is turned off so these bytes
    // form the record's tail as given.
    pieces_.push_back({std::move(bytes), false});
    end_marker_ = false;
    return *this;
}

Bytes RecordBuilder::build() const {
    Bytes r(record_size_);
    std::memcpy(r.data(), signature_.data(), std::min<std::size_t>(4, signature_.size()));
    put_u16(r, 0x04, usa_offset_);
    put_u16(r, 0x06, usa_count_);
    put_u64(r, 0x08, lsn_);
    put_u16(r, 0x10, sequence_);
    put_u16(r, 0x12, 1);
    // Attributes start after the update-sequence array, at least at 0x30 and on an 8 boundary: an
    // array at 0x30 with 3 entries ends at 0x36, so 0x38; an array pushing past 0x200 falls back
    // to 0x38.
    std::size_t first = align8(std::max<std::size_t>(0x30, usa_offset_ + 2u * usa_count_));
    if (first > 0x200) first = 0x38;
    put_u16(r, 0x14, static_cast<std::uint16_t>(first));
    put_u16(r, 0x16, flags_);
    put_u64(r, 0x20, base_ref_);
    std::size_t at = first;
    std::uint16_t next_id = 0;
    for (const Piece& piece : pieces_) {
        const Bytes& a = piece.bytes;
        // Pieces that do not fit the record size are an error, not silently cut.
        if (at + a.size() > r.size()) throw std::runtime_error("record overflow");
        std::copy(a.begin(), a.end(), r.begin() + static_cast<std::ptrdiff_t>(at));
        // Ids follow piece order and are written at offset 0x0E of each attribute piece at least
        // 0x10 long; the next free id goes in the header at 0x28.
        if (attribute_ids_ && piece.attribute && a.size() >= 0x10) put_u16(r, at + 0x0E, next_id++);
        at += a.size();
    }
    if (attribute_ids_) put_u16(r, 0x28, next_id);
    // The marker takes 8 bytes and is written only if they fit; the used size written next counts
    // them.
    if (end_marker_ && at + 8 <= r.size()) {
        put_u32(r, at, 0xFFFFFFFF);
        at += 8;
    }
    put_u32(r, 0x18, static_cast<std::uint32_t>(at));
    put_u32(r, 0x1C, record_size_);
    put_u32(r, 0x2C, record_number_);

    // Must come after every other write: it swaps each stride's last two bytes into the array, and
    // a later write there would undo the protection.
    protect_strides(r, usa_offset_, usa_count_, usn_);
    return r;
}

void protect_strides(std::span<std::byte> record, std::uint16_t usa_offset,
                     std::uint16_t usa_count, std::uint16_t usn) {
    // Fewer than two entries or an array past the record's end leave the record unprotected.
    if (usa_count < 2 || usa_offset + 2u * usa_count > record.size()) return;
    record[usa_offset] = static_cast<std::byte>(usn & 0xFF);
    record[usa_offset + 1u] = static_cast<std::byte>(usn >> 8);
    // Bounded both by the entries after the first and by whole strides in the record: a 1024-byte
    // record with 3 entries saves the bytes at 510 and 1022.
    for (std::size_t i = 0; i + 1 < usa_count && i < record.size() / 512; ++i) {
        const std::size_t end = 512 * i + 510;
        record[usa_offset + 2 + 2 * i] = record[end];
        record[usa_offset + 3 + 2 * i] = record[end + 1];
        record[end] = record[usa_offset];
        record[end + 1] = record[usa_offset + 1u];
    }
}

ImageBuilder::ImageBuilder(BootSectorFields boot) : boot_(std::move(boot)) {
    // By default the $MFT is one run of 64 clusters starting at the boot sector's mft_lcn.
    mft_runs_ = {ntfs::DataRun{boot_.mft_lcn, 64}};
}

ImageBuilder& ImageBuilder::mft_runs(std::vector<ntfs::DataRun> runs) {
    mft_runs_ = std::move(runs);
    return *this;
}
ImageBuilder& ImageBuilder::record0(Bytes bytes) {
    record0_ = std::move(bytes);
    return *this;
}
ImageBuilder& ImageBuilder::record(std::uint64_t number, Bytes bytes) {
    // Keyed by number, so a second call for the same record replaces the first.
    records_[number] = std::move(bytes);
    return *this;
}
ImageBuilder& ImageBuilder::bytes_at(std::uint64_t offset, std::span<const std::byte> bytes) {
    placed_[offset] = Bytes(bytes.begin(), bytes.end());
    return *this;
}
ImageBuilder& ImageBuilder::size(std::uint64_t bytes) {
    size_ = bytes;
    return *this;
}

std::uint32_t ImageBuilder::record_size() const {
    int n = boot_.clusters_per_record;
    // A positive count means clusters per record; a negative n means 2^-n bytes, so -10 gives
    // 1024.
    return n > 0 ? static_cast<std::uint32_t>(n * cluster_size()) : (1u << -n);
}
std::uint64_t ImageBuilder::cluster_size() const {
    return std::uint64_t{boot_.bytes_per_sector} * boot_.sectors_per_cluster;
}

// Walks the $MFT as a file through its runs: with runs {4, 2} and {10, 2}, 4096-byte clusters and
// 1024-byte records, record 9 is at byte 9216, past the first run's 8192, so 10*4096 + 1024 =
// 41984.
std::uint64_t ImageBuilder::record_offset(std::uint64_t number) const {
    std::uint64_t p = number * record_size();
    std::uint64_t mft_offset = 0;
    for (const auto& run : mft_runs_) {
        std::uint64_t length = run.clusters * cluster_size();
        if (p < mft_offset + length) {
            if (!run.lcn) throw std::runtime_error("record in a sparse run");
            return *run.lcn * cluster_size() + (p - mft_offset);
        }
        mft_offset += length;
    }
    throw std::runtime_error("record past the $MFT's runs");
}

Bytes ImageBuilder::build() const {
    // Keyed by offset: a later region at the same offset replaces an earlier one, so placed blocks
    // win over records; overlapping regions are copied in offset order, the higher offset last.
    std::map<std::uint64_t, Bytes> regions;
    regions[0] = make_boot_sector(boot_);
    Bytes zero;
    if (record0_) {
        // A given record 0 goes at the $MFT's first cluster directly, without mapping through the
        // runs.
        regions[boot_.mft_lcn * cluster_size()] = *record0_;
    } else {
        // The generated record 0 describes the $MFT itself, sized as all its runs together.
        std::uint64_t bytes = 0;
        for (const auto& run : mft_runs_) bytes += run.clusters * cluster_size();
        regions[record_offset(0)] = RecordBuilder(record_size())
                                        .standard_information(0)
                                        .file_name(5, "$MFT")
                                        .nonresident_data(mft_runs_, bytes)
                                        .build();
    }
    for (const auto& [n, bytes] : records_) regions[record_offset(n)] = bytes;
    for (const auto& [offset, bytes] : placed_) regions[offset] = bytes;

    std::uint64_t end = 0;
    for (const auto& [offset, bytes] : regions) end = std::max(end, offset + bytes.size());
    // The image also reaches the end of every $MFT run, even when no record lies there.
    for (const auto& run : mft_runs_)
        if (run.lcn) end = std::max(end, (*run.lcn + run.clusters) * cluster_size());
    // A set size overrides the computed end: regions starting past it are skipped and those
    // crossing it are cut.
    std::uint64_t total = size_.value_or(end);
    Bytes image(total);
    for (const auto& [offset, bytes] : regions) {
        if (offset >= total) continue;
        std::size_t n = std::min<std::uint64_t>(bytes.size(), total - offset);
        std::copy_n(bytes.begin(), n, image.begin() + static_cast<std::ptrdiff_t>(offset));
    }
    // With no sector count given, it is taken from the final size, e.g. 1 MiB at 512 bytes a
    // sector gives 2048; this rewrites the first 512 bytes, over any block placed there.
    if (boot_.total_sectors == 0 && total >= 512) {
        Bytes boot = make_boot_sector(boot_);
        put_u64(boot, 0x28, total / boot_.bytes_per_sector);
        std::copy(boot.begin(), boot.end(), image.begin());
    }
    return image;
}

void ImageBuilder::write(const std::filesystem::path& path) const { write_file(path, build()); }

TempDir::TempDir() : TempDir(std::filesystem::temp_directory_path()) {}

TempDir::TempDir(const std::filesystem::path& parent) {
    // Seeded once per process; names are retried until create_directory reports a new folder, and
    // failures other than an existing name throw.
    static std::mt19937_64 rng{std::random_device{}()};
    for (;;) {
        auto candidate = parent /
                         ("kestrilo-test-" + std::to_string(rng() % 1'000'000'000));
        if (std::filesystem::create_directory(candidate)) {
            path_ = candidate;
            return;
        }
    }
}

TempDir::~TempDir() {
    // Errors are ignored so the destructor never throws.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

void write_file(const std::filesystem::path& path, std::span<const std::byte> bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Checked after the write, so a failed open or a short write both throw.
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

Bytes read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    in.seekg(0, std::ios::end);
    // The size comes from seeking to the end; the read then fills the buffer from the start.
    Bytes b(static_cast<std::size_t>(in.tellg()));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(b.data()), static_cast<std::streamsize>(b.size()));
    return b;
}

// Only the folder's direct entries, as bare names in sorted order.
std::set<std::string> folder_names(const std::filesystem::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// A plain SHA-256, enough to compare recovered files with their manifests.
std::string sha256_hex(std::span<const std::byte> bytes) {
    // Round constants and initial hash values fixed by the SHA-256 standard.
    static constexpr std::array<std::uint32_t, 64> k = {
        0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4,
        0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
        0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f,
        0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
        0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc,
        0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
        0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116,
        0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
        0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
        0xc67178f2};
    std::array<std::uint32_t, 8> h = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                      0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    auto rotr = [](std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); };
    // Processes one 64-byte block: big-endian words, the schedule extended to 64, 64 rounds, then
    // the result added into h.
    auto compress = [&](const std::byte* chunk) {
        std::array<std::uint32_t, 64> w{};
        for (int i = 0; i < 16; ++i)
            w[i] = std::to_integer<std::uint32_t>(chunk[4 * i]) << 24 |
                   std::to_integer<std::uint32_t>(chunk[4 * i + 1]) << 16 |
                   std::to_integer<std::uint32_t>(chunk[4 * i + 2]) << 8 |
                   std::to_integer<std::uint32_t>(chunk[4 * i + 3]);
        for (int i = 16; i < 64; ++i) {
            std::uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
            std::uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        auto [a, b, c, d, e, f, g, hh] = h;
        for (int i = 0; i < 64; ++i) {
            std::uint32_t s1 = rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25);
            std::uint32_t ch = (e & f) ^ (~e & g);
            std::uint32_t t1 = hh + s1 + ch + k[i] + w[i];
            std::uint32_t s0 = rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22);
            std::uint32_t maj = (a & b) ^ (a & c) ^ (b & c);
            std::uint32_t t2 = s0 + maj;
            hh = g, g = f, f = e, e = d + t1, d = c, c = b, b = a, a = t1 + t2;
        }
        h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e, h[5] += f, h[6] += g, h[7] += hh;
    };
    // Whole chunks straight from the input; the tail and the padding after it.
    const std::size_t whole = bytes.size() / 64 * 64;
    for (std::size_t chunk = 0; chunk < whole; chunk += 64) compress(bytes.data() + chunk);
    Bytes tail(bytes.begin() + static_cast<std::ptrdiff_t>(whole), bytes.end());
    // The length in bits comes from the whole input, taken before padding.
    const std::uint64_t bits = static_cast<std::uint64_t>(bytes.size()) * 8;
    tail.push_back(std::byte{0x80});
    while (tail.size() % 64 != 56) tail.push_back(std::byte{0});
    for (int i = 7; i >= 0; --i) tail.push_back(static_cast<std::byte>(bits >> (8 * i)));
    for (std::size_t chunk = 0; chunk < tail.size(); chunk += 64) compress(tail.data() + chunk);
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    // Each word as 8 hex digits, high nibble first.
    for (std::uint32_t v : h)
        for (int i = 7; i >= 0; --i) out.push_back(hex[(v >> (4 * i)) & 0xF]);
    return out;
}

}  // namespace kestrilo::testing

/*
 * Reads a raw NTFS image file into memory and answers questions about it from those bytes alone.
 * load copies the whole file into bytes_, checks the boot sector and takes the sector, cluster and
 * record sizes from it, then reads record 0 through a provisional one-cluster run to learn where
 * the rest of the $MFT lies. After that, record() finds any FILE record by walking mft_runs_,
 * undoes its update-sequence fixups and pulls out flags, name, parent, time and $DATA. read_runs,
 * zero_runs and carved_size_by_footer all work on the same bytes_, and zero_runs also writes its
 * zeros to the file so the two stay alike.
 */
#include "disk_image.h"

#include "utf.h"

#include <algorithm>
#include <ctime>
#include <fstream>

namespace {

// Boot sector.
constexpr std::size_t kBytesPerSector = 0x0B;
constexpr std::size_t kSectorsPerCluster = 0x0D;
constexpr std::size_t kTotalSectors = 0x28;
constexpr std::size_t kMftLcn = 0x30;
constexpr std::size_t kClustersPerRecord = 0x40;

// FILE record header.
constexpr std::size_t kUsaOffset = 0x04;
constexpr std::size_t kUsaCount = 0x06;
constexpr std::size_t kFirstAttribute = 0x14;
constexpr std::size_t kRecordFlags = 0x16;
constexpr std::size_t kBaseRecord = 0x20;
constexpr std::uint16_t kFlagInUse = 0x0001;
constexpr std::uint16_t kFlagFolder = 0x0002;

// Attribute header.
constexpr std::size_t kAttrLength = 0x04;
constexpr std::size_t kAttrNonResident = 0x08;
constexpr std::size_t kAttrNameLength = 0x09;
constexpr std::size_t kValueLength = 0x10;
constexpr std::size_t kValueOffset = 0x14;
constexpr std::size_t kMappingPairsOffset = 0x20;
constexpr std::size_t kDataSize = 0x30;

constexpr std::uint32_t kStandardInformation = 0x10;
constexpr std::uint32_t kFileName = 0x30;
constexpr std::uint32_t kData = 0x80;
constexpr std::uint32_t kEndMarker = 0xFFFFFFFF;

constexpr std::uint64_t kFooterSearchSpan = 32ULL << 20;
constexpr std::uint64_t kFooterSearchStart = 16;

// Little-endian reads that give 0 past the end of the buffer.
std::uint64_t le(const Bytes& b, std::size_t at, std::size_t width) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < width; ++i) {
        if (at + i < b.size()) {
            // Byte i lands i bytes up, so the bytes 00 10 read with width 2 give 0x1000, that is
            // 4096.
            v |= static_cast<std::uint64_t>(b[at + i]) << (8 * i);
        }
    }
    return v;
}

// Decodes an NTFS mapping-pairs list from `at` up to `end` into absolute runs in file order. It
// stops at a zero header byte or at `end`.
std::expected<std::vector<DiskRun>, std::string> decode_runs(const Bytes& rec, std::size_t at, std::size_t end) {
    std::vector<DiskRun> runs;
    std::int64_t lcn = 0;
    while (at < end && rec[at] != 0) {
        // Header 0x21, for example, means a 1-byte cluster count followed by a 2-byte offset.
        const std::size_t len_size = rec[at] & 0x0F;
        const std::size_t off_size = rec[at] >> 4;
        if (len_size == 0 || len_size > 8 || off_size > 8 || at + 1 + len_size + off_size > end) {
            return std::unexpected("malformed mapping pairs");
        }
        const std::uint64_t clusters = le(rec, at + 1, len_size);
        // An offset size of zero marks a run with no clusters on disk, and it is rejected here.
        if (off_size == 0) {
            return std::unexpected("unexpected sparse run");
        }
        std::uint64_t delta = le(rec, at + 1 + len_size, off_size);
        // Offsets are signed deltas from the previous run's start. A 1-byte delta of 0xF0 has its
        // top bit set and becomes -16, so the run starts 16 clusters before the last one. An
        // 8-byte delta already fills the whole value.
        if (off_size < 8 && (delta >> (8 * off_size - 1)) != 0) {
            delta |= ~0ULL << (8 * off_size);  // sign-extend
        }
        lcn += static_cast<std::int64_t>(delta);
        runs.push_back({static_cast<std::uint64_t>(lcn), clusters});
        at += 1 + len_size + off_size;
    }
    return runs;
}

}  // namespace

std::expected<DiskImage, std::string> DiskImage::load(const std::string& path) {
    // Opening at the end lets tellg report the file size before the whole file is read in.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) {
        return std::unexpected("cannot open " + path);
    }
    DiskImage image;
    image.bytes_.resize(static_cast<std::size_t>(in.tellg()));
    in.seekg(0);
    if (!in.read(reinterpret_cast<char*>(image.bytes_.data()), static_cast<std::streamsize>(image.bytes_.size()))) {
        return std::unexpected("cannot read " + path);
    }
    const Bytes& b = image.bytes_;
    // At least one 512-byte sector is needed, and the OEM field at byte 3 must read "NTFS    ".
    if (b.size() < 512 || !std::equal(b.begin() + 3, b.begin() + 11, "NTFS    ")) {
        return std::unexpected("not an NTFS image: " + path);
    }
    image.sector_size_ = static_cast<std::uint32_t>(le(b, kBytesPerSector, 2));
    image.cluster_size_ = image.sector_size_ * static_cast<std::uint32_t>(le(b, kSectorsPerCluster, 1));
    // Total sectors times sector size gives the volume's bytes, and dividing by the cluster size
    // gives clusters.
    image.total_clusters_ = le(b, kTotalSectors, 8) * image.sector_size_ / image.cluster_size_;
    image.mft_lcn_ = le(b, kMftLcn, 8);
    // The byte is signed. A negative n means 2^-n bytes per record, so -10 gives 1024. A positive
    // n means that many clusters per record.
    const auto per_record = static_cast<std::int8_t>(le(b, kClustersPerRecord, 1));
    image.record_size_ = per_record < 0 ? 1U << -per_record
                                        : image.cluster_size_ * static_cast<std::uint32_t>(per_record);
    // Record 0 sits at the $MFT's first cluster and tells where the rest is.
    image.mft_runs_ = {{image.mft_lcn_, 1}};
    image.record_count_ = 1;
    auto mft = image.record(0);
    if (!mft) {
        return std::unexpected("record 0: " + mft.error());
    }
    // The $MFT's own unnamed $DATA now replaces the provisional run. With a data_size of 262144
    // and 1024-byte records, record_count_ becomes 256.
    image.mft_runs_ = mft->runs;
    image.record_count_ = mft->data_size / image.record_size_;
    return image;
}

// Converts a record number to a byte offset inside the $MFT and then walks the runs to find the
// cluster holding it. Example: with 1024-byte records, 4096-byte clusters and runs {4, 2} and
// {100, 3}, record 10 gives want 10240. The first run covers 8192 bytes, which leaves 2048 bytes
// into the second run, at 100 * 4096 + 2048.
std::expected<Bytes, std::string> DiskImage::record_bytes(std::uint64_t number) const {
    std::uint64_t want = number * record_size_;
    for (const DiskRun& run : mft_runs_) {
        const std::uint64_t run_bytes = run.clusters * cluster_size_;
        if (want < run_bytes) {
            const std::uint64_t at = run.lcn * cluster_size_ + want;
            if (at + record_size_ > bytes_.size()) {
                return std::unexpected("record past the end of the image");
            }
            return Bytes(bytes_.begin() + static_cast<std::ptrdiff_t>(at),
                         bytes_.begin() + static_cast<std::ptrdiff_t>(at + record_size_));
        }
        want -= run_bytes;
    }
    // The number lies beyond every run of the $MFT.
    return std::unexpected("record outside the $MFT");
}

// Works on a private copy of the record, so the fixups never change bytes_.
std::expected<DiskRecord, std::string> DiskImage::record(std::uint64_t number) const {
    auto read = record_bytes(number);
    if (!read) {
        return std::unexpected(read.error());
    }
    Bytes rec = std::move(*read);
    if (!std::equal(rec.begin(), rec.begin() + 4, "FILE")) {
        return std::unexpected("no FILE signature");
    }
    // Update sequence: the last two bytes of each sector hold the sequence
    // number on disk; the real bytes are kept in the array.
    const std::size_t usa = le(rec, kUsaOffset, 2);
    const std::size_t usa_count = le(rec, kUsaCount, 2);
    // At least one entry is required, the array must fit in the record, and every sector the array
    // covers must lie inside the record.
    if (usa_count == 0 || usa + 2 * usa_count > rec.size() || (usa_count - 1) * sector_size_ > rec.size()) {
        return std::unexpected("bad update sequence array");
    }
    // For a 1024-byte record with 512-byte sectors, usa_count is 3. Bytes 510 and 1022 must equal
    // the sequence number, and they are restored from array slots 1 and 2.
    for (std::size_t i = 1; i < usa_count; ++i) {
        const std::size_t tail = i * sector_size_ - 2;
        if (rec[tail] != rec[usa] || rec[tail + 1] != rec[usa + 1]) {
            return std::unexpected("fixup mismatch");
        }
        rec[tail] = rec[usa + 2 * i];
        rec[tail + 1] = rec[usa + 2 * i + 1];
    }

    DiskRecord out;
    out.number = number;
    const auto flags = static_cast<std::uint16_t>(le(rec, kRecordFlags, 2));
    out.in_use = (flags & kFlagInUse) != 0;
    out.folder = (flags & kFlagFolder) != 0;
    // Only the low 6 bytes of the reference are kept, which is the record number.
    out.base_ref = le(rec, kBaseRecord, 6);
    std::size_t at = le(rec, kFirstAttribute, 2);
    // The walk ends at the end marker or when no 8-byte attribute header fits.
    while (at + 8 <= rec.size()) {
        const auto type = static_cast<std::uint32_t>(le(rec, at, 4));
        const std::size_t length = le(rec, at + kAttrLength, 4);
        if (type == kEndMarker) {
            break;
        }
        // A length under 16 could stall the walk, and a length past the record would read outside
        // it.
        if (length < 16 || at + length > rec.size()) {
            return std::unexpected("bad attribute length");
        }
        const bool non_resident = rec[at + kAttrNonResident] != 0;
        const bool named = rec[at + kAttrNameLength] != 0;
        const std::size_t value_at = at + le(rec, at + kValueOffset, 2);
        const std::size_t value_len = le(rec, at + kValueLength, 4);
        if (!non_resident && value_at + value_len > at + length) {
            return std::unexpected("bad resident value");
        }
        if (type == kStandardInformation && !non_resident) {
            // Offset 8 in $STANDARD_INFORMATION holds the modification time.
            out.modified = le(rec, value_at + 8, 8);
        } else if (type == kFileName && !non_resident && !out.name) {
            out.parent = le(rec, value_at, 6);
            // The name length in UTF-16 units sits at 0x40, and the name itself starts at 0x42.
            const std::size_t chars = rec[value_at + 0x40];
            std::u16string name;
            for (std::size_t i = 0; i < chars; ++i) {
                name.push_back(static_cast<char16_t>(le(rec, value_at + 0x42 + 2 * i, 2)));
            }
            out.name = utf16_to_utf8(name);
        } else if (type == kData && !named) {
            out.has_data = true;
            out.resident = !non_resident;
            if (non_resident) {
                out.data_size = le(rec, at + kDataSize, 8);
                // Mapping pairs start at the offset stored in the header and may not run past this
                // attribute.
                auto runs = decode_runs(rec, at + le(rec, at + kMappingPairsOffset, 2), at + length);
                if (!runs) {
                    return std::unexpected(runs.error());
                }
                out.runs = std::move(*runs);
            } else {
                out.data_size = value_len;
                out.resident_value.assign(rec.begin() + static_cast<std::ptrdiff_t>(value_at),
                                          rec.begin() + static_cast<std::ptrdiff_t>(value_at + value_len));
            }
        }
        at += length;
    }
    return out;
}

// Joins the runs' clusters in order until `size` bytes are taken, clipping each run at the image
// end. With size 5000 and two one-cluster runs of 4096 bytes, it takes 4096 and then 904.
Bytes DiskImage::read_runs(const std::vector<DiskRun>& runs, std::uint64_t size) const {
    Bytes out;
    for (const DiskRun& run : runs) {
        const std::uint64_t from = run.lcn * cluster_size_;
        const std::uint64_t to = std::min<std::uint64_t>(from + run.clusters * cluster_size_, bytes_.size());
        const std::uint64_t take = std::min<std::uint64_t>(to > from ? to - from : 0, size - out.size());
        out.insert(out.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(from),
                   bytes_.begin() + static_cast<std::ptrdiff_t>(from + take));
    }
    return out;
}

// Zeros the memory copy as well as the file, so a later read_runs sees the zeros without reloading
// the image.
std::expected<void, std::string> DiskImage::zero_runs(const std::string& path, const std::vector<DiskRun>& runs) {
    std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
    if (!file) {
        return std::unexpected("cannot open " + path + " for writing");
    }
    for (const DiskRun& run : runs) {
        const std::uint64_t from = run.lcn * cluster_size_;
        const std::uint64_t len = run.clusters * cluster_size_;
        // Each run is checked before it is written, so runs zeroed before a failing one stay
        // zeroed.
        if (from + len > bytes_.size()) {
            return std::unexpected("run past the end of the image");
        }
        std::fill_n(bytes_.begin() + static_cast<std::ptrdiff_t>(from), len, 0);
        const Bytes zeros(len, 0);
        file.seekp(static_cast<std::streamoff>(from));
        file.write(reinterpret_cast<const char*>(zeros.data()), static_cast<std::streamsize>(len));
    }
    // Flushing first lets a single stream-state check cover every seek and write above.
    file.flush();
    if (!file) {
        return std::unexpected("cannot write zeros into " + path);
    }
    return {};
}

std::optional<std::uint64_t> DiskImage::carved_size_by_footer(std::uint64_t hit, const Bytes& footer,
                                                              std::uint64_t extra) const {
    const std::uint64_t end = bytes_.size();
    const std::uint64_t limit = std::min(hit + kFooterSearchSpan, end);
    // Clamping the start to the limit gives an empty range for a hit near the image end.
    const auto from = bytes_.begin() + static_cast<std::ptrdiff_t>(std::min(hit + kFooterSearchStart, limit));
    const auto to = bytes_.begin() + static_cast<std::ptrdiff_t>(limit);
    const auto found = std::search(from, to, footer.begin(), footer.end());
    if (found == to) {
        return std::nullopt;
    }
    const auto q = static_cast<std::uint64_t>(found - bytes_.begin());
    // Example: a hit at 4096 with the footer FF D9 found at 44096 and extra 2 gives 44098 - 4096 =
    // 42002. The sum is clipped at the image end.
    return std::min(q + extra, end) - hit;
}

// Whole seconds only, since fractions of a second are dropped. Example: 116444736000000000 gives 0
// Unix seconds, which prints as 1970-01-01 00:00:00. gmtime_r is the POSIX thread-safe form.
std::string format_ntfs_time(std::uint64_t ntfs_time) {
    constexpr std::uint64_t kUnitsPerSecond = 10'000'000;
    constexpr std::uint64_t kSecondsTo1970 = 11'644'473'600;
    const auto seconds = static_cast<std::time_t>(ntfs_time / kUnitsPerSecond - kSecondsTo1970);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &utc);
    return text;
}

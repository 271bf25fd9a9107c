// make_bench_volume OUT [options]
//
// Writes a synthetic NTFS volume for the scanner's benchmarks: a boot sector
// and a $MFT of N records (1,024 bytes, valid update-sequence fixups) in a few
// fragments, with in-use, deleted and never-used records, folders, names,
// $STANDARD_INFORMATION times, and resident or non-resident $DATA. Everything
// outside the boot sector and the $MFT is left as holes (a sparse file) unless
// a fill is asked for, so a volume of a million records costs about 1 GB of
// disk. Next to OUT it writes OUT.layout: one line "offset length" per $MFT
// fragment, for reading exactly the $MFT's bytes in a baseline. The boot
// sector and the records are made by the tests' image builder
// (tests/support/image_builder.h).
//
// Options:
//   --records N        records in the $MFT (default 1000000, at least 64)
//   --deleted-share P  share of all records that are deleted files (default 0.5)
//   --folder-share P   share of all records that are folders (default 0.05)
//   --fragments K      pieces of the $MFT on the volume (default 4)
//   --size-mib M       volume size at least M MiB (default: just past the $MFT)
//   --fill KIND        the bytes outside the $MFT: sparse (holes), zero, random
//   --seed S           seed of the record mix and of the random fill (default 1)
//
// The same arguments always give the same bytes.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/image_builder.h"

namespace {

using kestrilo::ntfs::DataRun;
using kestrilo::testing::Bytes;
using kestrilo::testing::RecordBuilder;

constexpr std::uint64_t kSectorSize = 512;
constexpr std::uint64_t kClusterSize = 4096;
constexpr std::uint64_t kRecordSize = 1024;
constexpr std::uint64_t kRecordsPerCluster = kClusterSize / kRecordSize;
constexpr std::uint64_t kMftLcn = 4;
constexpr std::uint64_t kFragmentGapClusters = 4096;  // 16 MiB between $MFT pieces
constexpr std::uint64_t kRootRecord = 5;
constexpr std::uint64_t kFirstUserRecord = 16;

struct Options {
    std::string out;
    std::uint64_t records = 1'000'000;
    double deleted_share = 0.5;
    double folder_share = 0.05;
    std::uint64_t fragments = 4;
    std::uint64_t size_mib = 0;
    std::string fill = "sparse";
    std::uint64_t seed = 1;
};

// splitmix64: small, fast and the same everywhere.
class Rng {
public:
    explicit Rng(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9E37'79B9'7F4A'7C15);
        z = (z ^ (z >> 30)) * 0xBF58'476D'1CE4'E5B9;
        z = (z ^ (z >> 27)) * 0x94D0'49BB'1331'11EB;
        return z ^ (z >> 31);
    }
    std::uint64_t below(std::uint64_t n) { return next() % n; }
    double unit() { return static_cast<double>(next() >> 11) / 9007199254740992.0; }

private:
    std::uint64_t state_;
};

// A FILE record of the volume with its header filled as a formatted volume's
// would be: a log sequence number, the record's own number, a sequence number
// and an update sequence number that vary with it, numbered attributes.
RecordBuilder record_of(std::uint64_t number, bool in_use, bool folder) {
    RecordBuilder r(kRecordSize);
    r.in_use(in_use)
        .directory(folder)
        .log_sequence_number(number * 0x1000 + 1)
        .sequence(static_cast<std::uint16_t>(1 + number % 7))
        .record_number(static_cast<std::uint32_t>(number))
        .update_sequence_number(static_cast<std::uint16_t>(1 + number % 0xFFF0))
        .attribute_ids(true)
        .unnamed_name_offset_zero(true);
    return r;
}

// $FILE_NAME with all four times `time`, both sizes `size`, the parent's
// sequence number 1.
void add_file_name(RecordBuilder& r, std::uint64_t parent, const std::string& name,
                   std::uint64_t time, std::uint64_t size) {
    r.file_name({.parent_ref = parent | (std::uint64_t{1} << 48),
                 .name = name,
                 .created = time,
                 .modified = time,
                 .record_changed = time,
                 .accessed = time,
                 .allocated_size = size,
                 .real_size = size});
}

// Non-resident $DATA allocated in whole clusters.
void add_nonresident_data(RecordBuilder& r, const std::vector<DataRun>& runs, std::uint64_t size) {
    std::uint64_t clusters = 0;
    for (const DataRun& run : runs) clusters += run.clusters;
    r.nonresident_data(runs, size, {}, clusters * kClusterSize);
}

struct Fragment {
    std::uint64_t lcn;
    std::uint64_t clusters;
    std::uint64_t first_record;
};

struct Layout {
    std::vector<Fragment> fragments;
    std::uint64_t volume_bytes = 0;
    std::uint64_t total_clusters = 0;
};

Layout plan(const Options& o) {
    Layout layout;
    const std::uint64_t mft_clusters = (o.records + kRecordsPerCluster - 1) / kRecordsPerCluster;
    const std::uint64_t k = std::clamp<std::uint64_t>(o.fragments, 1, mft_clusters);
    std::uint64_t lcn = kMftLcn;
    std::uint64_t record = 0;
    for (std::uint64_t i = 0; i < k; ++i) {
        const std::uint64_t clusters = mft_clusters / k + (i < mft_clusters % k ? 1 : 0);
        layout.fragments.push_back({lcn, clusters, record});
        record += clusters * kRecordsPerCluster;
        lcn += clusters + kFragmentGapClusters;
    }
    const std::uint64_t end = lcn * kClusterSize;
    layout.volume_bytes = std::max(end, o.size_mib << 20);
    layout.volume_bytes -= layout.volume_bytes % kClusterSize;
    layout.total_clusters = layout.volume_bytes / kClusterSize;
    return layout;
}

Bytes boot_sector(const Layout& layout) {
    return kestrilo::testing::make_boot_sector({
        .bytes_per_sector = kSectorSize,
        .sectors_per_cluster = kClusterSize / kSectorSize,
        .media_descriptor = 0xF8,
        .total_sectors = layout.volume_bytes / kSectorSize - 1,
        .mft_lcn = kMftLcn,
        .mft_mirror_lcn = kMftLcn + 2,
        .clusters_per_record = -10,  // 1,024-byte records
        .clusters_per_index_block = 1,
        .volume_serial = 0x5EED'BEEF'0000'0001,
    });
}

const char* const kSystemNames[kFirstUserRecord] = {
    "$MFT", "$MFTMirr", "$LogFile", "$Volume", "$AttrDef", ".", "$Bitmap", "$Boot",
    "$BadClus", "$Secure", "$UpCase", "$Extend", "", "", "", ""};
const char* const kExtensions[] = {"txt", "jpg", "docx", "pdf", "zip", "log", "png", "xlsx"};

// What the record mix needs to know as it goes: the folders made so far.
struct Mix {
    const Options& options;
    const Layout& layout;
    std::vector<std::uint32_t> folders{static_cast<std::uint32_t>(kRootRecord)};
    std::uint64_t deleted_files = 0;
    std::uint64_t folders_made = 0;
};

// Record n's bytes, or nothing for a record never used (all zeros).
std::optional<Bytes> make_record(std::uint64_t n, Mix& mix, Rng& rng) {
    const std::uint64_t time = 130'645'440'000'000'000 + rng.below(315'360'000'000'000);  // 2015..2025
    if (n < kFirstUserRecord) {
        if (kSystemNames[n][0] == '\0') return std::nullopt;
        RecordBuilder r = record_of(n, true, n == kRootRecord);
        r.standard_information(time);
        add_file_name(r, kRootRecord, kSystemNames[n], time, 0);
        if (n == 0) {
            std::vector<DataRun> runs;
            for (const Fragment& f : mix.layout.fragments) runs.push_back({f.lcn, f.clusters});
            add_nonresident_data(r, runs, mix.options.records * kRecordSize);
        }
        return r.build();
    }
    const double pick = rng.unit();
    if (pick < 0.02) return std::nullopt;  // never used
    const double folder_share = mix.options.folder_share;
    const bool folder = pick < 0.02 + folder_share;
    const bool deleted_file =
        !folder && rng.unit() < mix.options.deleted_share / std::max(1e-9, 0.98 - folder_share);
    const bool in_use = folder ? rng.unit() < 0.9 : !deleted_file;
    const std::uint32_t parent = mix.folders[rng.below(mix.folders.size())];

    RecordBuilder r = record_of(n, in_use, folder);
    r.standard_information(time);
    if (folder) {
        add_file_name(r, parent, "dir_" + std::to_string(n), time, 0);
        mix.folders.push_back(static_cast<std::uint32_t>(n));
        ++mix.folders_made;
        return r.build();
    }
    const bool chinese = rng.below(10) == 0;
    const std::string name = (chinese ? "报告_" : "file_") + std::to_string(n) + "." +
                             kExtensions[rng.below(std::size(kExtensions))];
    const bool resident = rng.below(2) == 0;
    if (resident) {
        Bytes content(1 + rng.below(600));
        for (auto& c : content) c = static_cast<std::byte>('a' + rng.below(26));
        add_file_name(r, parent, name, time, content.size());
        r.resident_data(content);
    } else {
        std::vector<DataRun> runs(1 + rng.below(4));
        std::uint64_t clusters = 0;
        for (DataRun& run : runs) {
            run.clusters = 1 + rng.below(64);
            run.lcn = rng.below(mix.layout.total_clusters - run.clusters);
            clusters += run.clusters;
        }
        const std::uint64_t size = clusters * kClusterSize - rng.below(kClusterSize);
        add_file_name(r, parent, name, time, size);
        add_nonresident_data(r, runs, size);
    }
    if (deleted_file) ++mix.deleted_files;
    return r.build();
}

// Writes the volume front to back; what lies outside the boot sector and the
// $MFT is a hole, zeros or random bytes.
class VolumeWriter {
public:
    VolumeWriter(const std::string& path, const Options& o) : out_(path, std::ios::binary | std::ios::trunc), fill_(o.fill), rng_(o.seed * 7919 + 13) {
        if (!out_) throw std::runtime_error("cannot write " + path);
        chunk_.resize(1 << 20);
    }

    void fill_to(std::uint64_t offset) {
        if (fill_ == "sparse") {
            out_.seekp(static_cast<std::streamoff>(offset));
            pos_ = offset;
            return;
        }
        while (pos_ < offset) {
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(chunk_.size(), offset - pos_));
            if (fill_ == "random") {
                for (std::size_t i = 0; i + 8 <= n; i += 8) kestrilo::testing::put_u64(chunk_, i, rng_.next());
                for (std::size_t i = n - n % 8; i < n; ++i) chunk_[i] = static_cast<std::byte>(rng_.next());
            } else {
                std::fill_n(chunk_.begin(), n, std::byte{0});
            }
            write(chunk_.data(), n);
        }
    }

    void write(const std::byte* data, std::size_t n) {
        out_.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(n));
        pos_ += n;
    }

    void close(const std::string& path, std::uint64_t size) {
        fill_to(size);
        out_.close();
        if (!out_) throw std::runtime_error("cannot write " + path);
        std::filesystem::resize_file(path, size);
    }

private:
    std::ofstream out_;
    std::string fill_;
    Rng rng_;
    Bytes chunk_;
    std::uint64_t pos_ = 0;
};

Options parse(int argc, char** argv) {
    if (argc < 2) throw std::runtime_error("usage: make_bench_volume OUT [options]");
    Options o;
    o.out = argv[1];
    for (int i = 2; i < argc; i += 2) {
        const std::string key = argv[i];
        if (i + 1 >= argc) throw std::runtime_error("missing value after " + key);
        const std::string value = argv[i + 1];
        if (key == "--records") o.records = std::stoull(value);
        else if (key == "--deleted-share") o.deleted_share = std::stod(value);
        else if (key == "--folder-share") o.folder_share = std::stod(value);
        else if (key == "--fragments") o.fragments = std::stoull(value);
        else if (key == "--size-mib") o.size_mib = std::stoull(value);
        else if (key == "--fill") o.fill = value;
        else if (key == "--seed") o.seed = std::stoull(value);
        else throw std::runtime_error("unknown option " + key);
    }
    if (o.records < 64) throw std::runtime_error("--records must be at least 64");
    if (o.fill != "sparse" && o.fill != "zero" && o.fill != "random")
        throw std::runtime_error("--fill is sparse, zero or random");
    if (o.deleted_share < 0 || o.folder_share < 0 || o.deleted_share + o.folder_share > 0.98)
        throw std::runtime_error("the shares must be at least 0 and add up to at most 0.98");
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const Options o = parse(argc, argv);
        const Layout layout = plan(o);
        VolumeWriter writer(o.out, o);
        const Bytes boot = boot_sector(layout);
        writer.write(boot.data(), boot.size());

        Mix mix{o, layout};
        Rng rng(o.seed);
        std::ofstream layout_file(o.out + ".layout", std::ios::trunc);
        Bytes piece;
        for (const Fragment& f : layout.fragments) {
            writer.fill_to(f.lcn * kClusterSize);
            const std::uint64_t count = f.clusters * kRecordsPerCluster;
            piece.assign(count * kRecordSize, std::byte{0});
            for (std::uint64_t k = 0; k < count; ++k) {
                const std::uint64_t n = f.first_record + k;
                if (n >= o.records) continue;
                if (const std::optional<Bytes> record = make_record(n, mix, rng))
                    std::copy(record->begin(), record->end(), piece.begin() + static_cast<std::ptrdiff_t>(k * kRecordSize));
            }
            writer.write(piece.data(), piece.size());
            layout_file << f.lcn * kClusterSize << ' ' << f.clusters * kClusterSize << '\n';
        }
        writer.close(o.out, layout.volume_bytes);
        std::printf("%s: %llu records (%llu deleted files, %llu folders) in %zu fragments, %llu bytes\n",
                    o.out.c_str(), static_cast<unsigned long long>(o.records),
                    static_cast<unsigned long long>(mix.deleted_files),
                    static_cast<unsigned long long>(mix.folders_made), layout.fragments.size(),
                    static_cast<unsigned long long>(layout.volume_bytes));
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make_bench_volume: %s\n", e.what());
        return 1;
    }
}

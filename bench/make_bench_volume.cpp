// make_bench_volume OUT [options]
//
// Writes a synthetic NTFS volume for the scanner's benchmarks: a boot sector
// and a $MFT of N records (1,024 bytes, valid update-sequence fixups) in a few
// fragments, with in-use, deleted and never-used records, folders, names,
// $STANDARD_INFORMATION times, and resident or non-resident $DATA. Everything
// outside the boot sector and the $MFT is left as holes (a sparse file) unless
// a fill is asked for, so a volume of a million records costs about 1 GB of
// disk. Next to OUT it writes OUT.layout: one line "offset length" per $MFT
// fragment, for reading exactly the $MFT's bytes in a baseline.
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
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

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

using Bytes = std::vector<std::uint8_t>;

void put16(std::uint8_t* p, std::uint64_t v) {
    for (int i = 0; i < 2; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void put32(std::uint8_t* p, std::uint64_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void put64(std::uint8_t* p, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

struct Run {
    std::uint64_t lcn;
    std::uint64_t clusters;
};

Bytes mapping_pairs(const std::vector<Run>& runs) {
    Bytes out;
    std::int64_t prev = 0;
    auto width_unsigned = [](std::uint64_t v) {
        unsigned n = 1;
        while (n < 8 && (v >> (8 * n)) != 0) ++n;
        return n;
    };
    auto width_signed = [](std::int64_t v) {
        unsigned n = 1;
        while (n < 8) {
            const std::int64_t lo = -(std::int64_t{1} << (8 * n - 1));
            const std::int64_t hi = (std::int64_t{1} << (8 * n - 1)) - 1;
            if (v >= lo && v <= hi) break;
            ++n;
        }
        return n;
    };
    for (const Run& run : runs) {
        const std::int64_t delta = static_cast<std::int64_t>(run.lcn) - prev;
        prev = static_cast<std::int64_t>(run.lcn);
        const unsigned ls = width_unsigned(run.clusters);
        const unsigned os = width_signed(delta);
        out.push_back(static_cast<std::uint8_t>((os << 4) | ls));
        for (unsigned i = 0; i < ls; ++i) out.push_back(static_cast<std::uint8_t>(run.clusters >> (8 * i)));
        for (unsigned i = 0; i < os; ++i)
            out.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(delta) >> (8 * i)));
    }
    out.push_back(0);
    return out;
}

// UTF-8 (ASCII and the BMP only) to UTF-16LE units.
std::vector<std::uint16_t> utf16_of(const std::string& text) {
    std::vector<std::uint16_t> units;
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            units.push_back(c);
            i += 1;
        } else if (c < 0xE0) {
            units.push_back(static_cast<std::uint16_t>(((c & 0x1F) << 6) | (text[i + 1] & 0x3F)));
            i += 2;
        } else {
            units.push_back(static_cast<std::uint16_t>(((c & 0x0F) << 12) |
                                                       ((text[i + 1] & 0x3F) << 6) |
                                                       (text[i + 2] & 0x3F)));
            i += 3;
        }
    }
    return units;
}

// One FILE record, built attribute by attribute, fixups applied last.
class Record {
public:
    Record(std::uint64_t number, bool in_use, bool folder) {
        std::memcpy(b_.data(), "FILE", 4);
        put16(&b_[0x04], 0x30);  // update sequence array
        put16(&b_[0x06], 3);     // the number and two saved words
        put64(&b_[0x08], number * 0x1000 + 1);  // log sequence number
        put16(&b_[0x10], static_cast<std::uint16_t>(1 + number % 7));
        put16(&b_[0x12], 1);
        put16(&b_[0x14], kFirstAttribute);
        put16(&b_[0x16], (in_use ? 1u : 0u) | (folder ? 2u : 0u));
        put32(&b_[0x1C], kRecordSize);
        put32(&b_[0x2C], static_cast<std::uint32_t>(number));
        usn_ = static_cast<std::uint16_t>(1 + number % 0xFFF0);
    }

    void standard_information(std::uint64_t time) {
        std::uint8_t* a = attribute(0x10, 0x18 + 48);
        put32(a + 0x10, 48);
        put16(a + 0x14, 0x18);
        for (int i = 0; i < 4; ++i) put64(a + 0x18 + 8 * i, time);
    }

    void file_name(std::uint64_t parent, const std::string& name, std::uint64_t time,
                   std::uint64_t size) {
        const auto units = utf16_of(name);
        const std::uint64_t value = 0x42 + 2 * units.size();
        std::uint8_t* a = attribute(0x30, 0x18 + value);
        put32(a + 0x10, static_cast<std::uint32_t>(value));
        put16(a + 0x14, 0x18);
        std::uint8_t* v = a + 0x18;
        put64(v + 0x00, parent | (std::uint64_t{1} << 48));
        for (int i = 0; i < 4; ++i) put64(v + 0x08 + 8 * i, time);
        put64(v + 0x28, size);
        put64(v + 0x30, size);
        v[0x40] = static_cast<std::uint8_t>(units.size());
        v[0x41] = 1;  // Win32 namespace
        for (std::size_t i = 0; i < units.size(); ++i) put16(v + 0x42 + 2 * i, units[i]);
    }

    void resident_data(const Bytes& content) {
        std::uint8_t* a = attribute(0x80, 0x18 + content.size());
        put32(a + 0x10, static_cast<std::uint32_t>(content.size()));
        put16(a + 0x14, 0x18);
        std::memcpy(a + 0x18, content.data(), content.size());
    }

    void nonresident_data(const std::vector<Run>& runs, std::uint64_t size) {
        const Bytes pairs = mapping_pairs(runs);
        std::uint8_t* a = attribute(0x80, 0x40 + pairs.size());
        a[0x08] = 1;
        std::uint64_t clusters = 0;
        for (const Run& run : runs) clusters += run.clusters;
        put64(a + 0x18, clusters - 1);
        put16(a + 0x20, 0x40);
        put64(a + 0x28, clusters * kClusterSize);
        put64(a + 0x30, size);
        put64(a + 0x38, size);
        std::memcpy(a + 0x40, pairs.data(), pairs.size());
    }

    // Ends the attribute list and protects both 512-byte strides.
    const std::array<std::uint8_t, kRecordSize>& finish() {
        put32(&b_[used_], 0xFFFFFFFF);
        used_ += 8;
        put32(&b_[0x18], static_cast<std::uint32_t>(used_));
        put16(&b_[0x28], next_id_);
        put16(&b_[0x30], usn_);
        for (int i = 0; i < 2; ++i) {
            const std::size_t end = 512 * static_cast<std::size_t>(i) + 510;
            b_[0x32 + 2 * i] = b_[end];
            b_[0x33 + 2 * i] = b_[end + 1];
            put16(&b_[end], usn_);
        }
        return b_;
    }

    std::uint64_t room() const { return kRecordSize - 8 - used_; }

private:
    static constexpr std::uint64_t kFirstAttribute = 0x38;

    std::uint8_t* attribute(std::uint32_t type, std::uint64_t length) {
        length = (length + 7) & ~std::uint64_t{7};
        if (used_ + length + 8 > kRecordSize) throw std::runtime_error("record overflow");
        std::uint8_t* a = &b_[used_];
        put32(a, type);
        put32(a + 4, static_cast<std::uint32_t>(length));
        put16(a + 0x0E, next_id_++);
        used_ += length;
        return a;
    }

    std::array<std::uint8_t, kRecordSize> b_{};
    std::uint64_t used_ = kFirstAttribute;
    std::uint16_t next_id_ = 0;
    std::uint16_t usn_ = 1;
};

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
    Bytes b(512);
    b[0] = 0xEB;
    b[1] = 0x52;
    b[2] = 0x90;
    std::memcpy(&b[3], "NTFS    ", 8);
    put16(&b[0x0B], kSectorSize);
    b[0x0D] = kClusterSize / kSectorSize;
    b[0x15] = 0xF8;
    put64(&b[0x28], layout.volume_bytes / kSectorSize - 1);
    put64(&b[0x30], kMftLcn);
    put64(&b[0x38], kMftLcn + 2);
    b[0x40] = 0xF6;  // 1,024-byte records
    b[0x44] = 0x01;
    put64(&b[0x48], 0x5EED'BEEF'0000'0001);
    b[510] = 0x55;
    b[511] = 0xAA;
    return b;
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
bool make_record(std::uint64_t n, Mix& mix, Rng& rng, std::array<std::uint8_t, kRecordSize>& out) {
    const std::uint64_t time = 130'645'440'000'000'000 + rng.below(315'360'000'000'000);  // 2015..2025
    if (n < kFirstUserRecord) {
        if (kSystemNames[n][0] == '\0') return false;
        Record r(n, true, n == kRootRecord);
        r.standard_information(time);
        r.file_name(kRootRecord, kSystemNames[n], time, 0);
        if (n == 0) {
            std::vector<Run> runs;
            for (const Fragment& f : mix.layout.fragments) runs.push_back({f.lcn, f.clusters});
            r.nonresident_data(runs, mix.options.records * kRecordSize);
        }
        out = r.finish();
        return true;
    }
    const double pick = rng.unit();
    if (pick < 0.02) return false;  // never used
    const double folder_share = mix.options.folder_share;
    const bool folder = pick < 0.02 + folder_share;
    const bool deleted_file =
        !folder && rng.unit() < mix.options.deleted_share / std::max(1e-9, 0.98 - folder_share);
    const bool in_use = folder ? rng.unit() < 0.9 : !deleted_file;
    const std::uint32_t parent = mix.folders[rng.below(mix.folders.size())];

    Record r(n, in_use, folder);
    r.standard_information(time);
    if (folder) {
        r.file_name(parent, "dir_" + std::to_string(n), time, 0);
        mix.folders.push_back(static_cast<std::uint32_t>(n));
        ++mix.folders_made;
        out = r.finish();
        return true;
    }
    const bool chinese = rng.below(10) == 0;
    const std::string name = (chinese ? "报告_" : "file_") + std::to_string(n) + "." +
                             kExtensions[rng.below(std::size(kExtensions))];
    const bool resident = rng.below(2) == 0;
    if (resident) {
        Bytes content(1 + rng.below(600));
        for (auto& c : content) c = static_cast<std::uint8_t>('a' + rng.below(26));
        r.file_name(parent, name, time, content.size());
        r.resident_data(content);
    } else {
        std::vector<Run> runs(1 + rng.below(4));
        std::uint64_t clusters = 0;
        for (Run& run : runs) {
            run.clusters = 1 + rng.below(64);
            run.lcn = rng.below(mix.layout.total_clusters - run.clusters);
            clusters += run.clusters;
        }
        const std::uint64_t size = clusters * kClusterSize - rng.below(kClusterSize);
        r.file_name(parent, name, time, size);
        r.nonresident_data(runs, size);
    }
    if (deleted_file) ++mix.deleted_files;
    out = r.finish();
    return true;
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
                for (std::size_t i = 0; i + 8 <= n; i += 8) put64(&chunk_[i], rng_.next());
                for (std::size_t i = n - n % 8; i < n; ++i) chunk_[i] = static_cast<std::uint8_t>(rng_.next());
            } else {
                std::fill_n(chunk_.begin(), n, 0);
            }
            write(chunk_.data(), n);
        }
    }

    void write(const std::uint8_t* data, std::size_t n) {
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
        std::vector<std::uint8_t> piece;
        std::array<std::uint8_t, kRecordSize> record{};
        for (const Fragment& f : layout.fragments) {
            writer.fill_to(f.lcn * kClusterSize);
            const std::uint64_t count = f.clusters * kRecordsPerCluster;
            piece.assign(count * kRecordSize, 0);
            for (std::uint64_t k = 0; k < count; ++k) {
                const std::uint64_t n = f.first_record + k;
                if (n < o.records && make_record(n, mix, rng, record))
                    std::memcpy(&piece[k * kRecordSize], record.data(), kRecordSize);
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

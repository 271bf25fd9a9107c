// Starting inputs for the harnesses. The small ones are made here with the test
// image builder, so nothing large is kept in the repository; the real NTFS test
// image, when it has been made, adds its boot sector, every $MFT record, their
// run lists and its scanned rows as JSON.
#include <fstream>

#include <nlohmann/json.hpp>

#include "fuzz/harness.h"
#include "ntfs/ntfs.h"
#include "scan/json.h"
#include "support/image_builder.h"
#include "text/json_writer.h"

namespace kestrilo::fuzz {
namespace {

using ntfs::DataRun;
using testing::Bytes;
using testing::bytes_of;
using testing::RecordBuilder;

constexpr std::uint64_t kFileTime = 133'550'000'000'000'000;  // March 2024

Seed seed(std::string name, Bytes bytes) { return {std::move(name), std::move(bytes)}; }

// Prefixes the record with one byte holding choice, cut to its low 8 bits; seeds_for passes 0 for
// builder-default and sample records and 3 for the 4096-byte record.
Bytes with_record_size(std::size_t choice, const Bytes& record) {
    Bytes input{static_cast<std::byte>(choice)};
    input.insert(input.end(), record.begin(), record.end());
    return input;
}

// Three boot sectors: the builder's defaults; 512-byte sectors, one per cluster, 96 sectors (49152
// bytes) with mft_lcn 4; and 4096-byte sectors, 128 per cluster (524288-byte clusters), 2^30
// sectors (4 TiB), mft_lcn 786432 and clusters_per_record 2.
std::vector<Seed> builder_boot_sectors() {
    std::vector<Seed> seeds;
    seeds.push_back(seed("builder-4k-clusters", testing::make_boot_sector({})));
    testing::BootSectorFields small{.bytes_per_sector = 512, .sectors_per_cluster = 1,
                            .total_sectors = 96, .mft_lcn = 4};
    seeds.push_back(seed("builder-512-clusters", testing::make_boot_sector(small)));
    testing::BootSectorFields big{.bytes_per_sector = 4096, .sectors_per_cluster = 128,
                          .total_sectors = 1u << 30, .mft_lcn = 786432,
                          .clusters_per_record = 2};
    seeds.push_back(seed("builder-records-in-clusters", testing::make_boot_sector(big)));
    return seeds;
}

// A small deleted-file record of each kind the scan meets.
std::vector<std::pair<std::string, Bytes>> builder_records() {
    const Bytes text = bytes_of("meeting at nine\n");
    // 16 clusters at 1024, an 8-cluster sparse run, then 4 clusters at 1023; mapping pairs store
    // each LCN as a delta from the last real one, so the third run encodes a step of -1 across the
    // hole.
    const DataRun runs[] = {{1024, 16}, {std::nullopt, 8}, {1023, 4}};
    std::vector<std::pair<std::string, Bytes>> records;
    records.emplace_back("deleted-resident", RecordBuilder()
                                                 .in_use(false)
                                                 .standard_information(kFileTime)
                                                 .file_name(5, "notes.txt", kFileTime)
                                                 .resident_data(text)
                                                 .build());
    // Two file names, an ASCII short form and a non-ASCII long one, and a named resident stream
    // besides the unnamed non-resident data.
    records.emplace_back("deleted-runs", RecordBuilder()
                                             .in_use(false)
                                             .standard_information(kFileTime)
                                             .file_name(5, "PROGRA~1.DAT")
                                             .file_name(5, "数据文件.dat")
                                             .nonresident_data(runs, 110'000)
                                             .resident_data(text, "Zone.Identifier")
                                             .build());
    records.emplace_back("folder-with-list", RecordBuilder()
                                                 .directory(true)
                                                 .attribute_list()
                                                 .file_name(5, "Documents")
                                                 .build());
    // In the NTFS file-reference layout this base_ref's low 48 bits name record 16 and its top 16
    // bits hold sequence 1.
    records.emplace_back("extension", RecordBuilder()
                                          .in_use(false)
                                          .base_ref(0x0001'0000'0000'0010)
                                          .nonresident_data(runs, 4096)
                                          .build());
    return records;
}

// large-and-far puts in the widest values, an LCN of 2^47-1 and a length of 2^64-1, then a run at
// cluster 1, a huge negative delta; many-small steps up and down (10, 12, 9), has a hole, then 200
// and back to 100.
std::vector<std::pair<std::string, std::vector<DataRun>>> builder_run_lists() {
    return {
        {"three-runs", {{1024, 16}, {std::nullopt, 8}, {1023, 4}}},
        {"large-and-far", {{0x7FFF'FFFF'FFFF, 0xFFFF'FFFF'FFFF'FFFF}, {1, 1}}},
        {"many-small", {{10, 1}, {12, 1}, {9, 2}, {std::nullopt, 1}, {200, 3}, {100, 1}}},
    };
}

// A volume of 512-byte clusters with a $MFT of 18 records in two runs: a live
// root, a deleted folder and deleted files that are resident, fragmented,
// sparse, empty or an extension record, one live file, and a picture in free
// space for the carving.
Bytes tiny_volume(bool record0_sound) {
    testing::BootSectorFields boot{.bytes_per_sector = 512, .sectors_per_cluster = 1, .mft_lcn = 4};
    testing::ImageBuilder image(boot);
    // $MFT in two fragments, clusters 4 to 9 and 30 to 59, 36 clusters or 18432 bytes in all; the
    // photo's clusters begin right after the second.
    image.mft_runs({{4, 6}, {30, 30}});
    // The second seed overwrites record 0 with one whose signature is BAAD, so the $MFT's own
    // record reads as unsound.
    if (!record0_sound) image.record0(RecordBuilder().signature("BAAD").build());

    // A 1502-byte JPEG: its leading bytes, filler 0x5A up to 1500 bytes, then two trailing bytes.
    Bytes jpeg = bytes_of({0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0});
    jpeg.resize(1500, std::byte{0x5A});
    jpeg.push_back(std::byte{0xFF});
    jpeg.push_back(std::byte{0xD9});
    // A 708-byte PNG: its 8 leading bytes, filler to 700 bytes, then the 8 bytes of png_end.
    Bytes png = bytes_of({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A});
    png.resize(700, std::byte{0x33});
    const Bytes png_end = bytes_of({'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82});
    png.insert(png.end(), png_end.begin(), png_end.end());

    // Offsets below are whole clusters; with this boot sector that is 512 bytes times one sector.
    const std::uint64_t cluster = image.cluster_size();
    // Split as the photo runs say: the first 1024 bytes fill clusters 60-61, the last 478 start at
    // cluster 70, leaving a gap.
    image.bytes_at(60 * cluster, std::span(jpeg).first(1024));
    image.bytes_at(70 * cluster, std::span(jpeg).subspan(1024));
    image.bytes_at(64 * cluster, bytes_of("sparse file tail\n"));
    // The PNG at clusters 80-81 belongs to no record, so only carving can find it; the image ends
    // at cluster 84, 43008 bytes.
    image.bytes_at(80 * cluster, png);
    image.size(84 * cluster);

    const DataRun photo[] = {{60, 2}, {70, 1}};
    // sparse.bin is a 4-cluster hole (2048 bytes) then clusters 64-65; with size 3000, its last
    // 952 bytes come from cluster 64 onward.
    const DataRun sparse[] = {{std::nullopt, 4}, {64, 2}};
    image.record(5, RecordBuilder().directory(true).file_name(5, ".").build());
    // The deleted folder old at record 11 is the parent of records 12 and 13, so those files sit
    // under a deleted directory.
    image.record(11, RecordBuilder().in_use(false).directory(true).file_name(5, "old").build());
    image.record(12, RecordBuilder()
                         .in_use(false)
                         .standard_information(kFileTime)
                         .file_name(11, "notes.txt", kFileTime)
                         .resident_data(bytes_of("meeting at nine\n"))
                         .build());
    image.record(13, RecordBuilder()
                         .in_use(false)
                         .file_name(11, "photo.jpg")
                         .nonresident_data(photo, jpeg.size())
                         .build());
    image.record(14, RecordBuilder()
                         .in_use(false)
                         .file_name(5, "sparse.bin")
                         .nonresident_data(sparse, 3000)
                         .build());
    image.record(15, RecordBuilder().in_use(false).file_name(5, "empty.txt")
                         .resident_data({}).build());
    image.record(16, RecordBuilder().file_name(5, "live.txt")
                         .resident_data(bytes_of("live")).build());
    // Record 17 is deleted, names record 16 as its base and reuses the photo runs with 100, so its
    // clusters overlap record 13's.
    image.record(17, RecordBuilder()
                         .in_use(false)
                         .base_ref(16)
                         .file_name(5, "live.txt")
                         .nonresident_data(photo, 100)
                         .build());
    return image.build();
}

// What the real image adds.
struct SampleParts {
    Bytes boot_sector;
    std::vector<Bytes> records;
    std::vector<std::vector<DataRun>> run_lists;
    std::vector<std::string> rows;  // compact JSON, one row each
};

SampleParts sample_parts(const std::filesystem::path& image) {
    SampleParts parts;
    auto opened = ntfs::open_ntfs_volume(image.string(), ntfs::LayoutNeed::WithMftLayout);
    if (!opened) return parts;
    parts.boot_sector.resize(512);
    // A short read leaves boot_sector empty, which seeds_for takes as no sample boot sector.
    if (!ntfs::read_exact_at(opened->volume, 0, parts.boot_sector)) parts.boot_sector.clear();

    // Records are located through the $MFT's fragments: End stops the walk, while any other
    // non-offset kind or a failed read skips one record.
    const std::uint32_t rs = opened->boot.mft_record_size;
    for (std::uint64_t n = 0; n < opened->layout.record_count; ++n) {
        const auto at = ntfs::locate_mft_record(opened->layout.fragments, n, rs);
        if (at.kind == ntfs::RecordLocation::Kind::End) break;
        if (at.kind != ntfs::RecordLocation::Kind::Offset) continue;
        Bytes record(rs);
        if (!ntfs::read_exact_at(opened->volume, at.volume_offset, record)) continue;
        // Parsing works on a copy; the bytes as read are what become the seed.
        Bytes parsed = record;
        auto file = ntfs::parse_file_record(parsed, n, rs);
        if (!file) continue;  // records never written hold only zeros
        parts.records.push_back(std::move(record));
        if (!file->runs.empty()) parts.run_lists.push_back(file->runs);
    }

    // A deep scan with no progress sink; each row is written alone by the result writer and its
    // files[0] kept as one compact line.
    auto result = scan_image(image.string(), true, {});
    if (!result) return parts;
    for (const auto& row : result->files) {
        scan::ScanResult one;
        one.files.push_back(row);
        const auto reply =
            nlohmann::json::parse(scan::serialize_scan_result(one, text::JsonStyle::Compact));
        parts.rows.push_back(reply["files"][0].dump());
    }
    return parts;
}

}  // namespace

std::vector<Seed> seeds_for(std::string_view harness,
                            const std::optional<std::filesystem::path>& sample_image) {
    std::vector<Seed> seeds;
    SampleParts sample;
    // The sample is opened only for harnesses that use it; whole_image's seeds come from
    // tiny_volume alone, and an unknown harness name gets no seeds.
    if (sample_image && harness != "whole_image") sample = sample_parts(*sample_image);

    if (harness == "boot_sector") {
        seeds = builder_boot_sectors();
        if (!sample.boot_sector.empty()) seeds.push_back(seed("sample", sample.boot_sector));
    } else if (harness == "file_record") {
        for (const auto& [name, record] : builder_records())
            seeds.push_back(seed("builder-" + name, with_record_size(0, record)));
        seeds.push_back(seed("builder-4096", with_record_size(3, RecordBuilder(4096)
                                                                     .in_use(false)
                                                                     .file_name(5, "big.txt")
                                                                     .build())));
        for (std::size_t i = 0; i < sample.records.size(); ++i)
            seeds.push_back(seed("sample-" + std::to_string(i), with_record_size(0, sample.records[i])));
    } else if (harness == "mapping_pairs") {
        for (const auto& [name, runs] : builder_run_lists())
            seeds.push_back(seed("builder-" + name, testing::encode_mapping_pairs(runs)));
        for (std::size_t i = 0; i < sample.run_lists.size(); ++i)
            seeds.push_back(seed("sample-" + std::to_string(i),
                                 testing::encode_mapping_pairs(sample.run_lists[i])));
    } else if (harness == "scan_records_json") {
        // Every filter field set: extensions in mixed case, with and without dots, split by comma
        // and semicolon, plus an extra _i key.
        seeds.push_back(seed("filter", bytes_of(R"({"name":"Re","ext":"jpg, .PNG;txt","min_size":1,)"
                                                R"("max_size":100000,"parent":"doc","recoverable_only":true,)"
                                                R"("method":"mft","sort":"name","limit":5,"_i":3})")));
        // A carved row at the limits: size 2^64-1, a null modified time, a run with lcn null and
        // resident bytes as numbers.
        seeds.push_back(seed("row", bytes_of(
            R"x({"id":"carve-8192-JPG","volume":"/dev/sdb1","name":"f.jpg","parent":"(carved)",)x"
            R"x("size":18446744073709551615,"modified":null,"deleted":true,"method":"carve",)x"
            R"x("signature":"JPG","runs":[{"lcn":2,"clusters":3},{"lcn":null,"clusters":1}],)x"
            R"x("resident":[0,255,7],"head_offset":512,"selected":false,"_i":0})x")));
        seeds.push_back(seed("runs", bytes_of(R"([{"lcn":1,"clusters":2},{"clusters":5}])")));
        // recover_files' arguments, a key given twice and an unknown one.
        seeds.push_back(seed("recover-arguments", bytes_of(
            R"x({"path":"/dev/sdb1","files":[{"id":"mft-7","volume":"v","name":"a","parent":"p",)x"
            R"x("size":1,"deleted":true,"method":"mft","runs":[],"selected":true,"_i":0,"size":2}],)x"
            R"x("files":[],"target":"/t","x":{"files":null}})x")));
        for (std::size_t i = 0; i < sample.rows.size(); ++i)
            seeds.push_back(seed("sample-" + std::to_string(i), bytes_of(sample.rows[i])));
    } else if (harness == "whole_image") {
        seeds.push_back(seed("tiny-volume", tiny_volume(true)));
        seeds.push_back(seed("tiny-volume-record0-bad", tiny_volume(false)));
    }
    return seeds;
}

}  // namespace kestrilo::fuzz

// Copies of the real ntfs-3g image, each damaged in one way, through every
// mode of the program: --diagnose, the quick and the deep --dump-image, and a
// recovery of every row the two scans give (and of the intact image's rows,
// as a page that scanned before the disk went bad would send them) through
// the command layer. Each runs in a child process with a time limit, so a
// crash, a hang or a memory blow-up is caught and measured, and the
// recoveries go into a small tmpfs of the test's own, so one that would fill
// a disk shows. Whatever the damage, every run ends with status 0 and valid
// JSON, or with status 1 and the message the rules give; the damaged copy is
// never changed; the files that the damage did not touch come back whole.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "damaged/damage.h"
#include "support/small_tmpfs.h"
#include "scan/internal/scan_task.h"
#include "scan/json.h"
#include "scan/scan.h"
#include "support/image_builder.h"
#include "support/run_program.h"
#include "text/json_writer.h"

namespace kestrilo::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ntfs::DataRun;

const fs::path kImageDir = KESTRILO_TEST_IMAGE_DIR;

// A run that takes longer than this has hung: the slowest, under the
// sanitizers on a loaded machine, takes a few seconds.
constexpr std::chrono::seconds kRunTimeout{120};
constexpr std::uint64_t kPeakMemoryMaxKib = 512 * 1024;
constexpr std::uint64_t kTmpfsBytes = 64ull << 20;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers reserve terabytes of address space for their shadow memory.
constexpr std::uint64_t kAddressSpaceMax = 0;
#else
// A runaway allocation ends the child here instead of taking the machine's memory.
constexpr std::uint64_t kAddressSpaceMax = 8ull << 30;
#endif

constexpr std::uint64_t kNear2To64 = ~std::uint64_t{0};
constexpr std::uint64_t kPetabyteClusters = std::uint64_t{1} << 40;  // 4 PiB of 4 KiB clusters

bool named(const json& file, std::initializer_list<std::string_view> names) {
    for (std::string_view name : names)
        if (file["name"] == name) return true;
    return false;
}

// ---------------------------------------------------------------------------
// The damage

// A deleted file's record built anew with other runs and size.
void give_runs(Bytes& image, const ImageLayout& layout, std::string_view name,
               std::vector<DataRun> runs, std::uint64_t size) {
    replace_record(image, layout, layout.record_of(name),
                   RecordBuilder(layout.record_size)
                       .in_use(false)
                       .file_name(5, name)
                       .nonresident_data(runs, size)
                       .build());
}

std::vector<DataRun> runs_of(const json& file) {
    std::vector<DataRun> runs;
    for (const json& run : file["runs"])
        runs.push_back({run["lcn"].get<std::uint64_t>(), run["clusters"].get<std::uint64_t>()});
    return runs;
}

// The three size fields of a non-resident $DATA (allocated, data, initialized).
void set_data_sizes(Bytes& image, const ImageLayout& layout, std::uint64_t record,
                    std::uint64_t size) {
    edit_record(image, layout, record, [size](std::span<std::byte> r) {
        Bytes copy(r.begin(), r.end());
        const std::size_t data = find_attribute(copy, 0x80);
        for (std::size_t field : {0x28, 0x30, 0x38}) put_u64(copy, data + field, size);
        std::copy(copy.begin(), copy.end(), r.begin());
    });
}

void damage_mft_middle_random(Bytes& image, const ImageLayout& layout) {
    const std::uint64_t from = layout.record_offset(56);
    fill_random(std::span<std::byte>(image).subspan(from, layout.record_offset(91) - from), 56);
}

// Records that keep their header and fixups and hold random attributes: every
// record passes the fixup and signature checks, and the attribute walk meets
// lengths, offsets and mapping pairs of every kind.
void damage_mft_middle_file_shaped(Bytes& image, const ImageLayout& layout) {
    for (std::uint64_t n = 56; n <= 90; ++n) {
        edit_record(image, layout, n, [n](std::span<std::byte> r) {
            const std::size_t first = std::to_integer<std::size_t>(r[0x14]);
            fill_random(r.subspan(first), static_cast<std::uint32_t>(n));
        });
    }
}

void damage_record0_without_runs(Bytes& image, const ImageLayout& layout) {
    edit_record(image, layout, 0, [](std::span<std::byte> r) {
        Bytes copy(r.begin(), r.end());
        const std::size_t data = find_attribute(copy, 0x80);
        put_u16(copy, data + 0x20, 0);  // no mapping pairs
        for (std::size_t field : {0x28, 0x30, 0x38}) put_u64(copy, data + field, kNear2To64);
        std::copy(copy.begin(), copy.end(), r.begin());
    });
}

void damage_runs_past_the_end(Bytes& image, const ImageLayout& layout) {
    const std::uint64_t clusters = image.size() / layout.cluster_size;
    give_runs(image, layout, "dataset.csv", {{clusters + 10, 65}}, 262'267);
    give_runs(image, layout, "draft-2.log", {{clusters - 6, 76}}, 307'255);  // across the end
    give_runs(image, layout, "行程表.dat", {{std::uint64_t{1} << 62, 51}}, 204'807);  // offset past 2^64
    give_runs(image, layout, "年度报告.txt", {{0, kPetabyteClusters}}, kPetabyteClusters * 4096);
}

void damage_sizes_near_2_to_64(Bytes& image, const ImageLayout& layout) {
    set_data_sizes(image, layout, layout.record_of("dataset.csv"), kNear2To64);
    set_data_sizes(image, layout, layout.record_of("draft-2.log"), kNear2To64 - 4095);
    // The carved BMP's header claims 4 GiB, the most its field holds.
    for (const json& target : layout.manifest["carve_targets"])
        if (target["type"] == "BMP") put_u32(image, target["offset"].get<std::size_t>() + 2, 0xFFFF'FFFF);
}

void damage_attribute_lists_that_loop(Bytes& image, const ImageLayout& layout) {
    const std::uint64_t self[] = {0, std::uint64_t{1} << 48, 0};
    replace_record(image, layout, 0,
                   RecordBuilder(layout.record_size)
                       .file_name(5, "$MFT")
                       .raw_attribute(0x20, attribute_list_body(self))
                       .nonresident_data(layout.mft_runs, layout.mft_data_size)
                       .build());
    const json& a = layout.deleted_file("dataset.csv");
    const json& b = layout.deleted_file("draft-2.log");
    for (const auto& [file, other] : {std::pair{&a, &b}, std::pair{&b, &a}}) {
        const std::uint64_t refs[] = {(*other)["record"].get<std::uint64_t>(),
                                      (*file)["record"].get<std::uint64_t>()};
        replace_record(image, layout, (*file)["record"].get<std::uint64_t>(),
                       RecordBuilder(layout.record_size)
                           .in_use(false)
                           .file_name(5, (*file)["name"].get<std::string>())
                           .raw_attribute(0x20, attribute_list_body(refs))
                           .nonresident_data(runs_of(*file), (*file)["size"].get<std::uint64_t>())
                           .build());
    }
}

void damage_sparse_petabytes(Bytes& image, const ImageLayout& layout) {
    const std::uint64_t petabytes = kPetabyteClusters * layout.cluster_size;
    give_runs(image, layout, "dataset.csv", {{std::nullopt, kPetabyteClusters}}, petabytes);
    std::vector<DataRun> data_then_hole = runs_of(layout.deleted_file("draft-2.log"));
    data_then_hole.push_back({std::nullopt, kPetabyteClusters});
    give_runs(image, layout, "draft-2.log", data_then_hole, 76 * layout.cluster_size + petabytes);
    std::vector<DataRun> hole_then_data{{std::nullopt, kPetabyteClusters}};
    for (const DataRun& run : runs_of(layout.deleted_file("行程表.dat"))) hole_then_data.push_back(run);
    give_runs(image, layout, "行程表.dat", hole_then_data, petabytes + 204'807);
}

// Record 0's one run claims 4 TiB of $MFT on a 16 MiB volume.
void damage_record0_claims_terabytes(Bytes& image, const ImageLayout& layout) {
    const std::vector<DataRun> runs{{layout.mft_runs.front().lcn, std::uint64_t{1} << 30}};
    replace_record(image, layout, 0,
                   RecordBuilder(layout.record_size)
                       .file_name(5, "$MFT")
                       .nonresident_data(runs, (std::uint64_t{1} << 30) * layout.cluster_size)
                       .build());
}

// Six deleted files each claim the whole volume: 96 MiB for a 64 MiB disk.
void damage_rows_overfill_the_target(Bytes& image, const ImageLayout& layout) {
    const std::uint64_t clusters = image.size() / layout.cluster_size;
    for (std::string_view name :
         {"dataset.csv", "draft-2.log", "行程表.dat", "年度报告.txt", "fragmented.bin", "photo.jpg"})
        give_runs(image, layout, name, {{0, clusters}}, clusters * layout.cluster_size);
}

constexpr std::uint64_t kDataCut = 11'200'000;  // inside photo.jpg, not on a sector boundary

// ---------------------------------------------------------------------------
// The table

// Where a damage stops the program, by the rules: a boot sector that cannot
// be read or does not parse ends every mode, the recovery's too (it reads the
// geometry anew); a record 0 that cannot be read ends --diagnose and the
// scans only. Every other damage is lived with.
enum class Stops { Nowhere, BootSectorUnreadable, BootSectorInvalid, Record0Unreadable };

struct DamageCase {
    const char* name;
    void (*damage)(Bytes& image, const ImageLayout& layout);
    Stops stops = Stops::Nowhere;
    std::string_view message{};  // the failure's text, as --diagnose prints it
    // The deleted files (of the manifest) that must come back byte for byte
    // from the damaged copy's rows; none claimed when empty.
    bool (*comes_back)(const json& file, const ImageLayout& layout) = nullptr;
    // The rows ask for more than the recovery's disk holds: some must be
    // refused before they are started.
    bool overfills_target = false;
    // Records in use that begin in the $MFT's last piece and run past its
    // end: --diagnose reads each as one span from where it begins, the scan's
    // batches hold whole records only.
    std::uint64_t read_by_diagnose_alone = 0;
};

constexpr std::string_view kEndOfData = "failed to fill whole buffer";

bool every_file(const json&, const ImageLayout&) { return true; }

bool outside_records_56_to_90(const json& file, const ImageLayout&) {
    return file["record"] < 56 || file["record"] > 90;
}

const DamageCase kCases[] = {
    // The boot sector's fields: zeroed, absurd, or allowed but wrong.
    {.name = "BytesPerSectorZero",
     .damage = [](Bytes& i, const ImageLayout&) { set_bytes_per_sector(i, 0); },
     .stops = Stops::BootSectorInvalid,
     .message = "invalid boot geometry bps=0 spc=8"},
    {.name = "BytesPerSectorAbsurd",
     .damage = [](Bytes& i, const ImageLayout&) { set_bytes_per_sector(i, 0xFFFF); },
     .stops = Stops::BootSectorInvalid,
     .message = "invalid boot geometry bps=65535 spc=8"},
    {.name = "BytesPerSectorEightTimesTooBig",
     .damage = [](Bytes& i, const ImageLayout&) { set_bytes_per_sector(i, 4096); }},
    {.name = "SectorsPerClusterZero",
     .damage = [](Bytes& i, const ImageLayout&) { set_sectors_per_cluster(i, 0); },
     .stops = Stops::BootSectorInvalid,
     .message = "invalid boot geometry bps=512 spc=0"},
    {.name = "SectorsPerClusterAbsurd",
     .damage = [](Bytes& i, const ImageLayout&) { set_sectors_per_cluster(i, 0xFF); },
     .stops = Stops::BootSectorInvalid,
     .message = "invalid boot geometry bps=512 spc=255"},
    {.name = "SectorsPerClusterLargest",
     .damage = [](Bytes& i, const ImageLayout&) { set_sectors_per_cluster(i, 128); }},
    {.name = "MftClusterZero",  // record 0 is the boot sector: the walk goes in a line from 0
     .damage = [](Bytes& i, const ImageLayout&) { set_mft_cluster(i, 0); }},
    {.name = "MftClusterPastTheEnd",
     .damage = [](Bytes& i, const ImageLayout&) { set_mft_cluster(i, 1u << 20); },
     .stops = Stops::Record0Unreadable,
     .message = kEndOfData},
    {.name = "MftClusterNear2To64",  // its offset wraps to 4 KiB below 2^64
     .damage = [](Bytes& i, const ImageLayout&) { set_mft_cluster(i, kNear2To64); },
     .stops = Stops::Record0Unreadable,
     .message = "Invalid argument (os error 22)"},
    {.name = "RecordSizeZero",
     .damage = [](Bytes& i, const ImageLayout&) { set_record_size_byte(i, 0); },
     .stops = Stops::BootSectorInvalid,
     .message = "invalid MFT record size 1"},
    {.name = "RecordSizeAbsurd",
     .damage = [](Bytes& i, const ImageLayout&) { set_record_size_byte(i, 0x7F); },
     .stops = Stops::BootSectorInvalid,
     .message = "invalid MFT record size 520192"},
    {.name = "RecordSizeLargest",  // 64 KiB records on a volume of 1 KiB ones
     .damage = [](Bytes& i, const ImageLayout&) { set_record_size_byte(i, 0xF0); },
     // The $MFT's 124 KiB hold record 0 and the first 60 KiB of record 1,
     // which begins with the 1 KiB record of a folder in use.
     .read_by_diagnose_alone = 1},
    {.name = "TotalSectorsZero",
     .damage = [](Bytes& i, const ImageLayout&) { set_total_sectors(i, 0); },
     .comes_back = every_file},
    {.name = "TotalSectorsNear2To64",
     .damage = [](Bytes& i, const ImageLayout&) { set_total_sectors(i, kNear2To64); },
     .comes_back = every_file},

    // The $MFT: record 0 unusable (the walk goes in a line from its first
    // cluster), its middle overwritten.
    {.name = "Record0FixupBroken",
     .damage = [](Bytes& i, const ImageLayout& l) { i[l.record_offset(0) + 1022] ^= std::byte{0x5A}; },
     .comes_back = every_file},
    {.name = "Record0RunsClaimTerabytes",
     .damage = damage_record0_claims_terabytes,
     .comes_back = every_file},
    {.name = "Record0SizeNear2To64WithoutRuns",
     .damage = damage_record0_without_runs,
     .comes_back = every_file},
    {.name = "MftMiddleRandomBytes",
     .damage = damage_mft_middle_random,
     .comes_back = outside_records_56_to_90},
    {.name = "MftMiddleFileShapedGarbage",
     .damage = damage_mft_middle_file_shaped,
     .comes_back = outside_records_56_to_90},

    // The image cut short.
    {.name = "CutInsideTheBootSector",
     .damage = [](Bytes& i, const ImageLayout&) { i.resize(100); },
     .stops = Stops::BootSectorUnreadable,
     .message = kEndOfData},
    {.name = "CutInsideRecord0",
     .damage = [](Bytes& i, const ImageLayout& l) { i.resize(l.record_offset(0) + 512); },
     .stops = Stops::Record0Unreadable,
     .message = kEndOfData},
    {.name = "CutInTheMiddleOfTheMft",
     .damage = [](Bytes& i, const ImageLayout& l) { i.resize(l.record_offset(70) + 300); },
     .comes_back = [](const json& f, const ImageLayout&) {
         return f["record"] < 70 && f["resident"] == true;
     }},
    {.name = "CutInTheMiddleOfTheData",
     .damage = [](Bytes& i, const ImageLayout&) { i.resize(kDataCut); },
     .comes_back = [](const json& f, const ImageLayout& l) {
         for (const json& run : f["runs"])
             if ((run["lcn"].get<std::uint64_t>() + run["clusters"].get<std::uint64_t>()) *
                     l.cluster_size > kDataCut)
                 return false;
         return true;
     }},

    // Records that claim what the volume does not hold.
    {.name = "RunsPastTheEnd",
     .damage = damage_runs_past_the_end,
     .comes_back = [](const json& f, const ImageLayout&) {
         return !named(f, {"dataset.csv", "draft-2.log", "行程表.dat", "年度报告.txt"});
     }},
    {.name = "SizesNear2To64",
     .damage = damage_sizes_near_2_to_64,
     .comes_back = [](const json& f, const ImageLayout&) {
         return !named(f, {"dataset.csv", "draft-2.log", "scan.bmp"});
     }},
    {.name = "RowsThatOverfillTheTarget",
     .damage = damage_rows_overfill_the_target,
     .overfills_target = true},
    {.name = "AttributeListsThatLoop",
     .damage = damage_attribute_lists_that_loop,
     .comes_back = every_file},
    {.name = "SparseRunsClaimingPetabytes",
     .damage = damage_sparse_petabytes,
     .comes_back = [](const json& f, const ImageLayout&) {
         return !named(f, {"dataset.csv", "draft-2.log", "行程表.dat"});
     }},
};

// The message each mode must end with, or none when it must succeed.
std::optional<std::string> diagnose_failure(const DamageCase& c) {
    if (c.stops == Stops::Nowhere) return std::nullopt;
    return std::string(c.message);
}
std::optional<std::string> scan_failure(const DamageCase& c) {
    if (c.stops == Stops::BootSectorUnreadable) return "读取引导扇区失败: " + std::string(c.message);
    return diagnose_failure(c);
}
std::optional<std::string> recovery_failure(const DamageCase& c) {
    if (c.stops == Stops::Record0Unreadable) return std::nullopt;
    return diagnose_failure(c);
}

// ---------------------------------------------------------------------------
// Runs and their checks

ProgramRun run_bounded(const std::string& program, const std::vector<std::string>& args) {
    return run_program(program, args, StandardOutput::Captured,
                       RunLimits{kRunTimeout, kAddressSpaceMax});
}

std::string summary(const ProgramRun& run) {
    return "status " + std::to_string(run.status) + ", signal " + std::to_string(run.signal) +
           ", peak " + std::to_string(run.peak_memory_kib / 1024) + " MiB, " +
           std::to_string(run.took.count()) + " ms";
}

// The run ended by itself, within its bounds, either with status 0 and one
// JSON document on standard output, or with status 1, nothing on standard
// output and exactly `failure` on standard error. Gives the document.
json expect_ended_well(const ProgramRun& run, const std::string& what,
                       const std::optional<std::string>& failure) {
    ::testing::Test::RecordProperty(what, summary(run));
    SCOPED_TRACE(what + ": " + summary(run) + "\nstderr: " + run.err);
    EXPECT_FALSE(run.timed_out) << "hung";
    EXPECT_EQ(run.signal, 0) << "crashed";
    EXPECT_LT(run.peak_memory_kib, kPeakMemoryMaxKib);
    if (failure) {
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, *failure + "\n");
        EXPECT_EQ(run.out, "");
        return json();
    }
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    json document = json::parse(run.out, nullptr, false);
    EXPECT_FALSE(document.is_discarded()) << "not JSON: " << run.out.substr(0, 200);
    return document.is_discarded() ? json() : document;
}

// Where a recovery's output file may take room: its resident bytes, or at most
// the row's size and never more than the source holds, in whole pages.
std::uint64_t room_justified(const json& row, std::uint64_t source_length) {
    constexpr std::uint64_t kPage = 4096;
    std::uint64_t bytes = row["resident"].is_array()
                              ? row["resident"].size()
                              : std::min(row["size"].get<std::uint64_t>(), source_length);
    return (bytes + kPage - 1) / kPage * kPage + kPage;  // a head offset may straddle one more page
}

class DamagedImageTest : public ::testing::TestWithParam<DamageCase> {
protected:
    static void SetUpTestSuite() {
        const fs::path manifest_path = kImageDir / "sample-manifest.json";
        if (!fs::exists(manifest_path)) return;
        std::ifstream in(manifest_path);
        json manifest = json::parse(in);
        const Bytes image = read_file(image_path(manifest));
        layout_ = new ImageLayout(read_layout(image, std::move(manifest)));
    }
    static void TearDownTestSuite() {
        delete layout_;
        layout_ = nullptr;
    }

    void SetUp() override {
        if (!layout_) GTEST_SKIP() << "no test image manifest";
    }

    static fs::path image_path(const json& manifest) {
        return kImageDir / manifest["image"].get<std::string>();
    }

    // The intact image's rows, as the page would still hold them.
    static json pristine_rows() {
        std::atomic<bool> cancel{false};
        auto result = scan::scan_task(image_path(layout_->manifest).string(), true, std::nullopt,
                                      cancel, {});
        if (!result) throw std::runtime_error(result.error());
        return json::parse(scan::serialize_scan_result(*result, text::JsonStyle::Compact))["files"];
    }

    // Recovers `rows` from `image` into `target` through the driver; checks the
    // run and the report, and gives the report.
    static json recover(const std::string& image, const json& rows, const fs::path& target,
                        const std::string& what, const std::optional<std::string>& failure) {
        TempDir dir;
        std::ofstream(dir / "rows.json") << rows.dump();
        const ProgramRun run = run_bounded(
            KESTRILO_RECOVER_ROWS, {image, target.string(), "--rows", (dir / "rows.json").string()});
        json report = expect_ended_well(run, what, failure);
        if (report.is_null()) return report;
        SCOPED_TRACE(what);
        EXPECT_EQ(report["checks"].size(), rows.size());
        EXPECT_EQ(report["written"].get<std::uint64_t>() + report["errors"].size(), rows.size());
        for (const json& error : report["errors"])
            EXPECT_EQ(error.get<std::string>().find("No space left"), std::string::npos)
                << "a file was started that the target could not hold: " << error;
        return report;
    }

    // What the files in `target` take on the disk, each within what its row
    // justifies; no partial file is left beside the written ones.
    static std::uint64_t check_room(const fs::path& target, const json& rows, const json& report,
                                    std::uint64_t source_length) {
        std::map<std::string, const json*> by_id;
        for (const json& row : rows) by_id[row["id"].get<std::string>()] = &row;
        std::uint64_t justified = 0;
        std::uint64_t files = 0;
        for (const fs::directory_entry& entry : fs::directory_iterator(target)) {
            ++files;
            const std::string name = entry.path().filename().string();
            const auto row = by_id.find(name.substr(0, name.find('_')));
            if (row == by_id.end()) {
                ADD_FAILURE() << "a file of no row: " << name;
                continue;
            }
            struct stat st {};
            if (::stat(entry.path().c_str(), &st) != 0) {
                ADD_FAILURE() << "cannot stat " << name;
                continue;
            }
            const std::uint64_t room = static_cast<std::uint64_t>(st.st_blocks) * 512;
            const std::uint64_t allowed = room_justified(*row->second, source_length);
            EXPECT_LE(room, allowed) << name << " takes more room than its row justifies";
            justified += allowed;
        }
        EXPECT_EQ(files, report.value("written", std::uint64_t{0})) << "files left beside the written ones";
        return justified;
    }

    // The disk holds no more than the written files' rows justify.
    static void check_disk(const SmallTmpfs& disk, const fs::path& target, const json& rows,
                           const json& report, std::uint64_t source_length) {
        std::uint64_t justified = 0;
        if (fs::is_directory(target)) justified = check_room(target, rows, report, source_length);
        EXPECT_LE(disk.used_bytes(), justified + (1u << 20)) << "the disk holds more than the rows justify";
    }

    static ImageLayout* layout_;
};

ImageLayout* DamagedImageTest::layout_ = nullptr;

TEST_P(DamagedImageTest, EveryModeEndsAsTheRulesSayAndTheCopyStaysAsItWas) {
    const DamageCase& c = GetParam();
    const ImageLayout& layout = *layout_;
    TempDir dir;
    const std::string image = (dir / "damaged.img").string();
    std::string hash;
    {
        Bytes damaged = read_file(image_path(layout.manifest));
        c.damage(damaged, layout);
        write_file(image, damaged);
        hash = sha256_hex(damaged);
    }

    const json counters = expect_ended_well(run_bounded(KESTRILO_BINARY, {"--diagnose", image}),
                                            "diagnose", diagnose_failure(c));
    const json quick = expect_ended_well(run_bounded(KESTRILO_BINARY, {"--dump-image", image}),
                                         "quick", scan_failure(c));
    const json deep = expect_ended_well(run_bounded(KESTRILO_BINARY, {"--dump-image", image, "deep"}),
                                        "deep", scan_failure(c));
    const std::uint64_t length = fs::file_size(image);

    if (!counters.is_null() && !quick.is_null()) {
        // The walk is bounded by what the volume can hold, and both modes set
        // out to walk the same records.
        const std::uint64_t record_size = quick["boot"]["mft_record_size"].get<std::uint64_t>();
        const std::uint64_t records = counters["total_records"].get<std::uint64_t>();
        EXPECT_LE(records, length / record_size);
        EXPECT_EQ(quick["scanned_bytes"].get<std::uint64_t>(), records * record_size);
        // Both modes parse the same records, but for those that --diagnose
        // alone reads, and each counter of its chain is the one before it less
        // what the scan counts at that step.
        auto count = [&](const char* key) { return counters[key].get<std::uint64_t>(); };
        auto scanned = [&](const char* key) { return quick["diag"][key].get<std::uint64_t>(); };
        EXPECT_EQ(count("parsed"), scanned("parsed") + c.read_by_diagnose_alone);
        EXPECT_EQ(quick["scanned_records"].get<std::uint64_t>(), scanned("parsed"));
        EXPECT_EQ(count("parsed") - count("deleted"), scanned("in_use") + c.read_by_diagnose_alone);
        EXPECT_EQ(count("deleted") - count("not_dir"), scanned("is_dir"));
        EXPECT_EQ(count("not_dir") - count("no_base_ref"), scanned("base_ref"));
        EXPECT_EQ(count("no_base_ref") - count("has_name"), scanned("no_name"));
        EXPECT_EQ(count("has_name") - count("name_ok"), scanned("system_name"));
        EXPECT_EQ(count("final_files"), count("name_ok"));
        EXPECT_EQ(count("final_files") - count("has_data"), scanned("no_data"));
        EXPECT_EQ(count("final_files"), scanned("matched"));
        EXPECT_EQ(count("mft_runs"), scanned("mft_runs"));
        EXPECT_EQ(counters["samples"].size(), std::min<std::uint64_t>(count("final_files"), 12));
        // The deep scan walks the $MFT as the quick one does.
        if (!deep.is_null()) {
            for (const char* key : {"parsed", "in_use", "is_dir", "base_ref", "no_name",
                                    "system_name", "no_data", "mft_runs"})
                EXPECT_EQ(deep["diag"][key], quick["diag"][key]) << key;
        }
    }

    // Each recovery gets a small disk of its own.
    SmallTmpfs scanned_disk(kTmpfsBytes);
    SmallTmpfs stale_disk(kTmpfsBytes);
    if (const auto why_not = scanned_disk.why_not() ? scanned_disk.why_not() : stale_disk.why_not()) {
        EXPECT_EQ(sha256_hex(read_file(image)), hash) << "the damaged copy changed";
        GTEST_SKIP() << "recovery not run: it needs a tmpfs of its own to show a filled disk, and "
                     << *why_not << " (run as root where mounts are allowed)";
    }

    // Every row the scans gave, each once; then the intact image's rows.
    json rows = json::array();
    std::set<std::string> ids;
    for (const json* scan : {&deep, &quick})
        if (scan->contains("files"))
            for (const json& row : (*scan)["files"])
                if (ids.insert(row["id"].get<std::string>()).second) rows.push_back(row);
    const json stale = pristine_rows();

    const fs::path scanned_target = scanned_disk.path() / "restore";
    const json report = recover(image, rows, scanned_target, "recover scanned rows", recovery_failure(c));
    check_disk(scanned_disk, scanned_target, rows, report, length);
    const fs::path stale_target = stale_disk.path() / "restore";
    const json stale_report =
        recover(image, stale, stale_target, "recover intact image's rows", recovery_failure(c));
    check_disk(stale_disk, stale_target, stale, stale_report, length);

    if (c.overfills_target) {
        const json& errors = report["errors"];
        EXPECT_TRUE(std::any_of(errors.begin(), errors.end(), [](const json& error) {
            return error.get<std::string>().find("目标磁盘空间不足") != std::string::npos;
        })) << "rows that ask for more than the target holds were all started";
    }

    if (c.comes_back) {
        for (const json& file : layout.manifest["deleted_files"]) {
            if (!c.comes_back(file, layout) || file["zeroed"] == true || file["size"] == 0) continue;
            const fs::path written = scanned_target / ("mft-" + std::to_string(file["record"].get<std::uint64_t>()) +
                                                       "_" + file["name"].get<std::string>());
            if (!fs::exists(written)) {
                ADD_FAILURE() << file["name"] << " did not come back";
                continue;
            }
            EXPECT_EQ(sha256_hex(read_file(written)), file["sha256"]) << file["name"] << " came back changed";
        }
    }
    EXPECT_EQ(sha256_hex(read_file(image)), hash) << "the damaged copy changed";
}

INSTANTIATE_TEST_SUITE_P(Cases, DamagedImageTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<DamageCase>& each) {
                             return std::string(each.param.name);
                         });

}  // namespace
}  // namespace kestrilo::testing

// Signature carving on raw images: which positions are tested, the skip set,
// the size estimates and their windows, the row cap, progress and cancel.
#include <gtest/gtest.h>

#include <random>

#include "scan/file_magics.h"
#include "scan/internal/carve.h"
#include "scan/scan.h"
#include "text/text.h"
#include "support/image_builder.h"

namespace kestrilo::testing {
namespace {

using ntfs::DataRun;
using scan::CARVE_CHUNK;
using scan::FoundFile;
using scan::ScanProgress;

// One MiB; the expected ids below put CARVE_CHUNK at this same value, 1048576.
constexpr std::uint64_t kMiB = 1 << 20;

// 512-byte sectors times 8 give the 4096-byte cluster that cluster_size must match. mft_lcn is
// where the $MFT zone starts when the skip set is built from a zone length.
ntfs::BootInfo boot_4k(std::uint64_t mft_lcn = 0) {
    ntfs::BootInfo boot;
    boot.bytes_per_sector = 512;
    boot.sectors_per_cluster = 8;
    boot.cluster_size = 4096;
    boot.mft_lcn = mft_lcn;
    boot.mft_record_size = 1024;
    return boot;
}

// An image of `size` zero bytes with byte strings placed at offsets.
struct Placed {
    std::uint64_t offset;
    Bytes bytes;
};
// Each placement must lie inside `size`. A later placement overwrites any bytes it shares with an
// earlier one.
Bytes image_of(std::uint64_t size, const std::vector<Placed>& placed) {
    Bytes image(size);
    for (const Placed& p : placed)
        std::copy(p.bytes.begin(), p.bytes.end(), image.begin() + static_cast<std::ptrdiff_t>(p.offset));
    return image;
}

const Bytes kJpg = bytes_of({0xFF, 0xD8, 0xFF, 0xE0});
const Bytes kJpgEnd = bytes_of({0xFF, 0xD9});
const Bytes kPng = bytes_of({0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A});
const Bytes kPdf = bytes_of("%PDF-1.7");
const Bytes kZip = bytes_of({0x50, 0x4B, 0x03, 0x04});
const Bytes kZipEnd = bytes_of({0x50, 0x4B, 0x05, 0x06});
const Bytes kGif = bytes_of("GIF89a");
const Bytes kMp4 = bytes_of({0x00, 0x00, 0x00, 0x18, 0x66, 0x74, 0x79, 0x70});

// The carved type of an extension.
const scan::FileMagic& carved_type(std::string_view extension) {
    // Unknown extensions throw, so a misspelled type fails the test instead of returning some
    // other entry.
    const auto found = std::find_if(scan::CARVED_MAGICS.begin(), scan::CARVED_MAGICS.end(),
                                    [&](const scan::FileMagic& type) { return type.extension == extension; });
    if (found == scan::CARVED_MAGICS.end()) throw std::logic_error("not carved: " + std::string(extension));
    return *found;
}

// Six bytes: the two-letter signature, then the 32-bit size at offset 2, which the carve takes as
// the file's size. Sizes of 14 or less fall back to one cluster, as the size cases show.
Bytes bmp_header(std::uint32_t size) {
    Bytes b = bytes_of("BM");
    b.resize(6);
    put_u32(b, 2, size);
    return b;
}

struct CarveRun {
    scan::CarveResult result;
    std::vector<ScanProgress> steps;
};

// By default: a 4 KiB-cluster boot with the $MFT at cluster 0, no skip runs and no zone, which
// means nothing is skipped.
struct CarveSetup {
    ntfs::BootInfo boot = boot_4k();
    std::vector<DataRun> skip_runs;
    std::uint64_t zone_length = 0;
    // Called after each progress step; returning true sets the cancel flag.
    std::function<bool(const ScanProgress&)> cancel_on;
};

// Every test carves the same file in its own temporary directory, and each carve call overwrites
// it.
class Carving : public ::testing::Test {
protected:
    CarveRun carve(const Bytes& image, const CarveSetup& setup = {}) {
        write_file(path(), image);
        return carve_file(setup);
    }
    // The volume is opened afresh for each carve. The sink records a step before asking cancel_on,
    // so the step that sets the cancel flag is itself kept. "vol.img" is the volume name the rows
    // carry.
    CarveRun carve_file(const CarveSetup& setup = {}) {
        auto volume = ntfs::open_volume(path().string());
        EXPECT_TRUE(volume.has_value());
        std::atomic<bool> cancel{false};
        CarveRun run;
        scan::ProgressSink sink = [&](ScanProgress step) {
            run.steps.push_back(step);
            if (setup.cancel_on && setup.cancel_on(step)) cancel.store(true);
        };
        run.result = scan::carve_volume(*volume, setup.boot, setup.skip_runs, setup.zone_length,
                                        "vol.img", cancel, sink);
        return run;
    }
    std::filesystem::path path() const { return dir_ / "carve.img"; }

    TempDir dir_;
};

// Kept in carve order, unsorted, because the tests check the order of the rows.
std::vector<std::string> ids_of(const std::vector<FoundFile>& rows) {
    std::vector<std::string> ids;
    for (const FoundFile& row : rows) ids.push_back(row.id);
    return ids;
}

TEST_F(Carving, TestsEveryPositionBelowTheLastEightBytesOnce) {
    struct Case {
        const char* name;
        std::uint64_t size;
        std::vector<Placed> placed;
        std::vector<std::string> ids;
    };
    // The end of the first step; a magic starting in its last few bytes is still matched whole,
    // and only once.
    const std::uint64_t step_end = CARVE_CHUNK;
    const Case cases[] = {
        {"only zeros", 3 * kMiB, {}, {}},
        {"a BM in the last 8 bytes is not found", 4096, {{4088, bytes_of("BM")}}, {}},
        {"a BM just before them is", 4096, {{4087, bytes_of("BM")}}, {"carve-4087-BMP"}},
        {"a JPG starting in a step's last 7 bytes is found once",
         2 * kMiB, {{step_end - 3, kJpg}}, {"carve-1048573-JPG"}},
        {"a PNG starting at a step's last byte", 2 * kMiB, {{step_end - 1, kPng}}, {"carve-1048575-PNG"}},
        {"a magic at a step's first byte", 2 * kMiB, {{step_end, kGif}}, {"carve-1048576-GIF"}},
        {"every type, in offset order",
         64 * 1024,
         {{100, kMp4}, {4096, kJpg}, {5000, kPng}, {6001, kPdf}, {7002, kZip}, {8003, kGif},
          {9004, bmp_header(100)}},
         {"carve-100-MP4", "carve-4096-JPG", "carve-5000-PNG", "carve-6001-PDF", "carve-7002-ZIP",
          "carve-8003-GIF", "carve-9004-BMP"}},
        {"magics inside a carved file give rows of their own",
         16384, {{4096, kJpg}, {4104, kJpg}, {4200, kJpgEnd}}, {"carve-4096-JPG", "carve-4104-JPG"}},
        {"almost magics are no hits",
         16384,
         {{100, bytes_of({0xFF, 0xD8, 0x00})},
          {200, bytes_of({0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0B})},
          {300, bytes_of({0x00, 0x00, 0x00, 0x19, 0x66, 0x74, 0x79, 0x70})},
          {400, bytes_of({0x00, 0x00, 0x00, 0x18, 0x66, 0x74, 0x79, 0x71})},
          {500, bytes_of("%PDF.")},
          {600, bytes_of({0x50, 0x4B, 0x03, 0x05})},
          {700, bytes_of("GIF7")}},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CarveRun run = carve(image_of(c.size, c.placed));
        EXPECT_EQ(ids_of(run.result.rows), c.ids);
    }
}

// Worked numbers: a JPG at 4096 with its end marker at 24576 gives 24576 + 2 - 4096 = 20482 bytes.
// The run starts at the hit's cluster, 1, and spans ceil(20482 / 4096) = 6 clusters. The MP4 at
// 4096 + 7 takes 4096 bytes, ending 4103 bytes into cluster 1, so it spans 2 clusters.
TEST_F(Carving, RowsCarryTheirSizeRunAndPlace) {
    struct Case {
        const char* name;
        std::uint64_t size;
        std::vector<Placed> placed;
        std::uint64_t hit;
        std::uint64_t carved_size;
        DataRun run;
    };
    const std::uint64_t vol = 64 * 1024;
    const Case cases[] = {
        {"JPG to its first FF D9 plus 2", vol, {{4096, kJpg}, {24576, kJpgEnd}}, 4096, 20482, {1, 6}},
        {"an FF D9 in the first 16 bytes is ignored", vol,
         {{4096, kJpg}, {4096 + 10, kJpgEnd}, {4096 + 15, kJpgEnd}, {4096 + 40, kJpgEnd}}, 4096, 42, {1, 1}},
        {"an FF D9 16 bytes after the hit counts", vol, {{4096, kJpg}, {4096 + 16, kJpgEnd}}, 4096, 18, {1, 1}},
        {"PNG to IEND plus 8", vol, {{8192, kPng}, {9000, bytes_of("IEND")}}, 8192, 816, {2, 1}},
        {"PDF to %%EOF plus 5", vol, {{100, kPdf}, {20000, bytes_of("%%EOF")}}, 100, 19905, {0, 5}},
        {"GIF to 00 3B plus 2", vol, {{300, kGif}, {330, bytes_of({0x00, 0x3B})}}, 300, 32, {0, 1}},
        {"ZIP end record cut at the volume's end", vol, {{4096, kZip}, {vol - 10, kZipEnd}}, 4096,
         vol - 4096, {1, 15}},
        {"no footer: one cluster", vol, {{4096, kJpg}}, 4096, 4096, {1, 1}},
        {"BMP of 14 bytes: one cluster", vol, {{4096, bmp_header(14)}}, 4096, 4096, {1, 1}},
        {"BMP of 15 bytes", vol, {{4096, bmp_header(15)}}, 4096, 15, {1, 1}},
        {"BMP size past the volume kept", vol, {{4096, bmp_header(4'000'000'000)}}, 4096,
         4'000'000'000, {1, 976'563}},
        {"BMP inside a cluster", vol, {{5 * 4096 + 100, bmp_header(5000)}}, 5 * 4096 + 100, 5000, {5, 2}},
        {"MP4: one cluster", vol, {{4096 + 7, kMp4}}, 4096 + 7, 4096, {1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CarveRun run = carve(image_of(c.size, c.placed));
        ASSERT_EQ(run.result.rows.size(), 1u);
        const FoundFile& row = run.result.rows[0];
        EXPECT_EQ(row.size, c.carved_size);
        EXPECT_EQ(row.runs, std::vector<DataRun>{c.run});
        // The row's head offset is the hit's position inside its cluster.
        EXPECT_EQ(row.head_offset, c.hit % 4096);
    }
}

// A hit at 1 MiB is cluster 256, and the end marker 4000 bytes on gives 4000 + 2 = 4002 bytes. The
// name is built from the hit's offset.
TEST_F(Carving, RowMembers) {
    CarveRun run = carve(image_of(2 * kMiB, {{kMiB, kJpg}, {kMiB + 4000, kJpgEnd}}));
    FoundFile expected;
    expected.id = "carve-1048576-JPG";
    expected.volume = "vol.img";
    expected.name = "recovered_1048576.jpg";
    expected.parent = "未分配空间";
    expected.size = 4002;
    expected.modified = std::nullopt;
    expected.deleted = true;
    expected.method = scan::RowMethod::Carve;
    expected.signature = "JPG";
    expected.runs = {{256, 1}};
    expected.resident = std::nullopt;
    expected.head_offset = 0;
    expected.selected = false;
    ASSERT_EQ(run.result.rows.size(), 1u);
    EXPECT_EQ(run.result.rows[0], expected);
}

// The footer search starts 16 bytes past the hit and reads in windows. A footer that ends exactly
// at the span's end is found, while one that runs past it is not. The raw footer search and the
// JPG size estimate must agree in every case.
TEST_F(Carving, FooterWindowsAndTheSearchSpan) {
    const std::uint64_t span = scan::FOOTER_SEARCH_SPAN;
    const std::uint64_t window = scan::FOOTER_WINDOW;
    struct Case {
        const char* name;
        std::uint64_t footer_at;
        std::optional<std::uint64_t> size;
    };
    const Case cases[] = {
        {"at the first read's last position", 16 + window, 16 + window + 2},
        {"across the first read's end", 16 + window + 1, 16 + window + 3},
        {"in the second read", 16 + window + 5, 16 + window + 7},
        {"ending at the span's end", span - 2, span},
        {"partly past the span's end", span - 1, std::nullopt},
        {"past the span", span + 100, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The image runs 4096 bytes past the span, so footers placed beyond the span are still
        // inside the file, and missing them is due to the span alone.
        write_file(path(), image_of(span + 4096, {{0, kJpg}, {c.footer_at, kJpgEnd}}));
        auto volume = ntfs::open_volume(path().string());
        ASSERT_TRUE(volume.has_value());
        EXPECT_EQ(scan::find_footer(*volume, 0, kJpgEnd, 2, 512), c.size);
        EXPECT_EQ(scan::estimate_carved_size(*volume, 0, carved_type("jpg"), 512), c.size);
    }
    auto volume = ntfs::open_volume(path().string());
    ASSERT_TRUE(volume.has_value());
    // MP4 has no footer to search for, so the estimate gives nothing; the carve then falls back to
    // one cluster, as in the size cases.
    EXPECT_EQ(scan::estimate_carved_size(*volume, 0, carved_type("mp4"), 512), std::nullopt);
    EXPECT_EQ(scan::estimate_carved_size(*volume, span * 4, carved_type("bmp"), 512), std::nullopt);  // unreadable
    EXPECT_EQ(scan::find_footer(*volume, span * 4, kJpgEnd, 2, 512), std::nullopt);
}

TEST_F(Carving, HitsInTheSkipSetAreDropped) {
    // The hits lie in clusters 0, 1, 2 and 3: 4092 falls in cluster 0, 12284 in cluster 2. A hit
    // is skipped by the cluster it starts in, so 4092 is kept even though its bytes reach into
    // cluster 1.
    const Bytes image = image_of(64 * 1024, {{4096 - 4, kJpg}, {4096, kJpg}, {12284, kJpg}, {12288, kJpg}});
    struct Case {
        const char* name;
        std::vector<DataRun> runs;
        std::uint64_t zone;
        std::vector<std::string> ids;
    };
    const Case cases[] = {
        {"a run holds clusters 1 and 2", {{1, 2}}, 0, {"carve-4092-JPG", "carve-12288-JPG"}},
        {"a sparse run holds nothing", {{std::nullopt, 100}}, 0,
         {"carve-4092-JPG", "carve-4096-JPG", "carve-12284-JPG", "carve-12288-JPG"}},
        {"with runs the zone is not looked at", {{std::nullopt, 100}}, 1 << 20,
         {"carve-4092-JPG", "carve-4096-JPG", "carve-12284-JPG", "carve-12288-JPG"}},
        {"no runs and no zone", {}, 0,
         {"carve-4092-JPG", "carve-4096-JPG", "carve-12284-JPG", "carve-12288-JPG"}},
        {"the zone from the $MFT's first cluster", {}, 8192, {"carve-4092-JPG", "carve-12288-JPG"}},
        {"runs near 2^64 saturate", {{3, UINT64_MAX}}, 0,
         {"carve-4092-JPG", "carve-4096-JPG", "carve-12284-JPG"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CarveSetup setup;
        // The $MFT at cluster 1, so an 8192-byte zone covers clusters 1 and 2, the same clusters
        // as the run {1, 2}.
        setup.boot = boot_4k(1);
        setup.skip_runs = c.runs;
        setup.zone_length = c.zone;
        EXPECT_EQ(ids_of(carve(image, setup).result.rows), c.ids);
    }
}

// The byte counts fit each step reading its chunk plus 16 following bytes, cut at the volume's
// end. The 8-byte volume reads 8 bytes, and 1.5 MiB reads 1 MiB + 16, then the last 0.5 MiB. A
// step reports its chunk's end as done even when that passes the total.
TEST_F(Carving, StepsProgressAndBytesRead) {
    struct Case {
        const char* name;
        std::uint64_t size;
        std::vector<ScanProgress> steps;
        std::uint64_t bytes_read;
    };
    const Case cases[] = {
        {"an empty volume", 0, {}, 0},
        {"8 bytes: one step that tests nothing", 8, {{CARVE_CHUNK, 8, 0, "签名扫描"}}, 8},
        {"1.5 MiB: the last step passes the end",
         3 * kMiB / 2,
         {{CARVE_CHUNK, 3 * kMiB / 2, 0, "签名扫描"}, {2 * CARVE_CHUNK, 3 * kMiB / 2, 0, "签名扫描"}},
         3 * kMiB / 2 + 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CarveRun run = carve(Bytes(c.size));
        EXPECT_TRUE(run.result.rows.empty());
        EXPECT_EQ(run.steps, c.steps);
        EXPECT_EQ(run.result.bytes_read, c.bytes_read);
    }
}

// The headers sit every 400 bytes while at + 8 < CARVE_CHUNK, more than 2000 in all. The cap is
// reached at the 2000th, at 1999 * 400 = 799600, so the carve stops in its first step and never
// reaches the JPG at 2 MiB.
TEST_F(Carving, StopsAtTwoThousandRows) {
    std::vector<Placed> placed;
    for (std::uint64_t at = 0; at + 8 < CARVE_CHUNK; at += 400) placed.push_back({at, bmp_header(100)});
    placed.push_back({2 * kMiB, kJpg});
    CarveRun run = carve(image_of(3 * kMiB, placed));
    ASSERT_EQ(run.result.rows.size(), scan::CARVE_MAX_FILES);
    EXPECT_EQ(run.result.rows.back().id, "carve-" + std::to_string(1999 * 400) + "-BMP");
    EXPECT_EQ(run.steps, (std::vector<ScanProgress>{{CARVE_CHUNK, 3 * kMiB, 2000, "签名扫描"}}));
    EXPECT_EQ(run.result.bytes_read, CARVE_CHUNK + 16);
}

// The first step already sets the cancel flag, so only the first chunk's hits at 10 and 1048576 -
// 20 = 1048556 are kept. The JPG at 1 MiB + 10 is never tested.
TEST_F(Carving, CancelLetsTheStepFinishAndStopsBeforeTheNext) {
    CarveSetup setup;
    setup.cancel_on = [](const ScanProgress&) { return true; };
    CarveRun run = carve(image_of(3 * kMiB, {{10, kJpg}, {kMiB - 20, kGif}, {kMiB + 10, kJpg}}), setup);
    EXPECT_EQ(ids_of(run.result.rows), (std::vector<std::string>{"carve-10-JPG", "carve-1048556-GIF"}));
    EXPECT_EQ(run.steps.size(), 1u);
    EXPECT_EQ(run.result.bytes_read, CARVE_CHUNK + 16);
    EXPECT_TRUE(run.result.canceled);
}

TEST_F(Carving, AFailedStepReadIsSkippedWithoutATrace) {
    // The image shrinks under the carve after its first step (a device that
    // stops answering): the later steps' reads fail and leave no trace.
    CarveSetup setup;
    // Captures the fixture to reach the image's path; returning false leaves the cancel flag
    // unset, so only the failed reads end the carve's findings.
    setup.cancel_on = [this](const ScanProgress&) {
        std::filesystem::resize_file(path(), CARVE_CHUNK + 8);
        return false;
    };
    CarveRun run = carve(image_of(3 * kMiB, {{10, kJpg}, {2 * kMiB + 10, kJpg}}), setup);
    EXPECT_EQ(ids_of(run.result.rows), std::vector<std::string>{"carve-10-JPG"});
    EXPECT_EQ(run.steps.size(), 1u);
    EXPECT_EQ(run.result.bytes_read, CARVE_CHUNK + 16);
}

// The screened search against a plain test of every position, on random bytes
// with magics planted at awkward places and on long runs of zeros.
TEST_F(Carving, FindsExactlyWhatAPlainByteByByteTestFinds) {
    // A fixed seed, so every run plants the same bytes.
    std::mt19937_64 rng(99);
    const std::vector<Bytes> magics = {kJpg, kPng, kPdf, kZip, kGif, bmp_header(77), kMp4};
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        Bytes image(3 * kMiB + 123);
        // Odd rounds leave the image all zeros apart from the planted magics.
        const bool zeros = round % 2 == 1;
        if (!zeros)
            for (auto& b : image) b = static_cast<std::byte>(rng());
        for (int k = 0; k < 300; ++k) {
            std::uint64_t at = rng() % image.size();
            // The last position of a 16-byte block, for example 1000 becomes 992 + 15 = 1007.
            if (k % 3 == 0) at = (at & ~std::uint64_t{15}) + 15;  // a block's last position
            // One to nine bytes before the end of the first, second or third chunk, where a magic
            // straddles a step's end. This overrides the block position when k is a multiple of
            // both 3 and 7.
            if (k % 7 == 0) at = CARVE_CHUNK * (1 + rng() % 3) - 1 - rng() % 9;
            const Bytes& m = magics[rng() % magics.size()];
            // A magic is cut at the image's end, and later plants overwrite earlier ones where
            // they overlap.
            for (std::size_t i = 0; i < m.size() && at + i < image.size(); ++i) image[at + i] = m[i];
        }
        std::vector<std::string> expected;
        // The reference tests every offset with off + 8 < size. At each offset the first matching
        // type in CARVED_MAGICS wins, so a position gives at most one row.
        for (std::uint64_t off = 0; off + 8 < image.size(); ++off) {
            for (const scan::FileMagic& type : scan::CARVED_MAGICS) {
                const std::string_view magic = type.carve.magic;
                if (std::equal(magic.begin(), magic.end(), image.begin() + static_cast<std::ptrdiff_t>(off),
                               [](char m, std::byte b) { return static_cast<std::byte>(m) == b; })) {
                    expected.push_back("carve-" + std::to_string(off) + "-" + text::ascii_upper(type.extension));
                    break;
                }
            }
        }
        // The planted hits stay below the row cap, so the cap cannot shorten the carve's list
        // against the reference.
        ASSERT_LT(expected.size(), scan::CARVE_MAX_FILES);
        EXPECT_EQ(ids_of(carve(image).result.rows), expected);
    }
}

}  // namespace
}  // namespace kestrilo::testing

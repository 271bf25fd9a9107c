// Damaged $MFTs: every case must end with a result, inside the buffers, and
// random mutations of a volume never crash the scan.
#include <gtest/gtest.h>

#include <random>

#include "scan_fixture.h"

namespace kestrilo::testing {
namespace {

// Puts raw attribute bytes inside an otherwise normal deleted record named chain.txt, so the walk
// gets as far as parsing them.
Bytes record_with_attribute_bytes(Bytes attribute) {
    return RecordBuilder().in_use(false).file_name(5, "chain.txt").raw_bytes(std::move(attribute)).build();
}

TEST(DamagedMft, DamagedRecordsNeverFailTheScan) {
    TempDir dir;
    // A fixed seed makes the random records the same on every run.
    std::mt19937_64 rng(20240601);
    auto random_bytes = [&](std::size_t n) {
        Bytes b(n);
        for (auto& x : b) x = static_cast<std::byte>(rng());
        return b;
    };

    Bytes zero_length(16);
    put_u32(zero_length, 0, 0x80);  // a $DATA whose length 0 would loop
    Bytes overrun(16);
    put_u32(overrun, 0, 0x80);
    put_u32(overrun, 4, 0xFFFF'FFF0);  // runs far past the record
    // A non-resident $DATA of 2^64 - 1 bytes whose second run overflows the LCN.
    Bytes overflow(0x38 + 30);
    overflow[0] = std::byte{1};
    put_u16(overflow, 0x18, 0x40);
    put_u64(overflow, 0x28, UINT64_MAX);
    const Bytes pairs = bytes_of({0x88, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                  0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F,
                                  0x11, 0x01, 0x01, 0x00});
    std::copy(pairs.begin(), pairs.end(), overflow.begin() + 0x38);

    ImageBuilder image;
    // A full 1024-byte record of random noise.
    image.record(16, random_bytes(1024));
    // A record that holds only its four-byte signature.
    image.record(17, bytes_of("FILE"));
    Bytes broken = deleted_file("broken-fixup.txt", 5, "x");
    // Changing a byte near the end of the record makes its fixup check fail. The last check
    // expects no row for it.
    broken[1022] = std::byte{0x55};
    image.record(19, broken);
    image.record(20, record_with_attribute_bytes(zero_length));
    image.record(21, record_with_attribute_bytes(overrun));
    image.record(22, RecordBuilder().in_use(false).file_name(5, "overflow.bin").raw_attribute(0x80, overflow).build());
    // A single run of 2^63 - 1 clusters from LCN 1, with a size of 2^64 - 1. The row must report
    // both exactly as given.
    image.record(23, RecordBuilder().in_use(false).file_name(5, "big-run.bin")
                         .nonresident_data(std::vector<DataRun>{{1, UINT64_MAX / 2}}, UINT64_MAX)
                         .build());
    // Records 24 to 63 are valid deleted files, each with four random bytes overwritten at random
    // positions.
    for (std::uint64_t n = 24; n < 64; ++n) {
        Bytes r = deleted_file("r" + std::to_string(n), 5, "content");
        for (int k = 0; k < 4; ++k) r[rng() % r.size()] = static_cast<std::byte>(rng());
        image.record(n, r);
    }
    image.write(dir / "damaged.img");
    auto run = run_scan(dir / "damaged.img", true);
    ASSERT_TRUE(run.result.has_value()) << run.result.error();
    const ScanResult& r = *run.result;
    // However broken the records are, the parsed count stays within the 256 slots.
    EXPECT_LE(r.diag.parsed, 256u);
    const FoundFile* big = row_by_id(r, "mft-23");
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(big->size, UINT64_MAX);
    EXPECT_EQ(big->runs, (std::vector<DataRun>{{1, UINT64_MAX / 2}}));
    const FoundFile* overflowing = row_by_id(r, "mft-22");
    ASSERT_NE(overflowing, nullptr);
    // The run list that overflows yields no runs. The row keeps its declared size but is MftEmpty.
    EXPECT_EQ(overflowing->size, UINT64_MAX);
    EXPECT_TRUE(overflowing->runs.empty());
    EXPECT_EQ(overflowing->method, scan::RowMethod::MftEmpty);
    EXPECT_EQ(row_by_id(r, "mft-19"), nullptr);  // a fixup mismatch is no record
}

TEST(DamagedMft, RandomMutationsOfAVolumeNeverCrash) {
    ImageBuilder image;
    image.record(5, RecordBuilder().directory(true).file_name(5, ".").build());
    for (std::uint64_t n = 16; n < 40; ++n)
        image.record(n, RecordBuilder()
                            .in_use(n % 3 == 0)
                            .directory(n % 5 == 0)
                            .standard_information(kJan2024)
                            .file_name(5, "file" + std::to_string(n))
                            .nonresident_data(std::vector<DataRun>{{70 + n, 2}, {std::nullopt, 1}}, 9000)
                            .build());
    const Bytes pristine = image.build();
    // The $MFT starts at cluster 4 with 4096-byte clusters, matching the boot values the classify
    // test expects.
    const std::size_t mft_start = 4 * 4096;
    std::mt19937_64 rng(7);
    TempDir dir;
    for (int round = 0; round < 150; ++round) {
        Bytes bytes = pristine;
        // Between 1 and 64 bytes change per round, each inside the first 40 KiB of the $MFT, which
        // are the slots of records 0 to 39.
        const int flips = 1 + static_cast<int>(rng() % 64);
        for (int k = 0; k < flips; ++k)
            bytes[mft_start + rng() % (40 * 1024)] = static_cast<std::byte>(rng());
        write_file(dir / "mutated.img", bytes);
        auto run = run_scan(dir / "mutated.img", round % 10 == 0);
        ASSERT_TRUE(run.result.has_value()) << "round " << round;
        // Even a mangled volume reports at least one progress step.
        EXPECT_EQ(run.steps.empty(), false);
    }
}

}  // namespace
}  // namespace kestrilo::testing

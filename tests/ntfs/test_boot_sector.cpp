/*
 * Checks the boot-sector parser against a table of sector geometries, some accepted and some
 * refused. Each case builds a sector with make_boot_sector and cuts it to a given length. Accepted
 * cases compare the derived cluster size, record size and cluster count, and refused cases compare
 * the exact error text. A second test shows that the jump bytes, the end marker, the media byte,
 * the $MFTMirr cluster and the index block size do not change the result.
 */
#include <gtest/gtest.h>

#include "ntfs/ntfs.h"
#include "support/image_builder.h"

namespace kestrilo::testing {
namespace {

// One row of the table: an empty error means the sector must parse, and only then are the three
// expected sizes compared.
struct BootCase {
    const char* name;
    BootSectorFields fields;
    std::size_t length;
    std::string error;  // empty: parses
    std::uint64_t cluster_size = 0;
    std::uint32_t record_size = 0;
    std::uint64_t total_clusters = 0;
};

TEST(BootSector, GeometryAndErrors) {
    // Builds boot fields from bytes per sector, sectors per cluster and the signed
    // clusters-per-record byte, with 1000 sectors unless given.
    auto geometry = [](std::uint16_t bps, std::uint8_t spc, std::int8_t per_record,
                       std::uint64_t sectors = 1000) {
        BootSectorFields fields;
        fields.bytes_per_sector = bps;
        fields.sectors_per_cluster = spc;
        fields.clusters_per_record = per_record;
        fields.total_sectors = sectors;
        return fields;
    };
    BootSectorFields not_ntfs = geometry(512, 8, -10);
    not_ntfs.oem_id = "EXFAT   ";
    // In the usual row, 512 * 8 gives a 4096-byte cluster, -10 gives a 2^10 = 1024-byte record,
    // and 1000 / 8 gives 125 clusters. With 1007 sectors the count still comes out as 125, and the
    // positive 2 gives 2 * 4096 = 8192.
    const BootCase cases[] = {
        {"usual", geometry(512, 8, -10, 1000), 512, "", 4096, 1024, 125},
        {"sectors rounded down", geometry(512, 8, -10, 1007), 512, "", 4096, 1024, 125},
        {"positive clusters per record", geometry(512, 8, 2), 512, "", 4096, 8192, 125},
        {"record of 256 bytes", geometry(512, 1, -8), 512, "", 512, 256, 1000},
        {"record of 64 KiB", geometry(512, 1, -16), 512, "", 512, 65536, 1000},
        {"record size 1", geometry(512, 8, 0), 512, "invalid MFT record size 1"},
        {"record size 128", geometry(512, 8, -7), 512, "invalid MFT record size 128"},
        {"record size 128 KiB", geometry(512, 8, -17), 512, "invalid MFT record size 131072"},
        {"record size past 32 bits", geometry(512, 8, -40), 512, "invalid MFT record size 0"},
        {"record size from large clusters", geometry(4096, 128, 1), 512,
         "invalid MFT record size 524288"},
        {"bps too large", geometry(8192, 8, -10), 512, "invalid boot geometry bps=8192 spc=8"},
        {"bps zero", geometry(0, 8, -10), 512, "invalid boot geometry bps=0 spc=8"},
        {"spc zero", geometry(512, 0, -10), 512, "invalid boot geometry bps=512 spc=0"},
        {"spc too large", geometry(512, 129, -10), 512, "invalid boot geometry bps=512 spc=129"},
        {"not NTFS", not_ntfs, 512, "not an NTFS boot sector"},
        {"too short", geometry(512, 8, -10), 511, "boot sector too short"},
    };
    // A length of 511 cuts the built sector by one byte, which is how the "too short" row is made.
    for (const BootCase& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes sector = make_boot_sector(c.fields);
        sector.resize(c.length);
        auto boot = ntfs::parse_boot_sector(sector);
        // The rows that must fail check the exact error text. The -40 row expects size 0, so a
        // record size past 32 bits shows as 0 in the text.
        if (!c.error.empty()) {
            ASSERT_FALSE(boot.has_value());
            EXPECT_EQ(boot.error(), c.error);
            continue;
        }
        ASSERT_TRUE(boot.has_value()) << boot.error();
        EXPECT_EQ(boot->cluster_size, c.cluster_size);
        EXPECT_EQ(boot->mft_record_size, c.record_size);
        EXPECT_EQ(boot->total_clusters, c.total_clusters);
        EXPECT_EQ(boot->bytes_per_sector, c.fields.bytes_per_sector);
        EXPECT_EQ(boot->mft_lcn, c.fields.mft_lcn);
        EXPECT_EQ(boot->volume_serial, c.fields.volume_serial);
    }
}

TEST(BootSector, ReadsNothingButItsFields) {
    // The end marker and the jump bytes are not checked.
    Bytes sector = make_boot_sector(BootSectorFields{});
    sector[0] = sector[510] = sector[511] = std::byte{0};
    EXPECT_TRUE(ntfs::parse_boot_sector(sector).has_value());

    // Nor are the media byte, the $MFTMirr's cluster and the index block size.
    const BootSectorFields formatted{.media_descriptor = 0xF8, .mft_mirror_lcn = 6, .clusters_per_index_block = 1};
    const Bytes formatted_sector = make_boot_sector(formatted);
    EXPECT_EQ(formatted_sector[0x15], std::byte{0xF8});
    EXPECT_EQ(formatted_sector[0x38], std::byte{6});
    EXPECT_EQ(formatted_sector[0x44], std::byte{1});
    // Both sectors parse to equal values, so those three fields take no part in the result.
    EXPECT_EQ(ntfs::parse_boot_sector(formatted_sector), ntfs::parse_boot_sector(make_boot_sector(BootSectorFields{})));
}

}  // namespace
}  // namespace kestrilo::testing

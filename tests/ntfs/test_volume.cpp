/*
 * Checks raw volume access on a file of known contents: its length, exact reads that must fill the
 * whole buffer, reads widened to sector boundaries, and the error texts of failed opens. A fixture
 * writes a patterned image to a temporary folder and keeps its bytes, so each read can be compared
 * with the matching slice.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "ntfs/ntfs.h"
#include "support/image_builder.h"
#include "support/os_texts.h"

namespace kestrilo::testing {
namespace {

// The byte pattern varies with position, so a read from the wrong offset shows as a mismatch; the
// i / 251 term keeps it from simply repeating every 256 bytes.
Bytes counting_bytes(std::size_t n) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::byte>(i * 7 + i / 251);
    return b;
}

class VolumeTest : public ::testing::Test {
protected:
    ntfs::Volume open_image(std::size_t size) {
        image_ = counting_bytes(size);
        write_file(dir_ / "image.bin", image_);
        auto volume = ntfs::open_volume((dir_ / "image.bin").string());
        EXPECT_TRUE(volume) << volume.error();
        return std::move(*volume);
    }
    // Copies n bytes at offset at from the image as it was written.
    Bytes slice(std::size_t at, std::size_t n) const {
        return Bytes(image_.begin() + static_cast<std::ptrdiff_t>(at),
                     image_.begin() + static_cast<std::ptrdiff_t>(at + n));
    }
    TempDir dir_;
    Bytes image_;
};

TEST_F(VolumeTest, ExactReads) {
    ntfs::Volume volume = open_image(1000);
    EXPECT_EQ(ntfs::volume_length(volume), 1000u);
    Bytes none;
    // An empty buffer succeeds even at an offset past the end, since there is nothing to fill.
    EXPECT_TRUE(ntfs::read_exact_at(volume, 5000, none));
    Bytes ten(10);
    ASSERT_TRUE(ntfs::read_exact_at(volume, 990, ten));
    EXPECT_EQ(ten, slice(990, 10));
    Bytes twenty(20);
    auto past = ntfs::read_exact_at(volume, 990, twenty);
    ASSERT_FALSE(past);
    EXPECT_EQ(ntfs::io_error_text(past.error()), "failed to fill whole buffer");
    // An offset near 2^64 fails with an OS error text rather than the short-read text.
    auto huge = ntfs::read_exact_at(volume, UINT64_MAX - 4, ten);
    ASSERT_FALSE(huge);
    EXPECT_EQ(ntfs::io_error_text(huge.error()), os_text(kBadOffset));
}

TEST_F(VolumeTest, AlignedReads) {
    ntfs::Volume volume = open_image(10000);
    struct Case {
        const char* name;
        std::uint64_t offset;
        std::size_t length;
        std::uint64_t sector;
        bool ok;
    };
    // The 10,000-byte image ends 272 bytes into its twentieth 512-byte sector, which starts at
    // 9728. 9216 + 512 stops at that sector's start and succeeds; 9216 + 1024 would need bytes up
    // to 10,240 and fails. 9700 + 50 stays inside the file, while 9700 + 400 runs past its end.
    const Case cases[] = {
        {"inside one sector", 700, 100, 512, true},
        {"across sectors", 500, 600, 512, true},
        {"sector size 0 is a plain read", 3, 10, 0, true},
        {"sector size 1 is a plain read", 3, 10, 1, true},
        {"into the last partial sector, plain read", 9700, 50, 512, true},
        {"past the end, plain read fails", 9700, 400, 512, false},
        {"4 KiB sectors", 4095, 2, 4096, true},
        {"whole sectors", 1024, 2048, 512, true},
        {"whole sectors up to the last one", 9216, 512, 512, true},
        {"whole sectors past the end", 9216, 1024, 512, false},
        {"offset near 2^64", UINT64_MAX - 10, 5, 512, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Filled with 0xAB first, so a read that left bytes untouched would not match the slice.
        Bytes buffer(c.length, std::byte{0xAB});
        auto read = ntfs::read_aligned_at(volume, c.offset, buffer, c.sector);
        EXPECT_EQ(read.has_value(), c.ok);
        if (c.ok) {
            EXPECT_EQ(buffer, slice(c.offset, c.length));
        }
    }
}

TEST_F(VolumeTest, FailedWidenedReadLeavesTheBuffer) {
    ntfs::Volume volume = open_image(4096);
    // A sector size whose widened span starts inside the file but reaches a range
    // the length does not bound (length unknown is not the case here): use an
    // offset beyond the end so the widened read itself fails.
    Bytes buffer(100, std::byte{0x5A});
    // The read at 8000 of a 4096-byte image fails, and the buffer keeps its 0x5A fill: nothing
    // partial is copied out.
    EXPECT_FALSE(ntfs::read_aligned_at(volume, 8000, buffer, 512));
    EXPECT_EQ(buffer, Bytes(100, std::byte{0x5A}));
}

TEST_F(VolumeTest, OpenErrors) {
    std::string missing = (dir_ / "missing.img").string();
    auto volume = ntfs::open_volume(missing);
    ASSERT_FALSE(volume);
    EXPECT_EQ(volume.error(),
              "无法打开 " + missing + ": " + os_text(kNoSuchFile) + "（原始卷需管理员权限）");
    EXPECT_FALSE(std::filesystem::exists(missing));  // never created

    // A NUL inside the path never opens the file named by the part before it.
    write_file(dir_ / "cut", Bytes(600));
    // The error must contain the OS's text for an invalid name.
    std::string with_nul = (dir_ / "cut").string() + std::string("\0.img", 5);
    auto cut = ntfs::open_volume(with_nul);
    ASSERT_FALSE(cut);
    EXPECT_NE(cut.error().find(os_text(kBadName)), std::string::npos);
    // A short or non-NTFS image fails later, at its boot sector: test_opened_volume.cpp.
}

}  // namespace
}  // namespace kestrilo::testing

/*
 * Checks the little-endian reader over a nine-byte buffer: reads of 1 to 8 bytes at any offset,
 * reads that fall outside, and sub-views. A read outside gives 0 and clears ok(), and later good
 * reads do not set it again. A view counts offsets from its own start and ends at its own length.
 * A view that does not fit comes out failed and empty, and its parent stays as it was.
 */
#include <gtest/gtest.h>

#include "ntfs/byte_reader.h"
#include "support/image_builder.h"

namespace kestrilo::testing {
namespace {

using ntfs::LeReader;

// The last byte is 0x89, with its high bit set, so the widest reads show that the top byte is
// placed as read.
const Bytes kNine = bytes_of({0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x89});

TEST(ByteReader, ReadsOneToEightBytesLittleEndian) {
    struct Case {
        std::uint64_t offset;
        unsigned width;
        std::uint64_t value;
    };
    // For example, 4 bytes at offset 5 are 06 07 08 89, read back as 0x89080706.
    const Case cases[] = {
        {0, 1, 0x01},
        {1, 2, 0x0302},
        {0, 3, 0x030201},
        {5, 4, 0x89080706},
        {4, 5, 0x8908070605},
        {0, 7, 0x07060504030201},
        {1, 8, 0x8908070605040302},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.width << " bytes at " << c.offset);
        LeReader in(kNine);
        EXPECT_EQ(in.uint(c.offset, c.width), c.value);
        EXPECT_TRUE(in.ok());
    }
    LeReader fixed(kNine);
    EXPECT_EQ(fixed.u8(8), 0x89);
    EXPECT_EQ(fixed.u16(7), 0x8908);
    EXPECT_EQ(fixed.u32(0), 0x04030201u);
    EXPECT_EQ(fixed.u64(1), 0x8908070605040302u);
    EXPECT_TRUE(fixed.ok());
}

TEST(ByteReader, AReadOutsideGivesZeroAndStaysFailed) {
    struct Case {
        const char* name;
        std::uint64_t offset;
        unsigned width;
    };
    // Reading 8 bytes from offset 2 would need byte 9 of a 9-byte buffer. The near-2^64 offset
    // covers an offset plus width that would wrap past 2^64.
    const Case cases[] = {
        {"one byte past the end", 9, 1},
        {"a field that straddles the end", 8, 2},
        {"eight bytes from the second", 2, 8},
        {"an offset near 2^64", UINT64_MAX - 1, 4},
        {"width 0", 0, 0},
        {"width 9", 0, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LeReader in(kNine);
        EXPECT_EQ(in.uint(c.offset, c.width), 0u);
        EXPECT_FALSE(in.ok());
        // The flag is checked once after a group: later good reads keep it cleared.
        EXPECT_EQ(in.u8(0), 0x01);
        EXPECT_FALSE(in.ok());
    }
    LeReader fixed(kNine);
    EXPECT_EQ(fixed.u64(2), 0u);
    EXPECT_FALSE(fixed.ok());
}

TEST(ByteReader, SubViewsCountFromTheirStartAndEndAtTheirLength) {
    const LeReader whole(kNine);
    LeReader middle = whole.view(2, 4);  // bytes 03 04 05 06
    ASSERT_TRUE(middle.ok());
    EXPECT_EQ(middle.size(), 4u);
    EXPECT_EQ(middle.u32(0), 0x06050403u);
    // The view holds 4 bytes, but this read needs bytes 3 and 4 of it.
    EXPECT_EQ(middle.u16(3), 0u);  // would read byte 7 of the whole, which the view ends before
    EXPECT_FALSE(middle.ok());

    // Bytes 2 and 3 of the view at 1 are bytes 3 and 4 of the whole, 04 05.
    LeReader nested = whole.view(1, 6).view(2, 2);
    EXPECT_TRUE(nested.ok());
    EXPECT_EQ(nested.u16(0), 0x0504);

    LeReader tail = whole.from(7);
    EXPECT_EQ(tail.size(), 2u);
    EXPECT_EQ(tail.u16(0), 0x8908);
    EXPECT_TRUE(tail.ok());
    EXPECT_TRUE(whole.from(9).ok());  // the empty view at the end
    EXPECT_EQ(whole.from(9).size(), 0u);

    struct Case {
        const char* name;
        LeReader view;
    };
    // Each of these must come out failed, with size 0, and read 0 at offset 0.
    const Case failed[] = {
        {"starts past the end", whole.view(10, 0)},
        {"runs past the end", whole.view(5, 5)},
        {"a length near 2^64", whole.view(1, UINT64_MAX)},
        {"an offset near 2^64", whole.view(UINT64_MAX, 2)},
        {"a tail past the end", whole.from(10)},
        {"inside a failed view", whole.view(5, 5).view(0, 0)},
    };
    for (const Case& c : failed) {
        SCOPED_TRACE(c.name);
        LeReader view = c.view;
        EXPECT_FALSE(view.ok());
        EXPECT_EQ(view.size(), 0u);
        EXPECT_EQ(view.u8(0), 0u);
    }
    EXPECT_TRUE(whole.ok());  // a failed sub-view leaves its parent as it was
    // The view points into the caller's buffer at offset 3 rather than holding bytes of its own.
    EXPECT_EQ(whole.view(3, 2).bytes().data(), kNine.data() + 3);
}

}  // namespace
}  // namespace kestrilo::testing

/*
 * Checks the NTFS mapping-pairs decoder on hand-built byte runs, both accepted and refused with a
 * fixed error text. It also checks how the decoder treats the start and end bounds it is given,
 * and that runs made by the test builder's encoder decode back unchanged. The UTF-16LE name
 * decoder is checked on surrogates, zero units and odd lengths, and the little-endian reader on
 * eight bytes read at an unaligned offset.
 */
#include <gtest/gtest.h>

#include "ntfs/byte_reader.h"
#include "ntfs/ntfs.h"
#include "support/image_builder.h"

namespace kestrilo::testing {
namespace {

using ntfs::DataRun;

// One table row: an empty error means the decode must succeed with exactly these runs; otherwise
// it must fail with exactly this text.
struct PairsCase {
    const char* name;
    Bytes bytes;
    std::vector<DataRun> runs;
    std::string error;
};

TEST(MappingPairs, DecodesAndRefuses) {
    // Tracing the first row: header 0x21 gives a 1-byte length 0x10 and a 2-byte offset 0x0400, so
    // 16 clusters at LCN 1024. Header 0x01 has no offset field, so it is a sparse run of 8. Header
    // 0x11 adds the signed delta 0xFF, that is -1, giving LCN 1023. A zero header ends the list
    // even as the first byte, and a zero-cluster run is kept. An LCN below zero, or past the
    // signed range after adding a delta, is refused.
    const PairsCase cases[] = {
        {"three runs with a sparse one and a negative delta",
         bytes_of({0x21, 0x10, 0x00, 0x04, 0x01, 0x08, 0x11, 0x04, 0xFF, 0x00}),
         {{1024, 16}, {std::nullopt, 8}, {1023, 4}}, ""},
        {"length field of 9 bytes", bytes_of({0x09, 0x01}), {}, "malformed mapping pairs"},
        {"length field of 0 bytes", bytes_of({0x10, 0x01}), {}, "malformed mapping pairs"},
        {"offset field of 9 bytes", bytes_of({0x91, 0x01}), {}, "malformed mapping pairs"},
        {"pair past the end", bytes_of({0x31, 0x10, 0x00, 0x04}), {}, "malformed mapping pairs"},
        {"first header zero", bytes_of({0x00, 0x21, 0x10}), {}, ""},
        {"zero clusters accepted", bytes_of({0x11, 0x00, 0x05, 0x00}), {{5, 0}}, ""},
        {"negative first lcn", bytes_of({0x11, 0x01, 0xFF, 0x00}), {}, "negative LCN"},
        {"lcn overflow",
         bytes_of({0x81, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x11, 0x01, 0x01}),
         {}, "LCN overflow"},
        {"eight-byte lengths",
         bytes_of({0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00}),
         {{std::nullopt, UINT64_MAX}}, ""},
        {"no terminator: ends at the buffer", bytes_of({0x11, 0x02, 0x03}), {{3, 2}}, ""},
    };
    for (const PairsCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Decodes the whole buffer; the start and end bounds are checked in the next test.
        auto runs = ntfs::decode_mapping_pairs(c.bytes, 0, c.bytes.size());
        if (!c.error.empty()) {
            ASSERT_FALSE(runs.has_value());
            EXPECT_EQ(runs.error(), c.error);
        } else {
            ASSERT_TRUE(runs.has_value()) << runs.error();
            EXPECT_EQ(*runs, c.runs);
        }
    }
}

TEST(MappingPairs, EmptyRangeAndEndPastBuffer) {
    Bytes pairs = bytes_of({0x11, 0x02, 0x03, 0x00});
    // A zero-byte range, and a start past the buffer's end, both decode to no runs rather than an
    // error.
    EXPECT_TRUE(ntfs::decode_mapping_pairs(pairs, 4, 4)->empty());
    EXPECT_TRUE(ntfs::decode_mapping_pairs(pairs, 9, 2)->empty());
    // An end beyond the buffer is the buffer's end.
    EXPECT_EQ(ntfs::decode_mapping_pairs(pairs, 0, 1000)->size(), 1u);
}

TEST(MappingPairs, RoundTripsTheBuilder) {
    // Reaching LCN 1<<40 from 40 needs a six-byte offset field, and dropping back to LCN 2 needs a
    // negative delta, so encoder and decoder must agree on signed, variable-width deltas.
    std::vector<DataRun> runs = {{100, 3}, {std::nullopt, 5}, {40, 7}, {1ull << 40, 1}, {2, 9}};
    Bytes pairs = encode_mapping_pairs(runs);
    EXPECT_EQ(*ntfs::decode_mapping_pairs(pairs, 0, pairs.size()), runs);
}

TEST(Utf16, DecodesNames) {
    auto decode = [](std::initializer_list<int> units) {
        return ntfs::utf16le_to_string(bytes_of(units));
    };
    EXPECT_EQ(decode({'a', 0, 'b', 0}), "ab");
    EXPECT_EQ(decode({0x2D, 0x4E, 0x87, 0x65}), "中文");
    // A surrogate pair is joined into one code point outside the basic plane.
    EXPECT_EQ(decode({0x3D, 0xD8, 0x00, 0xDE}), "\U0001F600");
    EXPECT_EQ(decode({0x3D, 0xD8, 'a', 0}), "\uFFFDa");    // lone high surrogate
    EXPECT_EQ(decode({0x00, 0xDE}), "\uFFFD");             // lone low surrogate
    EXPECT_EQ(decode({'a', 0, 0, 0}), std::string("a\0", 2));  // zero units kept
    // An odd byte count gives an empty string, not a partial decode.
    EXPECT_EQ(decode({'a', 0, 'b'}), "");                  // odd byte count
}

TEST(ReadU64, ReadsLittleEndian) {
    Bytes b = bytes_of({1, 2, 3, 4, 5, 6, 7, 8, 9});
    ntfs::LeReader reader(b);
    // Reading at offset 1 takes bytes 2 through 9, with the lowest address as the least
    // significant byte.
    EXPECT_EQ(reader.u64(1), 0x0908070605040302ull);
    EXPECT_TRUE(reader.ok());
}

}  // namespace
}  // namespace kestrilo::testing

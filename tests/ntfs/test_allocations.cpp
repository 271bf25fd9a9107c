// Work done per record or per read that must not allocate: refusing a record
// header (a walk meets millions of empty $MFT slots) and a read of whole
// sectors (the run reader's 8 MiB pieces). This file replaces the global operator new of the test program to
// count the allocations made between two points of one thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <new>

#include "ntfs/ntfs.h"
#include "support/image_builder.h"

namespace {

thread_local std::size_t allocations = 0;

}  // namespace

void* operator new(std::size_t size) {
    ++allocations;
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace kestrilo::testing {
namespace {

TEST(RecordAllocations, RefusedHeadersAllocateNothing) {
    Bytes torn = RecordBuilder().build();
    torn[1022] ^= std::byte{0xFF};
    Bytes bad_offset = RecordBuilder().usa(0x30, 1).build();
    put_u16(bad_offset, 0x14, 40);
    struct Case {
        const char* name;
        Bytes bytes;
    };
    Case cases[] = {
        {"an empty slot", Bytes(1024)},
        {"a short buffer", Bytes(40)},
        {"BAAD", RecordBuilder().signature("BAAD").build()},
        {"a torn stride", torn},
        {"a bad attribute offset", bad_offset},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = allocations;
        auto header = ntfs::parse_record_header(c.bytes, 1024);
        const std::size_t made = allocations - before;
        EXPECT_FALSE(header);
        EXPECT_EQ(made, 0u);
    }
    // The counter does count: the text of a fault is made, at the edge.
    Bytes empty(1024);
    const std::size_t before = allocations;
    EXPECT_EQ(ntfs::parse_file_record(empty, 0, 1024).error(), "not a FILE record");
    EXPECT_GT(allocations - before, 0u);
}

TEST(ReadAllocations, WholeSectorsAreReadStraightIntoTheBuffer) {
    TempDir dir;
    Bytes image(64 * 1024);
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::byte>(i % 251);
    write_file(dir.path() / "image.bin", image);
    auto volume = ntfs::open_volume((dir.path() / "image.bin").string());
    ASSERT_TRUE(volume);
    Bytes buffer(8192);

    std::size_t before = allocations;
    ASSERT_TRUE(ntfs::read_aligned_at(*volume, 4096, buffer, 512));
    EXPECT_EQ(allocations - before, 0u);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), image.begin() + 4096));

    // A request that starts inside a sector is widened through a buffer of its own.
    before = allocations;
    ASSERT_TRUE(ntfs::read_aligned_at(*volume, 4100, buffer, 512));
    EXPECT_GT(allocations - before, 0u);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), image.begin() + 4100));
}

}  // namespace
}  // namespace kestrilo::testing

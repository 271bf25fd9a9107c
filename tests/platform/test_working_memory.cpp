// Working memory: large blocks come on 2 MiB boundaries, zeroed and writable;
// small ones from the usual allocator; both give back what they took. Advice
// for huge pages leaves a block's bytes as they are.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace kestrilo::testing {
namespace {

TEST(WorkingMemory, LargeBlocksAreAlignedZeroedAndWritable) {
    for (const std::size_t bytes : {std::size_t{1} << 20, (std::size_t{2} << 20) + 1,
                                    std::size_t{5'000'000}}) {
        void* at = platform::map_working_memory(bytes);
        ASSERT_NE(at, nullptr) << bytes;
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(at) % (std::uintptr_t{2} << 20), 0u);
        auto* block = static_cast<unsigned char*>(at);
        EXPECT_EQ(block[0], 0);
        EXPECT_EQ(block[bytes - 1], 0);
        block[0] = 1;
        block[bytes - 1] = 2;
        platform::unmap_working_memory(at, bytes);
    }
    EXPECT_EQ(platform::map_working_memory(0), nullptr);
    EXPECT_EQ(platform::map_working_memory(SIZE_MAX), nullptr);
}

TEST(WorkingMemory, ListsGrowAcrossTheLargeSize) {
    std::vector<std::uint64_t, platform::WorkingMemoryAllocator<std::uint64_t>> list;
    for (std::uint64_t i = 0; i < 1'000'000; ++i) list.push_back(i);  // small blocks, then large
    std::uint64_t sum = 0;
    for (std::uint64_t v : list) sum += v;
    EXPECT_EQ(sum, 999'999ull * 1'000'000 / 2);
    list.clear();
    list.shrink_to_fit();  // a large block back, then none
    EXPECT_EQ(list.capacity(), 0u);
}

TEST(WorkingMemory, ByteBuffersOnBothSidesOfTheLargeSizeAreWritableAndMove) {
    for (const std::size_t bytes : {std::size_t{1}, std::size_t{4096}, (std::size_t{1} << 20) - 1,
                                    std::size_t{1} << 20, std::size_t{3'000'000}}) {
        platform::WorkingBytes buffer(bytes);
        ASSERT_NE(buffer.data(), nullptr) << bytes;
        EXPECT_EQ(buffer.size(), bytes);
        buffer.data()[0] = std::byte{1};
        buffer.data()[bytes - 1] = std::byte{2};
        std::byte* const at = buffer.data();

        platform::WorkingBytes moved(std::move(buffer));
        EXPECT_EQ(moved.data(), at);
        EXPECT_EQ(moved.size(), bytes);
        EXPECT_EQ(buffer.data(), nullptr);  // a moved-from buffer is empty
        EXPECT_EQ(buffer.size(), 0u);

        platform::WorkingBytes other(16);
        other = std::move(moved);  // gives its own block back, takes this one
        EXPECT_EQ(other.data(), at);
        EXPECT_EQ(other.data()[bytes - 1], std::byte{2});
    }
    const platform::WorkingBytes empty(0);
    EXPECT_EQ(empty.data(), nullptr);
    EXPECT_EQ(empty.size(), 0u);
}

TEST(WorkingMemory, AdvisedBlocksKeepTheirBytesAndGrow) {
    // Blocks smaller than a huge page, holding one boundary, and starting off
    // one: the advice covers only whole pieces inside, never the bytes.
    struct Case {
        const char* name;
        std::size_t bytes;
        std::size_t offset;  // where the block starts inside its allocation
    };
    const Case cases[] = {
        {"below a huge page", 100'000, 0},
        {"one boundary inside", 3'000'000, 0},
        {"several pieces, start off a boundary", 9'000'000, 12'345},
    };
    for (const Case& c : cases) {
        std::vector<unsigned char> held(c.bytes + c.offset);
        for (std::size_t i = 0; i < held.size(); ++i) held[i] = static_cast<unsigned char>(i * 7);
        platform::advise_huge_pages(held.data() + c.offset, c.bytes);
        bool same = true;
        for (std::size_t i = 0; i < held.size(); ++i) same &= held[i] == static_cast<unsigned char>(i * 7);
        EXPECT_TRUE(same) << c.name;
        held[held.size() - 1] = 1;
        EXPECT_EQ(held[held.size() - 1], 1) << c.name;
    }

    // A list reserved and advised fills as any other.
    std::vector<std::uint64_t> list;
    list.reserve(1'000'000);
    platform::advise_huge_pages(list.data(), list.capacity() * sizeof(std::uint64_t));
    for (std::uint64_t i = 0; i < 1'000'000; ++i) list.push_back(i);
    EXPECT_EQ(list[999'999], 999'999u);

    // Nothing to advise: no block, no bytes, a size past the address space.
    platform::advise_huge_pages(nullptr, 1'000'000);
    platform::advise_huge_pages(list.data(), 0);
    platform::advise_huge_pages(list.data(), SIZE_MAX);
    EXPECT_EQ(list[0], 0u);
}

}  // namespace
}  // namespace kestrilo::testing

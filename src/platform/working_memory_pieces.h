// The working memory's pieces, alike on every system: whole 2 MiB pieces on
// 2 MiB boundaries, the size of a huge page on Linux.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kestrilo::platform {

inline constexpr std::size_t kHugePage = std::size_t{2} << 20;

// The size rounded up to whole pieces.
inline std::size_t whole_huge_pages(std::size_t bytes) {
    return (bytes + kHugePage - 1) / kHugePage * kHugePage;
}

// The first piece boundary at or above the address.
inline std::uintptr_t next_piece_boundary(std::uintptr_t at) {
    return (at + kHugePage - 1) / kHugePage * kHugePage;
}

}  // namespace kestrilo::platform

#include <sys/mman.h>

#include <cstdint>

#include "platform/platform.h"
#include "platform/working_memory_pieces.h"

namespace kestrilo::platform {
void* map_working_memory(std::size_t bytes) {
    if (bytes == 0 || bytes > SIZE_MAX - 2 * kHugePage) return nullptr;
    const std::size_t length = whole_huge_pages(bytes);
    // One huge page more than needed, so that a 2 MiB boundary lies inside;
    // the ends around the aligned part are given back at once.
    const std::size_t mapped = length + kHugePage;
    void* raw = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    const auto start = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t aligned = next_piece_boundary(start);
    if (aligned > start) munmap(raw, aligned - start);
    const std::uintptr_t tail = aligned + length;
    if (const std::uintptr_t end = start + mapped; end > tail)
        munmap(reinterpret_cast<void*>(tail), end - tail);
    // Only advice: without huge pages the memory works the same, only slower.
    madvise(reinterpret_cast<void*>(aligned), length, MADV_HUGEPAGE);
    return reinterpret_cast<void*>(aligned);
}

void unmap_working_memory(void* at, std::size_t bytes) {
    if (at != nullptr) munmap(at, whole_huge_pages(bytes));
}

void advise_huge_pages(void* at, std::size_t bytes) {
    if (at == nullptr) return;
    // madvise takes whole pages; the pieces outside the block's own bytes,
    // shared with other allocations, are left as they are.
    const auto start = reinterpret_cast<std::uintptr_t>(at);
    if (bytes > UINTPTR_MAX - start) return;
    const std::uintptr_t first = next_piece_boundary(start);
    const std::uintptr_t end = (start + bytes) / kHugePage * kHugePage;
    if (end > first) madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
}

}  // namespace kestrilo::platform

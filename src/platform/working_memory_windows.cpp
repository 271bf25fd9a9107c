// Working memory on Windows: whole 2 MiB pieces on 2 MiB boundaries, as on
// Linux, from VirtualAlloc. Large pages need a privilege that ordinary users
// lack, so the pieces are of ordinary pages.
#include "platform/win32_handle.h"
#include "platform/working_memory_pieces.h"

#include <cstdint>

namespace kestrilo::platform {
void* map_working_memory(std::size_t bytes) {
    if (bytes == 0 || bytes > SIZE_MAX - 2 * kHugePage) return nullptr;
    const std::size_t length = whole_huge_pages(bytes);
    // A reservation one piece longer shows an aligned place; it is given back
    // and the aligned part taken. Another thread may take the place between
    // the two calls, so this is tried a few times.
    for (int attempt = 0; attempt < 8; ++attempt) {
        void* probe = VirtualAlloc(nullptr, length + kHugePage, MEM_RESERVE, PAGE_NOACCESS);
        if (probe == nullptr) return nullptr;
        const auto start = reinterpret_cast<std::uintptr_t>(probe);
        const std::uintptr_t aligned = next_piece_boundary(start);
        VirtualFree(probe, 0, MEM_RELEASE);
        void* at = VirtualAlloc(reinterpret_cast<void*>(aligned), length, MEM_RESERVE | MEM_COMMIT,
                                PAGE_READWRITE);
        if (at != nullptr) return at;
    }
    // Without the boundary: the memory works the same.
    return VirtualAlloc(nullptr, length, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void unmap_working_memory(void* at, std::size_t) {
    if (at != nullptr) VirtualFree(at, 0, MEM_RELEASE);
}

// Large pages are out of reach here (see above); the block stays as it is.
void advise_huge_pages(void*, std::size_t) {}

}  // namespace kestrilo::platform

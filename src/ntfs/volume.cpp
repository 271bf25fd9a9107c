#include <algorithm>

#include "ntfs/messages.h"
#include "ntfs/ntfs.h"
#include "text/text.h"

namespace kestrilo::ntfs {

std::expected<Volume, std::string> open_volume(const std::string& path) {
    auto file = platform::ReadOnlyFile::open(path);
    if (!file) {
        std::string error = io_error_text(file.error());
        return std::unexpected(text::fill_slots(messages::kCannotOpen, {path, error}));
    }
    return Volume{std::move(*file)};
}

std::expected<void, IoError> read_exact_at(const Volume& volume, std::uint64_t offset,
                                           std::span<std::byte> buffer) {
    return volume.file.read_exact_at(offset, buffer);
}

std::uint64_t volume_length(const Volume& volume) { return volume.file.length(); }

// Some devices accept only reads of whole sectors (a raw volume on Windows, a
// disk opened for direct I/O), so a request that starts or ends inside a sector
// is widened to the sectors around it and the asked-for bytes are copied out.
// A request of whole sectors is what the widened read would ask for anyway, and
// is read straight into the caller's buffer; on an error that buffer may then
// hold part of the data, as after read_exact_at.
std::expected<void, IoError> read_aligned_at(const Volume& volume, std::uint64_t offset,
                                             std::span<std::byte> buffer,
                                             std::uint64_t sector_size) {
    const std::uint64_t s = sector_size;
    const std::uint64_t len = buffer.size();
    if (s < 2 || len == 0) return read_exact_at(volume, offset, buffer);
    if (offset % s == 0 && len % s == 0) return read_exact_at(volume, offset, buffer);

    const std::uint64_t head = offset % s;
    const std::uint64_t start = offset - head;
    // Rounded up to a whole sector; near 2^64 the sum wraps to a small value and
    // the span test below falls back to the plain read.
    const std::uint64_t x = saturating_add(offset, len) + s - 1;
    std::uint64_t end = x - x % s;
    if (std::uint64_t length = volume_length(volume); length > 0)
        end = std::min(end, length - length % s);
    const std::uint64_t widened_span = end >= start ? end - start : 0;
    if (widened_span < head + len) return read_exact_at(volume, offset, buffer);

    std::vector<std::byte> widened(widened_span);
    if (auto read = read_exact_at(volume, start, widened); !read) return read;
    std::copy_n(widened.begin() + static_cast<std::ptrdiff_t>(head), len, buffer.begin());
    return {};
}

}  // namespace kestrilo::ntfs

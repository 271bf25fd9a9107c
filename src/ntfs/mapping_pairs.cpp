// Mapping pairs: a header byte (offset size << 4 | length size), the run length,
// then the signed distance from the previous run's first cluster.
#include <algorithm>

#include "ntfs/messages.h"
#include "ntfs/ntfs.h"

namespace kestrilo::ntfs {

std::expected<std::vector<DataRun>, std::string> decode_mapping_pairs(
    std::span<const std::byte> buffer, std::size_t start, std::size_t end) {
    end = std::min(end, buffer.size());
    std::vector<DataRun> runs;
    std::int64_t prev = 0;
    std::size_t pos = start;
    while (pos < end) {
        unsigned header = std::to_integer<unsigned>(buffer[pos]);
        if (header == 0) break;
        unsigned length_size = header & 0x0F;
        unsigned offset_size = header >> 4;
        if (header > 0x8F || length_size < 1 || length_size > 8)
            return std::unexpected(messages::kMalformedPairs);
        if (1 + length_size + offset_size > end - pos)
            return std::unexpected(messages::kMalformedPairs);

        std::uint64_t clusters = 0;
        for (unsigned i = 0; i < length_size; ++i)
            clusters |= std::to_integer<std::uint64_t>(buffer[pos + 1 + i]) << (8 * i);

        DataRun run{std::nullopt, clusters};
        if (offset_size > 0) {
            std::uint64_t raw = 0;
            const std::size_t at = pos + 1 + length_size;
            for (unsigned i = 0; i < offset_size; ++i)
                raw |= std::to_integer<std::uint64_t>(buffer[at + i]) << (8 * i);
            // Sign-extend from the top bit of the last byte.
            if (offset_size < 8 && (raw >> (8 * offset_size - 1)) & 1)
                raw |= ~std::uint64_t{0} << (8 * offset_size);
            auto delta = static_cast<std::int64_t>(raw);
            std::int64_t lcn = 0;
            if (__builtin_add_overflow(prev, delta, &lcn))
                return std::unexpected(messages::kLcnOverflow);
            if (lcn < 0) return std::unexpected(messages::kNegativeLcn);
            prev = lcn;
            run.lcn = static_cast<std::uint64_t>(lcn);
        }
        runs.push_back(run);
        pos += 1 + length_size + offset_size;
    }
    return runs;
}

}  // namespace kestrilo::ntfs

// Mapping pairs: a header byte (offset size << 4 | length size), the run length,
// then the signed distance from the previous run's first cluster.
#include <algorithm>

#include "ntfs/byte_reader.h"
#include "ntfs/messages.h"
#include "ntfs/ntfs.h"

namespace kestrilo::ntfs {

std::expected<std::vector<DataRun>, std::string> decode_mapping_pairs(
    std::span<const std::byte> buffer, std::size_t start, std::size_t end) {
    end = std::min(end, buffer.size());
    // The pairs' bytes; nothing when start lies at or past their end.
    LeReader in = start < end ? LeReader(buffer.subspan(start, end - start)) : LeReader();
    std::vector<DataRun> runs;
    std::int64_t prev = 0;
    for (std::uint64_t pos = 0; pos < in.size();) {
        const unsigned header = in.u8(pos);
        if (header == 0) break;
        const unsigned length_size = header & 0x0F;
        const unsigned offset_size = header >> 4;
        if (header > 0x8F || length_size < 1 || length_size > 8)
            return std::unexpected(messages::kMalformedPairs);

        DataRun run{std::nullopt, in.uint(pos + 1, length_size)};  // 0 clusters is accepted
        std::uint64_t raw = offset_size > 0 ? in.uint(pos + 1 + length_size, offset_size) : 0;
        if (!in.ok()) return std::unexpected(messages::kMalformedPairs);  // a pair past the end

        if (offset_size > 0) {
            // Sign-extend from the top bit of the last byte.
            if (offset_size < 8 && (raw >> (8 * offset_size - 1)) & 1)
                raw |= ~std::uint64_t{0} << (8 * offset_size);
            const auto delta = static_cast<std::int64_t>(raw);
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

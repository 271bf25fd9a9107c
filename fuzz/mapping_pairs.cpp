// Mapping pairs of any bytes: the decoder stays inside [start, end) and inside
// the buffer whatever end it is given, and its runs have sound cluster numbers.
#include <cstdint>

#include "fuzz/harness.h"
#include "ntfs/ntfs.h"

namespace kestrilo::fuzz {

void mapping_pairs(Input input) {
    auto runs = ntfs::decode_mapping_pairs(input, 0, input.size());
    // An end past the buffer is cut to the buffer.
    auto unbounded = ntfs::decode_mapping_pairs(input, 0, SIZE_MAX);
    FUZZ_CHECK(runs == unbounded);
    if (runs) {
        // Every pair takes at least two bytes, the header and one length byte.
        FUZZ_CHECK(runs->size() <= input.size() / 2);
        for (const auto& run : *runs)
            if (run.lcn) FUZZ_CHECK(*run.lcn <= static_cast<std::uint64_t>(INT64_MAX));
    }
    // Starting anywhere inside (as a record's pairs offset does) or past the end.
    if (!input.empty()) {
        const std::size_t start = std::to_integer<std::size_t>(input[0]) % (input.size() + 1);
        (void)ntfs::decode_mapping_pairs(input, start, input.size());
        (void)ntfs::decode_mapping_pairs(input, input.size() + 1, input.size());
    }
}

}  // namespace kestrilo::fuzz

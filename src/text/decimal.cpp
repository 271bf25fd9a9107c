/*
 * Reads an unsigned decimal number no greater than 2^64 - 1, with at most one leading plus sign.
 * An empty text, a lone "+", any other character or an overflow gives no value.
 */
#include <limits>

#include "text/text.h"

namespace kestrilo::text {

std::optional<std::uint64_t> read_decimal_u64(std::string_view text) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // For value 1844674407370955161, digit 6 is refused ((kMax - 6) / 10 is ...160), while
        // digit 5 is accepted and gives kMax.
        if (value > (kMax - digit) / 10) return std::nullopt;  // past 2^64 - 1
        value = value * 10 + digit;
    }
    return value;
}

}  // namespace kestrilo::text

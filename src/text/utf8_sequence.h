// The one decoder of a UTF-8 sequence, shared by the validity check, the
// repair, the JSON escaper and the trim. Internal to the text library.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <unicode/utf8.h>

namespace kestrilo::text::detail {

// The sequence that starts at `at`: its code point, negative when it is
// ill-formed, and its length, which for an ill-formed one is its maximal
// ill-formed part (at least one byte), the part one U+FFFD replaces.
struct Utf8Sequence {
    std::int32_t code_point = 0;
    std::size_t length = 0;
};

inline Utf8Sequence utf8_sequence_at(std::string_view text, std::size_t at) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data() + at);
    // A sequence is at most 4 bytes long, so the decoder never needs a longer
    // view (and its 32-bit lengths never see a long text).
    const auto length = static_cast<std::int32_t>(std::min<std::size_t>(4, text.size() - at));
    std::int32_t used = 0;
    UChar32 code_point = 0;
    U8_NEXT(bytes, used, length, code_point);
    return {code_point, static_cast<std::size_t>(used)};
}

inline constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";  // U+FFFD

}  // namespace kestrilo::text::detail

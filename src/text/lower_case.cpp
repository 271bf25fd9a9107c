// Lower-casing: the Unicode full mapping, with an ASCII fast path because the
// scan's filter lower-cases names of deleted records by the million and
// almost every name is ASCII.
#include <algorithm>
#include <cstdint>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "text/text.h"

namespace kestrilo::text {

bool is_ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string ascii_lower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) c = ascii_lower(c);
    return lower;
}

std::string ascii_upper(std::string_view text) {
    std::string upper(text);
    for (char& c : upper) c = ascii_upper(c);
    return upper;
}

std::string to_lower(std::string_view text) {
    if (is_ascii(text)) return ascii_lower(text);
    // The root locale gives the language-neutral full mapping, final sigma included.
    auto unicode = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    unicode.toLower(icu::Locale::getRoot());
    std::string lower;
    unicode.toUTF8String(lower);
    return lower;
}

}  // namespace kestrilo::text

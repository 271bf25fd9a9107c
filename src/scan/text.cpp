// Text rules shared by the scan and the recovery: full lower-case mapping and
// trimming of Unicode white space, and the ASCII helpers they build on. Both have an ASCII fast path because the MFT walk
// runs the filter on every deleted record, and almost every name is ASCII.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "scan/scan.h"

namespace kestrilo::scan {
namespace {

// The ASCII members of White_Space: tab, line feed, vertical tab, form feed,
// carriage return and space (0x1C to 0x1F are not white space).
bool is_ascii_white_space(unsigned char c) {
    return c == ' ' || (c >= 0x09 && c <= 0x0D);
}

// Decodes the code point that starts at `pos`; malformed bytes give a negative
// value and advance by at least one byte.
UChar32 next_code_point(std::string_view text, std::size_t& pos) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    auto i = static_cast<std::int32_t>(pos);
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    pos = static_cast<std::size_t>(i);
    return c;
}

// The code point that ends just before `end`, moving `end` back to its start.
UChar32 previous_code_point(std::string_view text, std::size_t& end) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    auto i = static_cast<std::int32_t>(end);
    UChar32 c = 0;
    U8_PREV(bytes, 0, i, c);
    end = static_cast<std::size_t>(i);
    return c;
}

bool is_white_space(UChar32 c) { return c >= 0 && u_isUWhiteSpace(c) != 0; }

}  // namespace

bool is_ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string ascii_lower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) c = ascii_lower(c);
    return lower;
}

std::string_view extension_of(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    return dot == std::string_view::npos ? name : name.substr(dot + 1);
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

std::string_view trim(std::string_view text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end) {
        const auto byte = static_cast<unsigned char>(text[begin]);
        if (byte < 0x80) {
            if (!is_ascii_white_space(byte)) {
                break;
            }
            ++begin;
            continue;
        }
        std::size_t next = begin;
        if (!is_white_space(next_code_point(text, next))) {
            break;
        }
        begin = next;
    }
    while (end > begin) {
        const auto byte = static_cast<unsigned char>(text[end - 1]);
        if (byte < 0x80) {
            if (!is_ascii_white_space(byte)) {
                break;
            }
            --end;
            continue;
        }
        std::size_t start = end;
        if (!is_white_space(previous_code_point(text, start)) || start < begin) {
            break;
        }
        end = start;
    }
    return text.substr(begin, end - begin);
}

}  // namespace kestrilo::scan

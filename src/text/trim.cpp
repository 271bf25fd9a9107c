// Trimming of Unicode white space, with an ASCII fast path: the filter trims
// its texts once per scan, but the page's texts may hold any character.
#include <cstddef>

#include <unicode/uchar.h>

#include "text/text.h"
#include "text/utf8_sequence.h"

namespace kestrilo::text {
namespace {

// The ASCII members of White_Space: tab, line feed, vertical tab, form feed,
// carriage return and space (0x1C to 0x1F are not white space).
bool is_ascii_white_space(unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }

bool is_white_space(std::int32_t code_point) {
    return code_point >= 0 && u_isUWhiteSpace(code_point) != 0;
}

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The code point that ends just before `end`, moving `end` back to its start:
// the sequence that starts at the nearest byte before `end` that is not a
// continuation byte (at most three back) and ends exactly at `end`; a negative
// value when there is none.
std::int32_t previous_code_point(std::string_view text, std::size_t& end) {
    std::size_t start = end - 1;
    while (start > 0 && end - start < 4 && is_continuation(static_cast<unsigned char>(text[start])))
        --start;
    const detail::Utf8Sequence sequence = detail::utf8_sequence_at(text.substr(0, end), start);
    if (sequence.code_point < 0 || start + sequence.length != end) return -1;
    end = start;
    return sequence.code_point;
}

}  // namespace

std::string_view trim(std::string_view text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end) {
        const auto byte = static_cast<unsigned char>(text[begin]);
        if (byte < 0x80) {
            if (!is_ascii_white_space(byte)) break;
            ++begin;
            continue;
        }
        const detail::Utf8Sequence sequence = detail::utf8_sequence_at(text, begin);
        if (!is_white_space(sequence.code_point)) break;
        begin += sequence.length;
    }
    while (end > begin) {
        const auto byte = static_cast<unsigned char>(text[end - 1]);
        if (byte < 0x80) {
            if (!is_ascii_white_space(byte)) break;
            --end;
            continue;
        }
        std::size_t start = end;
        if (!is_white_space(previous_code_point(text, start)) || start < begin) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

}  // namespace kestrilo::text

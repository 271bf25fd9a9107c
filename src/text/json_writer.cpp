/*
 * Writes JSON text: integers through std::to_chars, strings quoted and escaped, and a JsonWriter
 * that tracks nesting depth and whether the next item is the first in its container. It uses that
 * to place commas and, when indented, new lines. A container is bracketed by open and close, and
 * each item or member is preceded by element or key, so a member's value follows its key with no
 * comma.
 */
#include "text/json_writer.h"

#include <charconv>

#include "text/utf8_sequence.h"

namespace kestrilo::text {

void append_json_u64(std::string& out, std::uint64_t value) {
    char digits[20];
    const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
    (void)ec;  // 20 digits always suffice for a u64
    out.append(digits, end);
}

void append_json_i64(std::string& out, std::int64_t value) {
    char digits[20];
    const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
    (void)ec;  // a sign and 19 digits always suffice for an i64
    out.append(digits, end);
}

void JsonWriter::open(char bracket) {
    out_.push_back(bracket);
    // Depth counts spaces of indentation, two per level of nesting.
    depth_ += 2;
    first_ = true;
}

void JsonWriter::close(char bracket) {
    depth_ -= 2;
    // The bracket goes on its own line at the outer depth, so an empty indented container still
    // comes out as "{\n}". Setting first_ to false gives the next sibling its comma.
    if (indented_) new_line();
    out_.push_back(bracket);
    first_ = false;
}

void JsonWriter::element() {
    if (!first_) out_.push_back(',');
    if (indented_) new_line();
    first_ = false;
}

void JsonWriter::key(std::string_view name) {
    element();
    append_json_string(out_, name);
    out_.append(indented_ ? ": " : ":");
}

void JsonWriter::nullable_member(std::string_view name, const std::optional<std::string>& value) {
    key(name);
    if (value) append_json_string(out_, *value);
    else out_.append("null");
}

void JsonWriter::new_line() {
    out_.push_back('\n');
    out_.append(static_cast<std::size_t>(depth_), ' ');
}

void append_json_string(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out.push_back('"');
    // Runs of bytes needing no escape are not copied byte by byte but appended in one piece when
    // an escape or the end is reached.
    std::size_t plain_from = 0;  // the start of the text not yet copied
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            const detail::Utf8Sequence sequence = detail::utf8_sequence_at(text, i);
            // The bytes of an invalid sequence are replaced by one replacement character. Valid
            // sequences stay in the plain run and are copied unchanged.
            if (sequence.code_point < 0) {
                out.append(text.substr(plain_from, i - plain_from));
                out.append(detail::kReplacementCharacter);
                plain_from = i + sequence.length;
            }
            i += sequence.length - 1;
            continue;
        }
        if (c >= 0x20 && c != '"' && c != '\\') {
            continue;
        }
        out.append(text.substr(plain_from, i - plain_from));
        plain_from = i + 1;
        out.push_back('\\');
        switch (c) {
            case '"': out.push_back('"'); break;
            case '\\': out.push_back('\\'); break;
            case '\b': out.push_back('b'); break;
            case '\t': out.push_back('t'); break;
            case '\n': out.push_back('n'); break;
            case '\f': out.push_back('f'); break;
            case '\r': out.push_back('r'); break;
            default:
                out.append("u00");
                out.push_back(kHex[c >> 4]);
                out.push_back(kHex[c & 0x0F]);
                break;
        }
    }
    out.append(text.substr(plain_from));
    out.push_back('"');
}

}  // namespace kestrilo::text

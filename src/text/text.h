// Text rules under every other library: message slots, trimming and
// lower-casing by the Unicode rules with their ASCII forms, file name
// extensions, UTF-8 validity and repair, decimal numbers and the quoted
// literal of an error text. The JSON writer and its string escaper are in
// text/json_writer.h. Depends on nothing of the program's own.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace kestrilo::text {

// ---------------------------------------------------------------------------
// Message templates (fill_slots.cpp)

// Fills each "{}" of a message template with the next value, in order
// (g++ 12 has no <format>). Extra slots stay empty; extra values are dropped.
std::string fill_slots(std::string_view message, std::initializer_list<std::string_view> values);

// ---------------------------------------------------------------------------
// Case and white space (lower_case.cpp, trim.cpp)

// Every byte below 0x80.
bool is_ascii(std::string_view text);
// A to Z lower-cased, every other byte as it is.
inline char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
std::string ascii_lower(std::string_view text);
// a to z upper-cased, every other byte as it is.
inline char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
std::string ascii_upper(std::string_view text);
// The Unicode full lower-case mapping of the root locale (a final capital
// sigma becomes the final small sigma); ill-formed UTF-8 becomes U+FFFD.
std::string to_lower(std::string_view text);
// Removes Unicode white space (the White_Space property) at both ends.
std::string_view trim(std::string_view text);

// ---------------------------------------------------------------------------
// File names (extension.cpp)

// The text after a name's last '.', or the whole name when it holds none.
std::string_view extension_of(std::string_view name);

// ---------------------------------------------------------------------------
// UTF-8 (utf8.cpp)

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above
// U+10FFFF. A NUL byte is a well-formed character.
bool is_valid_utf8(std::string_view text);
// Every maximal ill-formed part (as the Unicode standard recommends) becomes
// one U+FFFD; well-formed text is returned as it is.
std::string repair_utf8(std::string_view text);

// ---------------------------------------------------------------------------
// Numbers (decimal.cpp)

// An unsigned decimal number: an optional '+', then one or more digits 0 to 9
// (leading zeros allowed), nothing else, at most 2^64 - 1. Nothing otherwise.
std::optional<std::uint64_t> read_decimal_u64(std::string_view text);

// ---------------------------------------------------------------------------
// Error texts (quoted_literal.cpp)

// "\"text\"" with the escapes of a quoted literal: \", \\, \n, \t, \r, \0, and
// \u{…} (lower-case hex, no leading zero) for the other control characters
// and DEL. Other bytes stand as they are.
std::string quoted_literal(std::string_view text);

}  // namespace kestrilo::text

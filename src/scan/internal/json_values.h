// Inside the scanner's JSON readers: a JSON value as a record's reader meets
// it, the rules for the unsigned numbers, and the wording of what was found.
// The tree readers (json_read.cpp) and the event reader of the rows
// (row_events.cpp) both read through these, so a value is taken or refused,
// and a refusal worded, by one set of rules whichever way the text was parsed.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace kestrilo::scan::json_values {

// What stands where a value is expected: a scalar with its value, or the
// start of an array or an object (whose content the reader then reads or
// passes over). A parser's numbers keep the kind the parser gave them: a
// plain integer is Unsigned, one with a minus sign Signed, anything with a
// fraction, an exponent or too many digits Float.
struct Found {
    enum class Kind : std::uint8_t { Null, Boolean, Unsigned, Signed, Float, String, Sequence, Map, Bytes };
    Kind kind = Kind::Null;
    bool boolean = false;
    std::uint64_t unsigned_number = 0;
    std::int64_t signed_number = 0;
    double float_number = 0;
    std::string_view string{};  // valid while the value it was taken from lives
};

inline Found null_found() { return {}; }
inline Found boolean_found(bool value) { return {.kind = Found::Kind::Boolean, .boolean = value}; }
inline Found unsigned_found(std::uint64_t value) {
    return {.kind = Found::Kind::Unsigned, .unsigned_number = value};
}
inline Found signed_found(std::int64_t value) {
    return {.kind = Found::Kind::Signed, .signed_number = value};
}
inline Found float_found(double value) { return {.kind = Found::Kind::Float, .float_number = value}; }
inline Found string_found(std::string_view value) {
    return {.kind = Found::Kind::String, .string = value};
}
inline Found sequence_found() { return {.kind = Found::Kind::Sequence}; }
inline Found map_found() { return {.kind = Found::Kind::Map}; }

// A value of a parsed tree in that form; an array or object as its start.
Found found_in(const nlohmann::json& value);

// What the readers expect, as their error texts name it.
inline constexpr std::string_view kU64 = "u64";
inline constexpr std::string_view kU8 = "u8";
inline constexpr std::string_view kString = "a string";
inline constexpr std::string_view kBoolean = "a boolean";
inline constexpr std::string_view kSequence = "a sequence";
inline constexpr std::string_view kFoundFile = "struct FoundFile";
inline constexpr std::string_view kDataRun = "struct DataRun";
inline constexpr std::string_view kScanFilter = "struct ScanFilter";

// "invalid type: {found}, expected {expected}" and its "invalid value" twin,
// with what was found described: "null", "boolean `true`", "integer `-1`",
// "floating point `1.5`", "string \"12\"", "sequence", "map".
std::string invalid_type(const Found& found, std::string_view expected);
std::string invalid_value(const Found& found, std::string_view expected);
// "missing field `{name}`".
std::string missing_field(std::string_view name);

// Any JSON integer from 0 up to `max`; a negative integer or one above `max`
// is an invalid value, anything else (floats included, even whole ones such
// as 1.0 or 1e3) an invalid type, except the whole floats from 2^53 up to
// 2^64 when `max` is the largest u64 (see json_values.cpp).
std::expected<std::uint64_t, std::string> read_unsigned(const Found& found, std::uint64_t max,
                                                        std::string_view expected);

}  // namespace kestrilo::scan::json_values

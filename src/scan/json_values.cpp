// The value rules that every reader of the page's records shares: how a
// found value is described in an error text, and which numbers read as an
// unsigned integer.
#include "scan/internal/json_values.h"

#include <charconv>
#include <cmath>
#include <optional>

#include <nlohmann/json.hpp>

#include "scan/internal/messages.h"
#include "text/json_writer.h"
#include "text/text.h"

namespace kestrilo::scan::json_values {
namespace {

// A float as "1.5", "1.0" or "1000.0": plain digits with a decimal point.
std::string describe_float(double value) {
    if (std::isnan(value)) {
        return "NaN";
    }
    if (std::isinf(value)) {
        return value < 0 ? "-inf" : "inf";
    }
    char digits[64];
    auto written = std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed);
    if (written.ec != std::errc{}) {
        // Too long for plain digits: the shortest form with an exponent.
        written = std::to_chars(digits, digits + sizeof digits, value);
    }
    std::string text(digits, written.ptr);
    if (text.find_first_of(".e") == std::string::npos) {
        text.append(".0");
    }
    return text;
}

// What was found, as the error texts name it.
std::string describe(const Found& found) {
    switch (found.kind) {
        case Found::Kind::Null: return "null";
        case Found::Kind::Boolean: return found.boolean ? "boolean `true`" : "boolean `false`";
        case Found::Kind::Unsigned: return "integer `" + std::to_string(found.unsigned_number) + "`";
        case Found::Kind::Signed: return "integer `" + std::to_string(found.signed_number) + "`";
        case Found::Kind::Float: return "floating point `" + describe_float(found.float_number) + "`";
        case Found::Kind::String: {
            std::string described = "string ";
            text::append_json_string(described, found.string);
            return described;
        }
        case Found::Kind::Sequence: return "sequence";
        case Found::Kind::Map: return "map";
        case Found::Kind::Bytes: return "byte array";
    }
    return "null";
}

// The page's numbers are doubles: a u64 beyond 2^53 comes back rounded, and
// one rounded past the largest u64 is written with more digits than a u64
// holds, which reads as a float. An integral float from 2^53 up to 2^64 is
// taken as such a number, saturated to the nearest u64; smaller whole floats
// (1.0, 1e3) and fractions stay refused.
std::optional<std::uint64_t> page_rounded_u64(const Found& found) {
    if (found.kind != Found::Kind::Float) return std::nullopt;
    constexpr double kExactLimit = 9007199254740992.0;   // 2^53
    constexpr double kU64Limit = 18446744073709551616.0;  // 2^64
    const double number = found.float_number;
    if (!(number >= kExactLimit && number <= kU64Limit) || number != std::floor(number))
        return std::nullopt;
    return number >= kU64Limit ? UINT64_MAX : static_cast<std::uint64_t>(number);
}

}  // namespace

Found found_in(const nlohmann::json& value) {
    using nlohmann::json;
    switch (value.type()) {
        case json::value_t::null: return null_found();
        case json::value_t::boolean: return boolean_found(value.get<bool>());
        case json::value_t::number_unsigned: return unsigned_found(value.get<std::uint64_t>());
        case json::value_t::number_integer: return signed_found(value.get<std::int64_t>());
        case json::value_t::number_float: return float_found(value.get<double>());
        case json::value_t::string: return string_found(value.get_ref<const std::string&>());
        case json::value_t::array: return sequence_found();
        case json::value_t::object: return map_found();
        case json::value_t::binary: return {.kind = Found::Kind::Bytes};
        case json::value_t::discarded: break;
    }
    return null_found();
}

std::string invalid_type(const Found& found, std::string_view expected) {
    return text::fill_slots(messages::kInvalidType, {describe(found), expected});
}

std::string invalid_value(const Found& found, std::string_view expected) {
    return text::fill_slots(messages::kInvalidValue, {describe(found), expected});
}

std::string missing_field(std::string_view name) {
    return text::fill_slots(messages::kMissingField, {name});
}

std::expected<std::uint64_t, std::string> read_unsigned(const Found& found, std::uint64_t max,
                                                        std::string_view expected) {
    std::uint64_t number = 0;
    if (found.kind == Found::Kind::Unsigned) {
        number = found.unsigned_number;
    } else if (found.kind == Found::Kind::Signed) {
        // Signed storage: negative numbers (or -0), or values built in code.
        if (found.signed_number < 0) {
            return std::unexpected(invalid_value(found, expected));
        }
        number = static_cast<std::uint64_t>(found.signed_number);
    } else if (const auto rounded = page_rounded_u64(found); rounded && max == UINT64_MAX) {
        return *rounded;
    } else {
        return std::unexpected(invalid_type(found, expected));
    }
    if (number > max) {
        return std::unexpected(invalid_value(found, expected));
    }
    return number;
}

}  // namespace kestrilo::scan::json_values

// Readers for the records that come back from the page: FoundFile (with its
// DataRun list) and ScanFilter. They work on the JSON tree that the command
// layer has already parsed and fail with one text, in the wording of a strict
// typed JSON reader: "missing field `id`", "invalid type: string \"12\",
// expected u64", "invalid value: integer `-1`, expected u64".
//
// Rules: members may stand in any order; unknown keys (the page adds `_i`) are
// skipped; a member of the wrong JSON type fails the whole read. A record must
// be a JSON object: a record written as an array of its members is refused
// with the invalid-type text ("invalid type: sequence, expected struct
// FoundFile"), since nothing in the program writes one.
//
// When a record has several faults, the first wrong-typed member in the
// record's own member order is reported before any missing member, and of the
// missing members the first in that order.
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "scan/scan.h"
#include "text/json_writer.h"

namespace kestrilo::scan {
namespace {

using nlohmann::json;

template <class T>
using Read = std::expected<T, std::string>;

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
std::string describe(const json& value) {
    switch (value.type()) {
        case json::value_t::null: return "null";
        case json::value_t::boolean:
            return value.get<bool>() ? "boolean `true`" : "boolean `false`";
        case json::value_t::number_unsigned:
            return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
        case json::value_t::number_integer:
            return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
        case json::value_t::number_float:
            return "floating point `" + describe_float(value.get<double>()) + "`";
        case json::value_t::string: {
            std::string described = "string ";
            text::append_json_string(described, value.get_ref<const std::string&>());
            return described;
        }
        case json::value_t::array: return "sequence";
        case json::value_t::object: return "map";
        case json::value_t::binary: return "byte array";
        case json::value_t::discarded: break;
    }
    return "null";
}

std::string invalid_type(const json& value, std::string_view expected) {
    return "invalid type: " + describe(value) + ", expected " + std::string(expected);
}

std::string invalid_value(const json& value, std::string_view expected) {
    return "invalid value: " + describe(value) + ", expected " + std::string(expected);
}

// The page's numbers are doubles: a u64 beyond 2^53 comes back rounded, and
// one rounded past the largest u64 is written with more digits than a u64
// holds, which reads as a float. An integral float from 2^53 up to 2^64 is
// taken as such a number, saturated to the nearest u64; smaller whole floats
// (1.0, 1e3) and fractions stay refused.
std::optional<std::uint64_t> page_rounded_u64(const json& value) {
    if (!value.is_number_float()) return std::nullopt;
    constexpr double kExactLimit = 9007199254740992.0;   // 2^53
    constexpr double kU64Limit = 18446744073709551616.0;  // 2^64
    const double number = value.get<double>();
    if (!(number >= kExactLimit && number <= kU64Limit) || number != std::floor(number))
        return std::nullopt;
    return number >= kU64Limit ? UINT64_MAX : static_cast<std::uint64_t>(number);
}

// Any JSON integer from 0 up to `max`; `expected` names the type in errors.
Read<std::uint64_t> read_unsigned(const json& value, std::uint64_t max, std::string_view expected) {
    std::uint64_t number = 0;
    if (value.is_number_unsigned()) {
        number = value.get<std::uint64_t>();
    } else if (value.is_number_integer()) {
        // Signed storage: negative numbers, or values built in code.
        const auto signed_number = value.get<std::int64_t>();
        if (signed_number < 0) {
            return std::unexpected(invalid_value(value, expected));
        }
        number = static_cast<std::uint64_t>(signed_number);
    } else if (const auto rounded = page_rounded_u64(value); rounded && max == UINT64_MAX) {
        return *rounded;
    } else {
        // Floats included, even whole ones such as 1.0 or 1e3.
        return std::unexpected(invalid_type(value, expected));
    }
    if (number > max) {
        return std::unexpected(invalid_value(value, expected));
    }
    return number;
}

Read<std::uint64_t> read_u64(const json& value) {
    return read_unsigned(value, UINT64_MAX, "u64");
}

Read<std::string> read_string(const json& value) {
    if (!value.is_string()) {
        return std::unexpected(invalid_type(value, "a string"));
    }
    return value.get<std::string>();
}

Read<bool> read_bool(const json& value) {
    if (!value.is_boolean()) {
        return std::unexpected(invalid_type(value, "a boolean"));
    }
    return value.get<bool>();
}

Read<std::vector<std::byte>> read_bytes(const json& value) {
    if (!value.is_array()) {
        return std::unexpected(invalid_type(value, "a sequence"));
    }
    std::vector<std::byte> bytes;
    bytes.reserve(value.size());
    for (const json& element : value) {
        auto byte = read_unsigned(element, 255, "u8");
        if (!byte) {
            return std::unexpected(std::move(byte.error()));
        }
        bytes.push_back(static_cast<std::byte>(*byte));
    }
    return bytes;
}

// null reads as none; anything else must be read by `read`.
template <class ReadFn>
auto read_optional(ReadFn read) {
    return [read](const json& value)
               -> Read<std::optional<typename decltype(read(value))::value_type>> {
        if (value.is_null()) {
            return std::nullopt;
        }
        auto inner = read(value);
        if (!inner) {
            return std::unexpected(std::move(inner.error()));
        }
        return std::move(*inner);
    };
}

// Reads the members of one JSON object, in the record's member order, and
// remembers the first wrong-typed member and the first missing one.
class ObjectReader {
public:
    explicit ObjectReader(const json& object) : object_(object) {}

    // A member without a default: absent is an error.
    template <class T, class ReadFn>
    void required(const char* name, T& out, ReadFn read) {
        if (!take(name, out, read) && missing_ == nullptr) {
            missing_ = name;
        }
    }

    // A member with a default: absent leaves `out` as it is.
    template <class T, class ReadFn>
    void optional(const char* name, T& out, ReadFn read) {
        take(name, out, read);
    }

    std::expected<void, std::string> finish() {
        if (error_) {
            return std::unexpected(std::move(*error_));
        }
        if (missing_ != nullptr) {
            return std::unexpected("missing field `" + std::string(missing_) + "`");
        }
        return {};
    }

private:
    // False when the member is absent.
    template <class T, class ReadFn>
    bool take(const char* name, T& out, ReadFn read) {
        const auto found = object_.find(name);
        if (found == object_.end()) {
            return false;
        }
        if (!error_) {
            auto value = read(*found);
            if (value) {
                out = std::move(*value);
            } else {
                error_ = std::move(value.error());
            }
        }
        return true;
    }

    const json& object_;
    std::optional<std::string> error_;
    const char* missing_ = nullptr;
};

Read<DataRun> read_data_run(const json& value) {
    if (!value.is_object()) {
        return std::unexpected(invalid_type(value, "struct DataRun"));
    }
    DataRun run;
    ObjectReader reader(value);
    reader.optional("lcn", run.lcn, read_optional(read_u64));
    reader.required("clusters", run.clusters, read_u64);
    if (auto done = reader.finish(); !done) {
        return std::unexpected(std::move(done.error()));
    }
    return run;
}

}  // namespace

std::string json_invalid_type(const json& value, std::string_view expected) {
    return invalid_type(value, expected);
}

std::expected<std::uint64_t, std::string> deserialize_u64(const json& value) {
    return read_u64(value);
}

std::expected<std::vector<DataRun>, std::string> deserialize_data_runs(const json& value) {
    if (!value.is_array()) {
        return std::unexpected(invalid_type(value, "a sequence"));
    }
    std::vector<DataRun> runs;
    runs.reserve(value.size());
    for (const json& element : value) {
        auto run = read_data_run(element);
        if (!run) {
            return std::unexpected(std::move(run.error()));
        }
        runs.push_back(*run);
    }
    return runs;
}

std::expected<FoundFile, std::string> deserialize_found_files(const json& value) {
    if (!value.is_object()) {
        return std::unexpected(invalid_type(value, "struct FoundFile"));
    }
    FoundFile file;
    ObjectReader reader(value);
    reader.required("id", file.id, read_string);
    reader.required("volume", file.volume, read_string);
    reader.required("name", file.name, read_string);
    reader.required("parent", file.parent, read_string);
    reader.required("size", file.size, read_u64);
    reader.optional("modified", file.modified, read_optional(read_string));
    reader.required("deleted", file.deleted, read_bool);
    reader.required("method", file.method, read_string);
    reader.optional("signature", file.signature, read_optional(read_string));
    reader.required("runs", file.runs, deserialize_data_runs);
    reader.optional("resident", file.resident, read_optional(read_bytes));
    reader.optional("head_offset", file.head_offset, read_u64);
    reader.required("selected", file.selected, read_bool);
    if (auto done = reader.finish(); !done) {
        return std::unexpected(std::move(done.error()));
    }
    return file;
}

// Any object gives a filter, every member at its default when absent; an
// empty object therefore filters exactly as no filter does.
std::expected<std::optional<ScanFilter>, std::string> deserialize_scan_filter(const json* value) {
    if (value == nullptr || value->is_null()) {
        return std::nullopt;
    }
    if (!value->is_object()) {
        return std::unexpected(invalid_type(*value, "struct ScanFilter"));
    }
    ScanFilter filter;
    ObjectReader reader(*value);
    reader.optional("name", filter.name, read_string);
    reader.optional("ext", filter.ext, read_string);
    reader.optional("min_size", filter.min_size, read_u64);
    reader.optional("max_size", filter.max_size, read_u64);
    reader.optional("parent", filter.parent, read_string);
    reader.optional("recoverable_only", filter.recoverable_only, read_bool);
    reader.optional("method", filter.method, read_string);
    reader.optional("sort", filter.sort, read_string);
    reader.optional("limit", filter.limit, read_u64);
    if (auto done = reader.finish(); !done) {
        return std::unexpected(std::move(done.error()));
    }
    return filter;
}

}  // namespace kestrilo::scan

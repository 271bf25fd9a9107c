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
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "scan/filter.h"
#include "scan/internal/json_parts.h"
#include "scan/internal/json_values.h"
#include "scan/json.h"

namespace kestrilo::scan {
namespace {

using nlohmann::json;

template <class T>
using Read = std::expected<T, std::string>;

using json_values::found_in;

std::string invalid_type(const json& value, std::string_view expected) {
    return json_values::invalid_type(found_in(value), expected);
}

// Any JSON integer from 0 up to `max`; `expected` names the type in errors.
Read<std::uint64_t> read_unsigned(const json& value, std::uint64_t max, std::string_view expected) {
    return json_values::read_unsigned(found_in(value), max, expected);
}

Read<std::uint64_t> read_u64(const json& value) {
    return read_unsigned(value, UINT64_MAX, json_values::kU64);
}

Read<std::string> read_string(const json& value) {
    if (!value.is_string()) {
        return std::unexpected(invalid_type(value, json_values::kString));
    }
    return value.get<std::string>();
}

// A string whose word names one of the enum's values.
template <auto Of>
Read<decltype(Of(std::string_view()))> read_word(const json& value) {
    if (!value.is_string()) {
        return std::unexpected(invalid_type(value, json_values::kString));
    }
    return Of(value.get_ref<const std::string&>());
}

Read<bool> read_bool(const json& value) {
    if (!value.is_boolean()) {
        return std::unexpected(invalid_type(value, json_values::kBoolean));
    }
    return value.get<bool>();
}

Read<std::vector<std::byte>> read_bytes(const json& value) {
    if (!value.is_array()) {
        return std::unexpected(invalid_type(value, json_values::kSequence));
    }
    std::vector<std::byte> bytes;
    bytes.reserve(value.size());
    for (const json& element : value) {
        auto byte = read_unsigned(element, 255, json_values::kU8);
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
            return std::unexpected(json_values::missing_field(missing_));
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
        return std::unexpected(invalid_type(value, json_values::kDataRun));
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
        return std::unexpected(invalid_type(value, json_values::kSequence));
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
        return std::unexpected(invalid_type(value, json_values::kFoundFile));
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
    reader.required("method", file.method, read_word<row_method>);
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
        return std::unexpected(invalid_type(*value, json_values::kScanFilter));
    }
    ScanFilter filter;
    ObjectReader reader(*value);
    reader.optional("name", filter.name, read_string);
    reader.optional("ext", filter.ext, read_string);
    reader.optional("min_size", filter.min_size, read_u64);
    reader.optional("max_size", filter.max_size, read_u64);
    reader.optional("parent", filter.parent, read_string);
    reader.optional("recoverable_only", filter.recoverable_only, read_bool);
    reader.optional("method", filter.method, read_word<method_filter>);
    reader.optional("sort", filter.sort, read_word<row_order>);
    reader.optional("limit", filter.limit, read_u64);
    if (auto done = reader.finish(); !done) {
        return std::unexpected(std::move(done.error()));
    }
    return filter;
}

}  // namespace kestrilo::scan

// The reading of rows that the event reader replaces, kept as the reference
// it is held against by the tests and the fuzzing harness: the whole text
// parsed into a tree of values, and each row read from the tree by the tree
// reader; for recover_files, its arguments read that way in their order.
#pragma once

#include <exception>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/arguments.h"
#include "app/command_bodies.h"
#include "scan/json.h"
#include "scan/scan.h"

namespace kestrilo::testing {

// Text that does not parse, as the tree's side tells it.
inline constexpr const char* kNoJson = "(no JSON)";

// A list must be an array; its first element that does not read fails it.
inline std::expected<std::vector<scan::FoundFile>, std::string> rows_by_tree(
    std::string_view text, scan::FoundFileEvents::Shape shape) {
    const auto value = nlohmann::json::parse(text, nullptr, false);
    if (value.is_discarded()) return std::unexpected(kNoJson);
    if (shape == scan::FoundFileEvents::Shape::One) {
        auto row = scan::deserialize_found_files(value);
        if (!row) return std::unexpected(row.error());
        return std::vector<scan::FoundFile>{std::move(*row)};
    }
    if (!value.is_array()) return std::unexpected(scan::json_invalid_type(value, "a sequence"));
    std::vector<scan::FoundFile> rows;
    for (const auto& element : value) {
        auto row = scan::deserialize_found_files(element);
        if (!row) return std::unexpected(row.error());
        rows.push_back(std::move(*row));
    }
    return rows;
}

// The rows as the compact JSON of a result that holds them, for comparing.
inline std::string rows_text(const std::vector<scan::FoundFile>& rows) {
    scan::ScanResult result;
    result.files = rows;
    return scan::serialize_scan_result(result, text::JsonStyle::Compact);
}

// recover_files' arguments as one text: "path|rows|target", the argument
// error after "error: ", or what the reading threw after "thrown: ".
inline std::string recover_arguments_by_tree(std::string_view text) {
    try {
        const app::Arguments args("recover_files", text);
        auto path = args.text("path");
        if (!path) return "error: " + path.error();
        auto list = args.value("files");
        if (!list) return "error: " + list.error();
        if (!(*list)->is_array())
            return "error: " + args.error("files", scan::json_invalid_type(**list, "a sequence"));
        std::vector<scan::FoundFile> rows;
        for (const auto& element : **list) {
            auto row = scan::deserialize_found_files(element);
            if (!row) return "error: " + args.error("files", row.error());
            rows.push_back(std::move(*row));
        }
        auto target = args.text("target");
        if (!target) return "error: " + target.error();
        return *path + "|" + rows_text(rows) + "|" + *target;
    } catch (const std::exception& thrown) {
        return std::string("thrown: ") + thrown.what();
    }
}

// The same through the command layer's reading.
inline std::string recover_arguments_by_events(std::string_view text) {
    try {
        auto args = app::read_recover_arguments(text);
        if (!args) return "error: " + args.error();
        return args->path + "|" + rows_text(args->files) + "|" + args->target;
    } catch (const std::exception& thrown) {
        return std::string("thrown: ") + thrown.what();
    }
}

}  // namespace kestrilo::testing

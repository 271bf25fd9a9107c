// Reading a call's named arguments.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "scan/json.h"

namespace kestrilo::app {

// The call's argument object, parsed once; each reader names the key and the
// command in its error text. Arguments that are not JSON fail every read with
// the parser's message; a value that is not an object holds no key.
class Arguments {
public:
    Arguments(std::string_view command, std::string_view json_text);
    // The same, except that the value under `rows_key` is read as rows while
    // the text is parsed and never built as a tree (row_arguments.cpp): the
    // rows of a recovery run to tens of MB of text.
    Arguments(std::string_view command, std::string_view json_text, const char* rows_key,
              scan::FoundFileEvents::Shape shape);
    // The rows under the rows key; fails as `value` does when the key is
    // absent, and with the reader's reason when a row does not read.
    std::expected<std::vector<scan::FoundFile>, std::string> rows();

    std::expected<std::string, std::string> text(const char* key) const;
    // The value under the key, which must be present (null included).
    std::expected<const nlohmann::json*, std::string> value(const char* key) const;
    // The value under the key, or nullptr when it is absent or null.
    std::expected<const nlohmann::json*, std::string> optional(const char* key) const;
    // An optional unsigned integer: absent or null gives nothing; a float in
    // any form is refused.
    std::expected<std::optional<std::uint64_t>, std::string> optional_u64(const char* key) const;

    // The argument error for `key` with the reader's reason.
    std::string error(const char* key, std::string_view reason) const;

private:
    // The parser's message without its "[json.exception.parse_error.101] " tag.
    static std::string parse_message(const nlohmann::json::parse_error& error);

    std::string command_;
    nlohmann::json value_;
    std::optional<std::string> parse_error_;
    const char* rows_key_ = nullptr;
    // What the last value under the rows key read as; none when it is absent.
    std::optional<std::expected<std::vector<scan::FoundFile>, std::string>> rows_;
};

}  // namespace kestrilo::app

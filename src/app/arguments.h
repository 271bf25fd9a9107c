// Reading a call's named arguments.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kestrilo::app {

// The call's argument object, parsed once; each reader names the key and the
// command in its error text. Arguments that are not JSON fail every read with
// the parser's message; a value that is not an object holds no key.
class Arguments {
public:
    Arguments(std::string_view command, std::string_view json_text);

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
    std::string command_;
    nlohmann::json value_;
    std::optional<std::string> parse_error_;
};

}  // namespace kestrilo::app

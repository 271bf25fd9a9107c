// Reading a call's named arguments. The texts are those the page knows from
// every command: "invalid args `{key}` for command `{command}`: {reason}",
// with "command {command} missing required key {key}" for an absent key and
// the JSON readers' "invalid type: {found}, expected {what}" for a value of
// another type. Keys that a command does not read are never looked at.
#include <string>

#include "app/arguments.h"
#include "app/messages.h"
#include "scan/json.h"
#include "text/text.h"

namespace kestrilo::app {

std::string Arguments::parse_message(const nlohmann::json::parse_error& error) {
    std::string_view text = error.what();
    if (text.starts_with('[')) {
        const auto end = text.find("] ");
        if (end != std::string_view::npos) text.remove_prefix(end + 2);
    }
    return std::string(text);
}

Arguments::Arguments(std::string_view command, std::string_view json_text)
    : command_(command) {
    try {
        value_ = nlohmann::json::parse(json_text);
    } catch (const nlohmann::json::parse_error& error) {
        parse_error_ = parse_message(error);
    }
}

std::string Arguments::error(const char* key, std::string_view reason) const {
    return text::fill_slots(messages::kInvalidArgs, {key, command_, reason});
}

std::expected<const nlohmann::json*, std::string> Arguments::value(const char* key) const {
    if (parse_error_) return std::unexpected(error(key, *parse_error_));
    if (value_.is_object()) {
        const auto found = value_.find(key);
        if (found != value_.end()) return &*found;
    }
    return std::unexpected(error(key, text::fill_slots(messages::kMissingKey, {command_, key})));
}

std::expected<const nlohmann::json*, std::string> Arguments::optional(const char* key) const {
    if (parse_error_) return std::unexpected(error(key, *parse_error_));
    if (!value_.is_object()) return nullptr;
    const auto found = value_.find(key);
    if (found == value_.end() || found->is_null()) return nullptr;
    return &*found;
}

std::expected<std::string, std::string> Arguments::text(const char* key) const {
    auto found = value(key);
    if (!found) return std::unexpected(std::move(found.error()));
    if (!(*found)->is_string()) return std::unexpected(error(key, scan::json_invalid_type(**found, "a string")));
    return (*found)->get<std::string>();
}

std::expected<std::optional<std::uint64_t>, std::string> Arguments::optional_u64(
    const char* key) const {
    auto found = optional(key);
    if (!found) return std::unexpected(std::move(found.error()));
    if (*found == nullptr) return std::nullopt;
    // A record's members take a whole float past 2^53 as a u64 that the page
    // rounded; an argument the page writes itself is an integer or refused.
    if ((*found)->is_number_float())
        return std::unexpected(error(key, scan::json_invalid_type(**found, "u64")));
    auto number = scan::deserialize_u64(**found);
    if (!number) return std::unexpected(error(key, number.error()));
    return *number;
}

}  // namespace kestrilo::app

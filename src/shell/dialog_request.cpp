// The open and save dialogs' requests and replies as JSON, and the test
// facility that answers them without a dialog.
#include <nlohmann/json.hpp>

#include "shell/messages.h"
#include "shell/shell.h"
#include "text/json_writer.h"
#include "text/text.h"

namespace kestrilo::shell {
namespace {

using nlohmann::json;

// Reads an optional member of `options` into `out`; a member of another type
// fails with the reason.
template <class T>
std::optional<std::string> read_member(const json& options, const char* key, T& out) {
    // A member missing from the object, or given as null, leaves `out` at the request's default,
    // so every option is optional.
    const auto it = options.find(key);
    if (it == options.end() || it->is_null()) return std::nullopt;
    try {
        // A member of the wrong type throws here (for example "multiple": "yes" read into a bool)
        // and is caught as a failure rather than escaping the parse.
        out = it->get<T>();
    } catch (const json::exception&) {
        // The reason names the key and the JSON type found, such as "invalid type for `title`:
        // number".
        return std::string("invalid type for `") + key + "`: " + it->type_name();
    }
    return std::nullopt;
}

}  // namespace

std::expected<DialogRequest, std::string> parse_dialog_request(DialogKind kind,
                                                               std::string_view command,
                                                               std::string_view arguments_json) {
    DialogRequest request{.kind = kind};
    // With no callback and exceptions turned off, malformed text yields a discarded value instead
    // of throwing, so bad input becomes a rejection.
    const json arguments = json::parse(arguments_json, nullptr, false);
    if (arguments.is_discarded() || !arguments.is_object())
        return std::unexpected(messages::invalid_options(command, "the arguments are not an object"));
    const auto options = arguments.find("options");
    // With no options, or null options, the request keeps only its kind and the defaults.
    if (options == arguments.end() || options->is_null()) return request;
    if (!options->is_object())
        return std::unexpected(messages::invalid_options(
            command, std::string("invalid type: ") + options->type_name() + ", expected an object"));

    // Each read runs only while no failure is recorded, so the first bad member stops the rest and
    // its reason is the one reported.
    std::optional<std::string> failure;
    if (!failure) failure = read_member(*options, "title", request.title);
    if (!failure) failure = read_member(*options, "directory", request.directory);
    if (!failure) failure = read_member(*options, "multiple", request.multiple);
    if (!failure) failure = read_member(*options, "defaultPath", request.default_path);
    // Filters start as an empty array, so when the member is absent the loop adds no filters.
    json filters = json::array();
    if (!failure) failure = read_member(*options, "filters", filters);
    if (!failure) {
        // Reading into a json value accepts any type, so the array check has to be made here.
        if (!filters.is_array()) failure = "invalid type for `filters`: expected an array";
        // For a non-array the loop walks an empty array, leaving the recorded failure to stand.
        for (const json& filter : filters.is_array() ? filters : json::array()) {
            FileFilter one;
            // A filter that is not an object skips both member reads and breaks out, so no filter
            // is added for it.
            if (!filter.is_object()) failure = "invalid type for a filter: expected an object";
            if (!failure) failure = read_member(filter, "name", one.name);
            if (!failure) failure = read_member(filter, "extensions", one.extensions);
            if (failure) break;
            request.filters.push_back(std::move(one));
        }
    }
    if (failure) return std::unexpected(messages::invalid_options(command, *failure));
    // Only the open dialog chooses several paths or a folder.
    if (kind == DialogKind::Save) request.directory = request.multiple = false;
    return request;
}

std::expected<std::string, std::string> dialog_reply_json(const DialogRequest& request,
                                                          const DialogAnswer& answer) {
    // A cancelled dialog (no answer) and an answer with no paths both resolve the page's promise
    // with null.
    if (!answer || answer->empty()) return std::string("null");
    for (const auto& path : *answer)
        if (!text::is_valid_utf8(path)) return std::unexpected(std::string(messages::kPathNotUtf8));
    std::string reply;
    // When several paths were allowed, the reply is an array such as ["/a","/b"]; otherwise it is
    // the first path as one JSON string.
    if (request.multiple) text::JsonWriter(reply, text::JsonStyle::Compact).string_array(*answer);
    else text::append_json_string(reply, answer->front());
    return reply;
}

std::optional<DialogAnswer> test_dialog_answer(bool automation, const char* variable_value) {
    // Without automation, or without the variable set, there is no test answer and the real
    // chooser is shown.
    if (!automation || variable_value == nullptr) return std::nullopt;
    const std::string value(variable_value);
    // A variable that is set but empty stands for a cancelled dialog, which the reply turns into
    // null.
    if (value.empty()) return DialogAnswer{};
    return DialogAnswer{std::vector<std::string>{value}};
}

}  // namespace kestrilo::shell

// The program's one JSON writer: values appended straight into a growing
// text, member by member, with no tree of JSON values in between. Every JSON
// text the program makes is written through it: the scan's records, the
// recovery's report and checks, the --diagnose counters, the command replies,
// the ads cache, the dialogs' replies and the window's events.
//
// Compact style has no white space at all. Indented style puts every member
// and array element on its own line, two spaces deeper than the line that
// opened its bracket, joins keys and values with ": ", and writes an empty
// array as [] on its key's line (array() does; open and close alone do not).
//
// Strings are written as UTF-8, escaping only what JSON requires: the quote,
// the backslash and the control characters below 0x20 (\b \t \n \f \r by
// name, the others as \u00xx in lower-case hex). Text that is not UTF-8 (a
// path given as raw bytes, say) is written with one U+FFFD for each maximal
// ill-formed part, as repair_utf8 does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <ranges>
#include <string>
#include <string_view>

namespace kestrilo::text {

enum class JsonStyle { Compact, Indented };

// Appends a JSON string literal of `text`.
void append_json_string(std::string& out, std::string_view text);
// Appends the decimal digits of `value`, over the whole range of a u64.
void append_json_u64(std::string& out, std::uint64_t value);
// The same for a signed value.
void append_json_i64(std::string& out, std::int64_t value);

class JsonWriter {
public:
    // `indent` is the indentation, in spaces, of the line that opens the
    // first bracket (indented style only).
    JsonWriter(std::string& out, JsonStyle style, int indent = 0)
        : out_(out), indented_(style == JsonStyle::Indented), depth_(indent) {}

    // A writer that goes on with the elements of a list that has `written`
    // elements already, at the indentation of its elements.
    JsonWriter(std::string& out, JsonStyle style, int indent, std::size_t written)
        : JsonWriter(out, style, indent) {
        first_ = written == 0;
    }

    void open(char bracket);
    void close(char bracket);
    // Starts an array element: separator and indentation.
    void element();
    // Starts an object member: separator, indentation, key and colon. The key
    // is escaped as any string is.
    void key(std::string_view name);

    void member(std::string_view name, std::uint64_t value) {
        key(name);
        append_json_u64(out_, value);
    }
    void member(std::string_view name, std::string_view value) {
        key(name);
        append_json_string(out_, value);
    }
    void member(std::string_view name, bool value) {
        key(name);
        out_.append(value ? "true" : "false");
    }
    // Keeps string literals from choosing the bool overload.
    void member(std::string_view name, const char* value) { member(name, std::string_view(value)); }
    void nullable_member(std::string_view name, const std::optional<std::string>& value);
    // An array of the items, each written by `write_item` after its element's
    // separator and indentation; [] when there are none.
    template <class Items, class WriteItem>
    void array(const Items& items, WriteItem&& write_item) {
        if (std::ranges::empty(items)) {
            out_.append("[]");
            first_ = false;
            return;
        }
        open('[');
        for (const auto& item : items) {
            element();
            write_item(item);
        }
        close(']');
    }
    // An array of texts.
    template <class Texts>
    void string_array(const Texts& texts) {
        array(texts, [this](std::string_view text) { append_json_string(out_, text); });
    }
    // An array of numbers.
    template <class Numbers>
    void u64_array(const Numbers& numbers) {
        array(numbers, [this](auto n) { append_json_u64(out_, static_cast<std::uint64_t>(n)); });
    }

    std::string& out() { return out_; }
    bool indented() const { return indented_; }
    int depth() const { return depth_; }

private:
    void new_line();

    std::string& out_;
    bool indented_;
    int depth_;  // indentation, in spaces, of the current members' lines
    bool first_ = true;
};

}  // namespace kestrilo::text

/*
 * Builds indented JSON text in out_ as calls arrive. Each begin pushes a "has items" flag,
 * before_value uses that flag to place commas and new lines, and key sets after_key_ so the next
 * value stays on the key's line. close pops the flag and writes the bracket. Callers must pair
 * each begin with an end and follow each key with exactly one value.
 */
#include "json_writer.h"

#include <cstdio>

void JsonWriter::newline() {
    out_ += '\n';
    // Indents two spaces per open object or array.
    out_.append(2 * has_items_.size(), ' ');
}

void JsonWriter::before_value() {
    // A value right after its key stays on the key's line, with no comma.
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (!has_items_.empty()) {
        if (has_items_.back()) {
            out_ += ',';
        }
        has_items_.back() = true;
        newline();
    }
}

void JsonWriter::begin_object() {
    before_value();
    out_ += '{';
    has_items_.push_back(false);
}

// Popping before the new line puts the bracket at its parent's indent, and an empty container
// prints as {} or [].
void JsonWriter::close(char bracket) {
    const bool had_items = has_items_.back();
    has_items_.pop_back();
    if (had_items) {
        newline();
    }
    out_ += bracket;
}

void JsonWriter::end_object() {
    close('}');
}

void JsonWriter::begin_array() {
    before_value();
    out_ += '[';
    has_items_.push_back(false);
}

void JsonWriter::end_array() {
    close(']');
}

void JsonWriter::key(std::string_view name) {
    before_value();
    write_string(name);
    out_ += ": ";
    after_key_ = true;
}

void JsonWriter::value(std::string_view text) {
    before_value();
    write_string(text);
}

void JsonWriter::write_string(std::string_view text) {
    out_ += '"';
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out_ += '\\';
            out_ += c;
        } else if (u < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
            out_ += escaped;
        } else {
            out_ += c;  // UTF-8 passes through as is
        }
    }
    out_ += '"';
}

void JsonWriter::value(std::uint64_t number) {
    before_value();
    out_ += std::to_string(number);
}

void JsonWriter::value(bool flag) {
    before_value();
    out_ += flag ? "true" : "false";
}

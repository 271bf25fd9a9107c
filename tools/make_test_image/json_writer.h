// A small indented JSON writer: keys come out in the order they are written.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class JsonWriter {
public:
    void begin_object();
    void end_object();
    void begin_array();
    void end_array();
    void key(std::string_view name);
    void value(std::string_view text);
    void value(const char* text) { value(std::string_view(text)); }
    void value(std::uint64_t number);
    void value(bool flag);

    const std::string& text() const { return out_; }

private:
    void before_value();
    void newline();
    void close(char bracket);
    void write_string(std::string_view text);

    std::string out_;
    std::vector<bool> has_items_;  // one per open object or array
    bool after_key_ = false;
};

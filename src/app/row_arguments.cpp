// A call's arguments with its rows read straight from the text. The parser's
// events build the tree of the argument object as the plain constructor's
// parse would (the same parser, so the same parse errors and the same tree),
// except under the rows key: there they go to the rows reader and nothing of
// that value is held but the records it makes. A key given twice counts with
// its last value, as in a tree: a second value under the rows key starts a
// fresh reader. The rows key is looked for only among the members of an
// argument object; any other value holds no key, as before.
#include <type_traits>
#include <utility>
#include <vector>

#include "app/arguments.h"
#include "app/messages.h"
#include "text/text.h"

namespace kestrilo::app {
namespace {

using nlohmann::json;
using scan::FoundFileEvents;

// The parser's events: into the tree, or to the rows reader while the value
// under the rows key lasts.
class ArgumentEvents {
public:
    ArgumentEvents(const char* rows_key, FoundFileEvents::Shape shape, std::size_t text_size)
        : rows_key_(rows_key), shape_(shape), text_size_(text_size) {}

    json tree;                            // the argument value without the rows
    std::optional<FoundFileEvents> rows;  // the reader of the last value under the rows key
    std::optional<json::parse_error> failure;

    bool null() {
        if (!in_rows()) return add(json(nullptr));
        rows->null();
        return scalar_in_rows();
    }
    bool boolean(bool value) {
        if (!in_rows()) return add(json(value));
        rows->boolean(value);
        return scalar_in_rows();
    }
    bool number_integer(std::int64_t value) {
        if (!in_rows()) return add(json(value));
        rows->number_integer(value);
        return scalar_in_rows();
    }
    bool number_unsigned(std::uint64_t value) {
        if (!in_rows()) return add(json(value));
        rows->number_unsigned(value);
        return scalar_in_rows();
    }
    bool number_float(double value, const std::string&) {
        if (!in_rows()) return add(json(value));
        rows->number_float(value);
        return scalar_in_rows();
    }
    bool string(std::string& value) {
        if (!in_rows()) return add(json(std::move(value)));
        rows->string(value);
        return scalar_in_rows();
    }
    bool binary(json::binary_t&) { return true; }  // only binary formats have it

    bool start_object(std::size_t) {
        if (!in_rows()) return open(json::object());
        rows->start_object();
        return open_in_rows();
    }
    bool end_object() {
        if (rows_open_ == 0) return close();
        rows->end_object();
        --rows_open_;
        return true;
    }
    bool start_array(std::size_t) {
        if (!in_rows()) return open(json::array());
        rows->start_array();
        return open_in_rows();
    }
    bool end_array() {
        if (rows_open_ == 0) return close();
        rows->end_array();
        --rows_open_;
        return true;
    }
    bool key(std::string& name) {
        if (in_rows()) {
            rows->key(name);
        } else if (open_.size() == 1 && name == rows_key_) {
            // A member of the argument object itself, under the rows key.
            rows.emplace(shape_, text_size_);
            rows_next_ = true;
        } else {
            key_ = std::move(name);
        }
        return true;
    }

    // A parse error is kept for its message; any other failure of the parser
    // (a number too large for a double) is thrown, as the plain parse throws.
    template <class Exception>
    bool parse_error(std::size_t, const std::string&, const Exception& error) {
        if constexpr (std::is_same_v<Exception, json::parse_error>) {
            failure.emplace(error);
            return false;
        } else {
            throw error;
        }
    }

private:
    bool in_rows() const { return rows_next_ || rows_open_ > 0; }
    bool scalar_in_rows() {
        rows_next_ = false;
        return true;
    }
    bool open_in_rows() {
        rows_next_ = false;
        ++rows_open_;
        return true;
    }

    // A value of the tree: the whole argument value, an array's element or an
    // object's member (a key's last value replacing an earlier one).
    json& place(json value) {
        if (open_.empty()) {
            tree = std::move(value);
            return tree;
        }
        json& container = *open_.back();
        if (container.is_array()) {
            container.push_back(std::move(value));
            return container.back();
        }
        json& member = container[key_];
        member = std::move(value);
        return member;
    }
    bool add(json value) {
        place(std::move(value));
        return true;
    }
    bool open(json container) {
        open_.push_back(&place(std::move(container)));
        return true;
    }
    bool close() {
        open_.pop_back();
        return true;
    }

    const char* rows_key_;
    FoundFileEvents::Shape shape_;
    std::size_t text_size_;      // the whole text's, a bound on the rows' text
    std::vector<json*> open_{};  // the tree's containers open, outermost first
    std::string key_{};          // the key of the open object's next member
    bool rows_next_ = false;     // the rows key was read: its value comes next
    std::size_t rows_open_ = 0;  // containers open inside the rows value
};

}  // namespace

Arguments::Arguments(std::string_view command, std::string_view json_text, const char* rows_key,
                     FoundFileEvents::Shape shape)
    : command_(command), rows_key_(rows_key) {
    ArgumentEvents events(rows_key, shape, json_text.size());
    json::sax_parse(json_text, &events);
    if (events.failure) {
        parse_error_ = parse_message(*events.failure);
        return;
    }
    value_ = std::move(events.tree);
    if (events.rows) rows_ = std::move(*events.rows).take();
}

std::expected<std::vector<scan::FoundFile>, std::string> Arguments::rows() {
    if (parse_error_) return std::unexpected(error(rows_key_, *parse_error_));
    if (!rows_) {
        return std::unexpected(
            error(rows_key_, text::fill_slots(messages::kMissingKey, {command_, rows_key_})));
    }
    if (!*rows_) return std::unexpected(error(rows_key_, rows_->error()));
    return std::move(**rows_);
}

}  // namespace kestrilo::app

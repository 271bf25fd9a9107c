/*
 * Replaces each "{}" in the message with the next value in order. A slot with no value left
 * becomes empty, extra values are dropped, and a lone brace is copied as it is.
 */
#include "text/text.h"

namespace kestrilo::text {

std::string fill_slots(std::string_view message, std::initializer_list<std::string_view> values) {
    std::string out;
    out.reserve(message.size() + 32);
    auto value = values.begin();
    for (std::size_t i = 0; i < message.size(); ++i) {
        if (message[i] == '{' && i + 1 < message.size() && message[i + 1] == '}') {
            if (value != values.end()) out += *value++;
            ++i;
        } else {
            out += message[i];
        }
    }
    return out;
}

}  // namespace kestrilo::text

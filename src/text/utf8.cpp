#include "text/text.h"
#include "text/utf8_sequence.h"

namespace kestrilo::text {

bool is_valid_utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        const detail::Utf8Sequence sequence = detail::utf8_sequence_at(text, i);
        if (sequence.code_point < 0) return false;
        i += sequence.length;
    }
    return true;
}

std::string repair_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t plain_from = 0;  // the start of the well-formed text not yet copied
    for (std::size_t i = 0; i < text.size();) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        const detail::Utf8Sequence sequence = detail::utf8_sequence_at(text, i);
        if (sequence.code_point < 0) {
            out.append(text.substr(plain_from, i - plain_from));
            out.append(detail::kReplacementCharacter);
            plain_from = i + sequence.length;
        }
        i += sequence.length;
    }
    out.append(text.substr(plain_from));
    return out;
}

}  // namespace kestrilo::text

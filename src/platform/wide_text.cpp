// UTF-16 to generalized UTF-8 and back (see wide_text.h).
#include "platform/wide_text.h"

#include <cstdint>

namespace kestrilo::platform {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool high_surrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool low_surrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Writes one code point as 1 to 4 UTF-8 bytes, for example U+00E9 as C3 A9. Surrogate values take
// the three-byte branch, which gives their generalized forms ED A0 80 to ED BF BF.
void append_code_point(std::string& out, char32_t c) {
    const auto byte = [&out](std::uint32_t value) { out += static_cast<char>(value); };
    if (c < 0x80) {
        byte(c);
    } else if (c < 0x800) {
        byte(0xC0 | (c >> 6));
        byte(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        byte(0xE0 | (c >> 12));
        byte(0x80 | ((c >> 6) & 0x3F));
        byte(0x80 | (c & 0x3F));
    } else {
        byte(0xF0 | (c >> 18));
        byte(0x80 | ((c >> 12) & 0x3F));
        byte(0x80 | ((c >> 6) & 0x3F));
        byte(0x80 | (c & 0x3F));
    }
}

// For example, U+1F600 gives 0xF600 after the subtraction, then the units D83D and DE00.
void append_unit(std::u16string& out, char32_t c) {
    if (c < 0x10000) {
        out += static_cast<char16_t>(c);
    } else {
        c -= 0x10000;
        out += static_cast<char16_t>(0xD800 | (c >> 10));
        out += static_cast<char16_t>(0xDC00 | (c & 0x3FF));
    }
}

}  // namespace

std::string wide_to_utf8(std::u16string_view wide, LoneSurrogates lone) {
    std::string out;
    // Reserves one byte per unit, the smallest size the output can have.
    out.reserve(wide.size());
    for (std::size_t i = 0; i < wide.size(); ++i) {
        const char16_t unit = wide[i];
        // A high surrogate joins only a low one directly after it; otherwise it is handled as a
        // lone unit below.
        if (high_surrogate(unit) && i + 1 < wide.size() && low_surrogate(wide[i + 1])) {
            const char32_t c = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) +
                               (static_cast<char32_t>(wide[i + 1]) - 0xDC00);
            append_code_point(out, c);
            ++i;
        } else if ((high_surrogate(unit) || low_surrogate(unit)) && lone == LoneSurrogates::Replace) {
            append_code_point(out, kReplacement);
        } else {
            // Any other unit, including a lone surrogate in Keep mode, is encoded as its own code
            // point.
            append_code_point(out, unit);
        }
    }
    return out;
}

std::u16string utf8_to_wide(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    std::size_t i = 0;
    // Checks that a byte exists and has the 10xxxxxx pattern, so a truncated sequence is never
    // read past the end.
    const auto continuation = [&text](std::size_t at) {
        return at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80;
    };
    const auto bits = [&text](std::size_t at) {
        return static_cast<char32_t>(static_cast<unsigned char>(text[at]) & 0x3F);
    };
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        char32_t c = kReplacement;
        std::size_t length = 1;
        if (lead < 0x80) {
            c = lead;
        } else if (lead >= 0xC2 && lead <= 0xDF && continuation(i + 1)) {
            c = (static_cast<char32_t>(lead & 0x1F) << 6) | bits(i + 1);
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF && continuation(i + 1) && continuation(i + 2)) {
            const char32_t value = (static_cast<char32_t>(lead & 0x0F) << 12) | (bits(i + 1) << 6) |
                                   bits(i + 2);
            // Overlong forms are no character; surrogates (ED A0..BF) are
            // kept: they are the generalized form of a lone surrogate.
            if (value >= 0x800) {
                c = value;
                length = 3;
            }
        } else if (lead >= 0xF0 && lead <= 0xF4 && continuation(i + 1) && continuation(i + 2) &&
                   continuation(i + 3)) {
            const char32_t value = (static_cast<char32_t>(lead & 0x07) << 18) |
                                   (bits(i + 1) << 12) | (bits(i + 2) << 6) | bits(i + 3);
            // The range excludes overlong four-byte forms and anything above U+10FFFF.
            if (value >= 0x10000 && value <= 0x10FFFF) {
                c = value;
                length = 4;
            }
        }
        // A generalized surrogate comes back as a single unit, so a high form followed by a low
        // form rebuilds the original pair of units.
        append_unit(out, c);
        i += length;
    }
    return out;
}

}  // namespace kestrilo::platform

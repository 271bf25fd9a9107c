/*
 * Converts UTF-16LE bytes from NTFS structures into UTF-8 text. All-ASCII input is copied one byte
 * per unit. Any other input is read one code unit at a time: high and low surrogates are paired
 * into one code point, and each code point is encoded through append_utf8.
 */
#include "ntfs/ntfs.h"

namespace kestrilo::ntfs {
namespace {

// Picks 1 to 4 bytes by range. For example, U+00E9 gives 0xC3 0xA9.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

}  // namespace

std::string utf16le_to_string(std::span<const std::byte> bytes) {
    std::string out;
    if (bytes.size() % 2 != 0) return out;
    const std::size_t units = bytes.size() / 2;
    auto unit = [&](std::size_t i) -> char32_t {
        return std::to_integer<char32_t>(bytes[2 * i]) |
               (std::to_integer<char32_t>(bytes[2 * i + 1]) << 8);
    };
    // Most names are ASCII: one byte per unit, written without growing the text.
    bool ascii = true;
    // The scan stops at the first unit at or above 0x80.
    for (std::size_t i = 0; i < units && ascii; ++i) ascii = unit(i) < 0x80;
    if (ascii) {
        out.resize(units);
        for (std::size_t i = 0; i < units; ++i) out[i] = static_cast<char>(unit(i));
        return out;
    }
    // Three bytes per unit is the most any single unit needs, and a surrogate pair takes four
    // bytes for two units.
    out.reserve(units * 3);
    for (std::size_t i = 0; i < units; ++i) {
        char32_t u = unit(i);
        // A high surrogate in the last unit has no partner and falls through to the replacement
        // character.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
            char32_t low = unit(i + 1);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // For example, 0xD83D then 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
                append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
                ++i;
                continue;
            }
        }
        // An unpaired surrogate becomes the replacement character.
        append_utf8(out, (u >= 0xD800 && u <= 0xDFFF) ? 0xFFFD : u);
    }
    return out;
}

}  // namespace kestrilo::ntfs

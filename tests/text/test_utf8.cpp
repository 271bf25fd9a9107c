// UTF-8 validity and repair: the ill-formed sequences of the Unicode
// standard, each maximal ill-formed part one U+FFFD, and the one rule shared
// by the check, the repair and the JSON escaper.
#include <array>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "text/json_writer.h"
#include "text/text.h"

namespace kestrilo::text {
namespace {

// The UTF-8 form of U+FFFD; repair writes one of these for each maximal ill-formed part.
constexpr std::string_view kFffd = "\xEF\xBF\xBD";

std::string fffd(int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += kFffd;
    return out;
}

TEST(Utf8, ValidityAndRepairOfEachKindOfSequence) {
    struct Case {
        const char* label;
        std::string text;
        std::string repaired;  // equal to text when it is valid
    };
    // A lead byte plus the continuation bytes it still allows form one part, so a cut sequence
    // costs one U+FFFD. A byte no valid sequence could continue with at that point stands alone.
    // Thus in E0 80 AF, ED A0 80 and F4 90 80 80 each byte becomes its own U+FFFD, as do C0, C1,
    // F8, FE and FF.
    const Case cases[] = {
        // Well-formed.
        {"empty", "", ""},
        {"ascii with a nul", std::string("a\0b", 3), std::string("a\0b", 3)},
        {"two, three and four bytes", "é漢\U0001F600", "é漢\U0001F600"},
        {"the first three-byte form", "\xE0\xA0\x80", "\xE0\xA0\x80"},
        {"the last before the surrogates", "\xED\x9F\xBF", "\xED\x9F\xBF"},
        {"the first after them", "\xEE\x80\x80", "\xEE\x80\x80"},
        {"a noncharacter", "\xEF\xBF\xBE", "\xEF\xBF\xBE"},
        {"the first four-byte form", "\xF0\x90\x80\x80", "\xF0\x90\x80\x80"},
        {"U+10FFFF", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
        // Ill-formed: one U+FFFD per maximal ill-formed part.
        {"a lone continuation byte", "a\x80" "b", "a" + fffd(1) + "b"},
        {"continuation bytes in a row", "\x80\xBF\x80", fffd(3)},
        {"a latin-1 byte", "caf\xE9!", "caf" + fffd(1) + "!"},
        {"a lead byte before ascii", "\xC3" "A", fffd(1) + "A"},
        {"a three-byte sequence cut after two", "x\xE6\xBC", "x" + fffd(1)},
        {"a cut sequence before a whole one", "\xE2\x82\xE2\x82\xAC", fffd(1) + "€"},
        {"a four-byte sequence cut after three", "\xF0\x9F\x98" "A", fffd(1) + "A"},
        {"overlong two bytes", "\xC0\xAF", fffd(2)},
        {"overlong C1", "\xC1\xBF", fffd(2)},
        {"overlong three bytes", "\xE0\x80\xAF", fffd(3)},
        {"overlong four bytes", "\xF0\x80\x80\xAF", fffd(4)},
        {"a surrogate", "\xED\xA0\x80", fffd(3)},
        {"the last surrogate", "\xED\xBF\xBF", fffd(3)},
        {"past U+10FFFF", "\xF4\x90\x80\x80", fffd(4)},
        {"a five-byte lead", "\xF8\x88\x80\x80\x80", fffd(5)},
        {"bytes that never occur", "\xFE\xFF", fffd(2)},
        {"a lead byte at the end", "ok\xF0", "ok" + fffd(1)},
    };
    for (const Case& c : cases) {
        // A text counts as valid exactly when repair leaves it unchanged, and every repair result
        // must itself be valid.
        EXPECT_EQ(is_valid_utf8(c.text), c.repaired == c.text) << c.label;
        EXPECT_EQ(repair_utf8(c.text), c.repaired) << c.label;
        EXPECT_TRUE(is_valid_utf8(repair_utf8(c.text))) << c.label;
    }
}

// Every string of up to four bytes drawn from the bytes at the edges of the
// ranges: the check, the repair and the JSON escaper follow one rule.
TEST(Utf8, CheckRepairAndEscaperAgree) {
    // Bytes at the edges of each range: ASCII, the continuation sub-ranges that E0, ED, F0 and F4
    // narrow, every lead-byte boundary, and bytes that are never valid.
    constexpr std::array<unsigned char, 24> kBytes = {
        0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2,
        0xDF, 0xE0, 0xE1, 0xED, 0xEE, 0xEF, 0xF0, 0xF1, 0xF4, 0xF5, 0xFE, 0xFF};
    std::string text;
    int failures = 0;
    auto check = [&] {
        const std::string repaired = repair_utf8(text);
        std::string escaped;
        std::string escaped_repaired;
        append_json_string(escaped, text);
        append_json_string(escaped_repaired, repaired);
        // Besides the check-versus-repair rule, escaping the raw text must give exactly the JSON
        // of its repaired form. The escaper must therefore split ill-formed parts the same way
        // repair does.
        const bool agree = is_valid_utf8(text) == (repaired == text) && is_valid_utf8(repaired) &&
                           escaped == escaped_repaired;
        // Only the first five failing inputs are reported, each as its byte values in decimal
        // despite the variable's name.
        if (!agree && ++failures <= 5) {
            std::string hex;
            for (const char c : text) hex += " " + std::to_string(static_cast<unsigned char>(c));
            ADD_FAILURE() << "bytes" << hex;
        }
    };
    for (const unsigned char a : kBytes) {
        for (const unsigned char b : kBytes) {
            for (const unsigned char c : kBytes) {
                for (const unsigned char d : kBytes) {
                    text = {static_cast<char>(a), static_cast<char>(b), static_cast<char>(c),
                            static_cast<char>(d)};
                    check();
                    // Cutting to three bytes only on the pass where d is 0x00, the first table
                    // entry, checks each three-byte prefix once. That gives 24^3 three-byte cases
                    // beside the 24^4 four-byte ones.
                    text.resize(3);
                    if (d == 0) check();
                }
            }
        }
    }
    EXPECT_EQ(failures, 0);
}

}  // namespace
}  // namespace kestrilo::text

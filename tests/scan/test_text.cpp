// Unicode lower-casing and trimming, including the ASCII fast paths.
#include <string>
#include <string_view>

#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include "scan/scan.h"

namespace kestrilo::scan {
namespace {

// One table row: the label is streamed into each failure message so the failing row can be told
// apart, and the same shape serves both the to_lower and the trim tables.
struct TextCase {
    const char* label;
    std::string input;
    std::string expected;
};

// The expected texts need more than a per-character case map: capital sigma lowers to final ς only
// where a word ends, so ΟΔΟΣ.TXT keeps σ because a letter follows past the dot; İ grows to i plus
// a combining dot; the lead byte 0xFF becomes U+FFFD and the rest is still lowered.
TEST(Text, ToLowerAppliesTheFullUnicodeMapping) {
    const TextCase cases[] = {
        {"empty", "", ""},
        {"ascii", "ABC def.TXT", "abc def.txt"},
        {"ascii punctuation unchanged", "A-Z_[@]`{}", "a-z_[@]`{}"},
        {"latin", "ÄÖÜ.JPG", "äöü.jpg"},
        {"final sigma at the end", "ΟΔΟΣ", "οδος"},
        {"final sigma per word", "ΣΑΣ ΣΑΣ", "σας σας"},
        {"sigma before a dot and a letter is not final", "ΟΔΟΣ.TXT", "οδοσ.txt"},
        {"capital sharp s", "STRAẞE", "straße"},
        {"dotted capital I expands", "İ", "i\xCC\x87"},
        {"kelvin sign becomes ascii", "\xE2\x84\xAA", "k"},
        {"cjk unchanged", "報告.DOC", "報告.doc"},
        {"invalid utf-8 is replaced, not a crash", "\xFF" "AB", "\xEF\xBF\xBD" "ab"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(to_lower(c.input), c.expected) << c.label;
    }
}

// Each ASCII code from 1 to 127 is lowered alone and again with é appended; the two results must
// differ only by that é, e.g. 'A' gives "a" and "aé".
TEST(Text, AsciiFastPathAgreesWithTheUnicodeMapping) {
    // A trailing 'é' sends the text down the Unicode path.
    for (int c = 1; c < 0x80; ++c) {
        const std::string ascii(1, static_cast<char>(c));
        EXPECT_EQ(to_lower(ascii + "é"), to_lower(ascii) + "é") << "code " << c;
    }
}

TEST(Text, TrimRemovesUnicodeWhiteSpaceAtBothEnds) {
    const TextCase cases[] = {
        {"empty", "", ""},
        {"only spaces", "   ", ""},
        {"spaces around", "  a b  ", "a b"},
        {"ascii controls that are white space", "\t\n\v\f\r x \r\n", "x"},
        {"unit separator is not white space", "\x1Fx\x1F", "\x1Fx\x1F"},
        {"no-break and ideographic space", "\u00A0x\u3000", "x"},
        {"next line and line separator", "\u0085x\u2028", "x"},
        {"ideographic space alone", "\u3000", ""},
        {"zero width space is not white space", "\u200Bx\u200B", "\u200Bx\u200B"},
        {"inner white space kept", " a\u3000b ", "a\u3000b"},
        {"invalid lead byte stops the trim", "\xFF x", "\xFF x"},
        {"truncated sequence at the end stays", "x \xE3\x80", "x \xE3\x80"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(trim(c.input), c.expected) << c.label;
    }
}

// The trim of each ASCII code from 1 to 127, placed on both sides of x, is compared with ICU's
// White_Space property for that code.
TEST(Text, AsciiTrimAgreesWithTheWhiteSpaceProperty) {
    for (int c = 1; c < 0x80; ++c) {
        const std::string text = std::string(1, static_cast<char>(c)) + "x" +
                                 std::string(1, static_cast<char>(c));
        const bool white = u_isUWhiteSpace(c) != 0;
        EXPECT_EQ(trim(text), white ? std::string_view("x") : std::string_view(text))
            << "code " << c;
    }
}

}  // namespace
}  // namespace kestrilo::scan

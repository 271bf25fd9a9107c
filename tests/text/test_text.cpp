// The text rules: Unicode lower-casing and trimming with their ASCII fast
// paths, the ASCII case helpers, extensions, message slots, decimal numbers
// and the quoted literal of an error text.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include "text/text.h"

namespace kestrilo::text {
namespace {

// One table row: the label printed with a failed expectation, the text passed to the function
// under test, and the exact result it must return.
struct TextCase {
    const char* label;
    std::string input;
    std::string expected;
};

// UTF-8 of one code point, for the tests that go through every one.
std::string utf8_of(char32_t c) {
    std::string out;
    // The sequence length follows from the code point's range, and each continuation byte carries
    // six bits. For example, U+00E9 gives 0xC0 | (0xE9 >> 6) = 0xC3, then 0x80 | 0x29 = 0xA9.
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

// Surrogates have no UTF-8 form, so the sweep below skips them rather than encode a sequence the
// decoder must reject.
bool is_surrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

// ---------------------------------------------------------------------------
// Lower-casing

TEST(LowerCase, ToLowerAppliesTheFullUnicodeMapping) {
    const TextCase cases[] = {
        {"empty", "", ""},
        {"ascii", "ABC def.TXT", "abc def.txt"},
        {"ascii punctuation unchanged", "A-Z_[@]`{}", "a-z_[@]`{}"},
        {"latin", "ÄÖÜ.JPG", "äöü.jpg"},
        {"final sigma at the end", "ΟΔΟΣ", "οδος"},
        {"final sigma per word", "ΣΑΣ ΣΑΣ", "σας σας"},
        {"sigma before a dot and a letter is not final", "ΟΔΟΣ.TXT", "οδοσ.txt"},
        {"sigma before a digit is final", "ΟΔΟΣ1", "οδος1"},
        {"sigma alone is not final", "Σ", "σ"},
        {"sigma after a space is not final", "Α Σ", "α σ"},
        {"capital sharp s", "STRAẞE", "straße"},
        {"dotted capital I expands", "İ", "i\xCC\x87"},
        {"kelvin sign becomes ascii", "\xE2\x84\xAA", "k"},
        {"outside the basic plane", "\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"},  // Deseret long I
        {"cjk unchanged", "報告.DOC", "報告.doc"},
        {"invalid utf-8 is replaced, not a crash", "\xFF" "AB", "\xEF\xBF\xBD" "ab"},
    };
    for (const auto& c : cases) EXPECT_EQ(to_lower(c.input), c.expected) << c.label;
}

TEST(LowerCase, AsciiFastPathAgreesWithTheUnicodeMapping) {
    // A trailing 'é' sends the text down the Unicode path.
    for (int c = 1; c < 0x80; ++c) {
        // Appending é forces the Unicode path for the whole text. The ASCII character must lower
        // the same way there, and é must come out unchanged.
        const std::string ascii(1, static_cast<char>(c));
        EXPECT_EQ(to_lower(ascii + "é"), to_lower(ascii) + "é") << "code " << c;
        // Without é the text stays on the fast path, which must match ascii_lower for every code
        // from 1 to 127.
        EXPECT_EQ(to_lower(ascii), ascii_lower(ascii)) << "code " << c;
    }
}

TEST(LowerCase, AsciiHelpersTouchOnlyAsciiLetters) {
    struct Case {
        const char* label;
        std::string input;
        std::string lower;
        std::string upper;
        bool ascii;
    };
    // is_ascii holds only when every byte is below 0x80, and the empty text counts as ASCII. The
    // case helpers change A to Z and a to z only, so control bytes, DEL and every byte from 0x80
    // up pass through untouched, even those of a capital É.
    const Case cases[] = {
        {"empty", "", "", "", true},
        {"letters", "AbZz", "abzz", "ABZZ", true},
        {"the neighbours of the letters", "@[`{", "@[`{", "@[`{", true},
        {"controls and delete", std::string("\0\x1F\x7F", 3), std::string("\0\x1F\x7F", 3),
         std::string("\0\x1F\x7F", 3), true},
        {"non-ascii bytes stay", "Éé\xFF", "Éé\xFF", "Éé\xFF", false},
        {"mixed", "JPG é", "jpg é", "JPG é", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ascii_lower(c.input), c.lower) << c.label;
        EXPECT_EQ(ascii_upper(c.input), c.upper) << c.label;
        EXPECT_EQ(is_ascii(c.input), c.ascii) << c.label;
    }
}

// ---------------------------------------------------------------------------
// Trimming

TEST(Trim, RemovesUnicodeWhiteSpaceAtBothEnds) {
    // Trimming follows Unicode's White_Space property, one decoded code point at a time from each
    // end. The trim stops at the first code point that is not white space or does not decode. So
    // an invalid, truncated, stray or overlong sequence at an end shields any space behind it, and
    // U+200B and U+FEFF are kept.
    const TextCase cases[] = {
        {"empty", "", ""},
        {"only spaces", "   ", ""},
        {"spaces around", "  a b  ", "a b"},
        {"ascii controls that are white space", "\t\n\v\f\r x \r\n", "x"},
        {"unit separator is not white space", "\x1Fx\x1F", "\x1Fx\x1F"},
        {"no-break and ideographic space", "\u00A0x\u3000", "x"},
        {"next line and line separator", "\u0085x\u2028", "x"},
        {"ogham space mark and narrow no-break space", "\u1680x\u202F", "x"},
        {"ideographic space alone", "\u3000", ""},
        {"zero width space is not white space", "\u200Bx\u200B", "\u200Bx\u200B"},
        {"byte order mark is not white space", "\uFEFFx", "\uFEFFx"},
        {"inner white space kept", " a\u3000b ", "a\u3000b"},
        {"invalid lead byte stops the trim", "\xFF x", "\xFF x"},
        {"truncated sequence at the end stays", "x \xE3\x80", "x \xE3\x80"},
        {"stray continuation after a space stays", "x\u3000\x80", "x\u3000\x80"},
        {"stray continuation before a space stays", "\x80\u3000x", "\x80\u3000x"},
        {"white space encoded overlong is no white space", "x\xC0\xA0", "x\xC0\xA0"},
    };
    for (const auto& c : cases) EXPECT_EQ(trim(c.input), c.expected) << c.label;
}

TEST(Trim, AsciiTrimAgreesWithTheWhiteSpaceProperty) {
    for (int c = 1; c < 0x80; ++c) {
        // The same byte at both ends checks the start and the end of the trim at once; code 0 is
        // not tried.
        const std::string text = std::string(1, static_cast<char>(c)) + "x" +
                                 std::string(1, static_cast<char>(c));
        // u_isUWhiteSpace reports ICU's White_Space property. Tab through carriage return and
        // space qualify, while 0x1C to 0x1F do not, which matches the unit-separator row above.
        const bool white = u_isUWhiteSpace(c) != 0;
        EXPECT_EQ(trim(text), white ? std::string_view("x") : std::string_view(text))
            << "code " << c;
    }
}

// Every code point at each end, so that the decoding forward and backward
// meets every sequence length.
TEST(Trim, EveryCodePointAgreesWithTheWhiteSpaceProperty) {
    // Counting white-space hits above U+007F shows the sweep met every one of them, not merely
    // that nothing failed.
    int white_seen = 0;
    for (char32_t c = 0x80; c <= 0x10FFFF; ++c) {
        if (is_surrogate(c)) continue;
        const std::string one = utf8_of(c);
        const bool white = u_isUWhiteSpace(static_cast<UChar32>(c)) != 0;
        white_seen += white;
        // The trim decodes forward at the start and backward at the end. A two-byte to four-byte
        // sequence at each end therefore exercises both directions for every length.
        const std::string text = one + "x" + one;
        const std::string_view expected = white ? std::string_view("x") : std::string_view(text);
        // The cast makes the code point print as a number rather than as a char32_t.
        if (trim(text) != expected) ADD_FAILURE() << "code point " << static_cast<std::uint32_t>(c);
    }
    EXPECT_EQ(white_seen, 19);  // U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028/9, U+202F, U+205F, U+3000
}

// ---------------------------------------------------------------------------
// Extensions

TEST(ExtensionOf, IsTheTextAfterTheLastDot) {
    // The extension is the text after the last dot, with case kept and no notion of paths. With no
    // dot, the whole name comes back.
    const TextCase cases[] = {
        {"plain", "a.txt", "txt"},
        {"the last dot decides", "archive.tar.GZ", "GZ"},
        {"no dot: the whole name", "README", "README"},
        {"a leading dot only", ".hidden", "hidden"},
        {"a trailing dot", "name.", ""},
        {"empty", "", ""},
        {"by text alone, slashes included", "dir.d/file", "d/file"},
        {"non-ascii", "报告.文档", "文档"},
    };
    for (const auto& c : cases) EXPECT_EQ(extension_of(c.input), c.expected) << c.label;
}

// ---------------------------------------------------------------------------
// Message slots

TEST(FillSlots, FillsInOrder) {
    // Each {} takes the next value in order. Slots beyond the values become empty, values beyond
    // the slots are dropped, and a lone brace stays. Doubled braces are not an escape, so {{}}
    // keeps its outer braces around a slot. Inserted values are not scanned again, so a value of
    // {} stays literal.
    EXPECT_EQ(fill_slots("a {} b {}", {"1", "2"}), "a 1 b 2");
    EXPECT_EQ(fill_slots("{}{}", {"x"}), "x");
    EXPECT_EQ(fill_slots("no slots", {"x"}), "no slots");
    EXPECT_EQ(fill_slots("{", {"x"}), "{");
    EXPECT_EQ(fill_slots("{} and {}", {"1", "2", "3"}), "1 and 2");
    EXPECT_EQ(fill_slots("{{}}", {"x"}), "{x}");
    EXPECT_EQ(fill_slots("无法打开 {}: {}", {"/镜像.img", "{}"}), "无法打开 /镜像.img: {}");
}

// ---------------------------------------------------------------------------
// Decimal numbers

TEST(ReadDecimalU64, ReadsPlainDigitsOnly) {
    constexpr std::uint64_t kMax = UINT64_MAX;
    struct Case {
        const char* label;
        std::string_view text;
        std::optional<std::uint64_t> value;
    };
    // Accepted input is at most one leading plus followed by ASCII digits only, with no white
    // space, unit, fraction, prefix or trailing NUL. Leading zeros may run past twenty digits. Any
    // value above 18446744073709551615 yields nothing rather than wrapping.
    const Case cases[] = {
        {"zero", "0", 0},
        {"leading zeros", "007", 7},
        {"more leading zeros than a u64 has digits", "0000000000000000000000000001", 1},
        {"a plus sign", "+4096", 4096},
        {"the largest u64", "18446744073709551615", kMax},
        {"one past the largest", "18446744073709551616", std::nullopt},
        {"twenty nines", "99999999999999999999", std::nullopt},
        {"the largest with a digit more", "184467440737095516150", std::nullopt},
        {"empty", "", std::nullopt},
        {"a sign alone", "+", std::nullopt},
        {"two signs", "++1", std::nullopt},
        {"minus", "-5", std::nullopt},
        {"leading space", " 7", std::nullopt},
        {"trailing space", "7 ", std::nullopt},
        {"trailing line end", "7\n", std::nullopt},
        {"a unit", "1k", std::nullopt},
        {"a fraction", "1.5", std::nullopt},
        {"hexadecimal", "0x10", std::nullopt},
        {"a full-width digit", "\xEF\xBC\x91", std::nullopt},
        {"a NUL after the digits", std::string_view("7\0", 2), std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(read_decimal_u64(c.text), c.value) << c.label;
}

// ---------------------------------------------------------------------------
// Quoted literals

TEST(QuotedLiteral, EscapesQuotesBackslashesAndControls) {
    const TextCase cases[] = {
        {"empty", "", "\"\""},
        {"plain", "bad alloc", "\"bad alloc\""},
        {"quote, backslash, line feed and a control", "a\"b\\\n\x01", "\"a\\\"b\\\\\\n\\u{1}\""},
        {"tab and carriage return", "\t\r", "\"\\t\\r\""},
        {"nul", std::string("\0", 1), "\"\\0\""},
        {"two hex digits", "\x1F", "\"\\u{1f}\""},
        {"delete", "\x7F", "\"\\u{7f}\""},
        {"non-ascii as it is", "é漢", "\"é漢\""},
    };
    for (const auto& c : cases) EXPECT_EQ(quoted_literal(c.input), c.expected) << c.label;
}

}  // namespace
}  // namespace kestrilo::text

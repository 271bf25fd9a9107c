// UTF-16 and generalized UTF-8: valid text both ways, lone surrogates kept
// (or replaced for labels), and every unit sequence back unchanged.
#include <gtest/gtest.h>

#include <random>

#include "platform/wide_text.h"

namespace kestrilo::testing {
namespace {

using platform::LoneSurrogates;

// One conversion case: the UTF-16 units together with their UTF-8 forms under each lone-surrogate
// policy.
struct WideCase {
    const char* name;
    std::u16string wide;
    std::string kept;      // LoneSurrogates::Keep
    std::string replaced;  // LoneSurrogates::Replace
};

TEST(WideText, UnitsToUtf8AndBack) {
    // Keep encodes a lone surrogate as a three-byte sequence, as with any other unit below
    // U+10000, so U+D800 becomes ED A0 80. Replace writes EF BF BD, which is U+FFFD, in its place.
    // A valid pair becomes one four-byte character.
    const WideCase cases[] = {
        {"empty", u"", "", ""},
        {"ascii", u"C:\\restore", "C:\\restore", "C:\\restore"},
        {"two and three bytes", u"\u00e9\u5377", "\xC3\xA9\xE5\x8D\xB7", "\xC3\xA9\xE5\x8D\xB7"},
        {"a pair is one character", u"\xD83D\xDE00", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"lone high surrogate", u"a\xD800z", "a\xED\xA0\x80z", "a\xEF\xBF\xBDz"},
        {"lone low surrogate at the end", u"a\xDFFF", "a\xED\xBF\xBF", "a\xEF\xBF\xBD"},
        {"low before high is two lone ones", u"\xDC00\xD800",
         "\xED\xB0\x80\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"NUL inside", std::u16string(u"a\0b", 3), std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const WideCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(platform::wide_to_utf8(c.wide), c.kept);
        EXPECT_EQ(platform::wide_to_utf8(c.wide, LoneSurrogates::Replace), c.replaced);
        // Only the kept form is converted back, because Replace loses the original unit.
        EXPECT_EQ(platform::utf8_to_wide(c.kept), c.wide);
    }
}

TEST(WideText, BytesThatStartNoSequenceBecomeReplacements) {
    // Each byte that cannot be used gives its own U+FFFD. An overlong three-byte form gives three,
    // and a sequence cut short gives one for each byte left.
    const struct {
        const char* name;
        std::string text;
        std::u16string wide;
    } cases[] = {
        {"stray continuation", "a\x80z", u"a\xFFFDz"},
        {"overlong slash", "\xC0\xAF", u"\xFFFD\xFFFD"},
        {"overlong three bytes", "\xE0\x80\xAF", u"\xFFFD\xFFFD\xFFFD"},
        {"past U+10FFFF", "\xF4\x90\x80\x80", u"\xFFFD\xFFFD\xFFFD\xFFFD"},
        {"cut at the end", "a\xE5\x8D", u"a\xFFFD\xFFFD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(platform::utf8_to_wide(c.text), c.wide);
    }
}

// Any sequence of units, valid UTF-16 or not, comes back as it was.
TEST(WideText, EveryUnitSequenceRoundTrips) {
    // A fixed seed makes a failing round repeat on every run.
    std::mt19937 random(18);
    // Units weighted towards surrogates, where the rules are.
    std::uniform_int_distribution<int> pick(0, 5);
    std::uniform_int_distribution<int> unit(0, 0xFFFF);
    std::uniform_int_distribution<int> surrogate(0xD800, 0xDFFF);
    for (int round = 0; round < 2000; ++round) {
        std::u16string wide;
        for (int i = 0; i < 12; ++i)
            wide += static_cast<char16_t>(pick(random) < 3 ? surrogate(random) : unit(random));
        // The round number identifies which generated sequence failed.
        ASSERT_EQ(platform::utf8_to_wide(platform::wide_to_utf8(wide)), wide) << "round " << round;
    }
}

}  // namespace
}  // namespace kestrilo::testing

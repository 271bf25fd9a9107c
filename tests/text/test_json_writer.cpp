// The JSON writer: its string escapes, its numbers over their whole range,
// and the exact layout of both styles.
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "text/json_writer.h"

namespace kestrilo::text {
namespace {

// Each case appends to "x" to show that the writer adds to the string instead of replacing it, and
// that it adds the surrounding quotes.
TEST(JsonWriter, StringEscapes) {
    struct Case {
        const char* label;
        std::string text;
        std::string expected;
    };
    // Invalid UTF-8 follows the maximal-subpart rule: "\xe6\xbc" is one cut-short sequence and
    // gets one U+FFFD, while "\xc0\xaf" and "\xed\xa0\x80" cannot begin any valid sequence past
    // their lead byte, so each byte gets its own.
    const Case cases[] = {
        {"plain", "plain", "\"plain\""},
        {"empty", "", "\"\""},
        {"quote and backslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
        {"named controls", "\b\t\n\f\r", "\"\\b\\t\\n\\f\\r\""},
        {"other controls in lower-case hex", "\x01\x0b\x1f", "\"\\u0001\\u000b\\u001f\""},
        {"nul", std::string("\0", 1), "\"\\u0000\""},
        {"delete and slash unescaped", "\x7f/", "\"\x7f/\""},
        {"non-ascii as utf-8", "é漢\U0001F600", "\"é漢\U0001F600\""},
        // Text that is not UTF-8: one U+FFFD per maximal ill-formed part.
        {"lone continuation byte", "a\x80" "b", "\"a\xEF\xBF\xBD" "b\""},
        {"latin-1 byte between valid text", "caf\xe9 \xc3\xa9", "\"caf\xEF\xBF\xBD \xC3\xA9\""},
        {"truncated sequence at the end", "x\xe6\xbc", "\"x\xEF\xBF\xBD\""},
        {"truncated sequence before a quote", "\xe6\"", "\"\xEF\xBF\xBD\\\"\""},
        {"overlong form", "\xc0\xaf", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"surrogate encoded", "\xed\xa0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"past U+10FFFF", "\xf4\x90\x80\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"two bad bytes", "\xff\xfe", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
    };
    for (const auto& c : cases) {
        std::string out = "x";
        append_json_string(out, c.text);
        EXPECT_EQ(out, "x" + c.expected) << c.label;
    }
}

// Keys go through the same escaping as values: the quotes and the tab in the second key are
// escaped, and the non-ASCII key is written as its UTF-8 bytes.
TEST(JsonWriter, KeysAreEscapedAsStrings) {
    std::string out;
    JsonWriter w(out, JsonStyle::Compact);
    w.open('{');
    w.member("plain", std::uint64_t{1});
    w.member("a \"quoted\"\tkey", std::uint64_t{2});
    w.member("键", std::uint64_t{3});
    w.close('}');
    EXPECT_EQ(out, "{\"plain\":1,\"a \\\"quoted\\\"\\tkey\":2,\"键\":3}");
}

// Covers the one- to two-digit step, the first value past 32 bits, 2^53 + 1, which a double would
// round to 2^53, and both ends of each type, including the int64 minimum, whose negation
// overflows.
TEST(JsonWriter, NumbersOverTheirWholeRange) {
    struct Unsigned {
        std::uint64_t value;
        const char* text;
    };
    const Unsigned unsigned_cases[] = {
        {0, "0"},
        {9, "9"},
        {10, "10"},
        {4'294'967'296, "4294967296"},
        {9'007'199'254'740'993, "9007199254740993"},  // past a double's exact integers
        {std::numeric_limits<std::uint64_t>::max(), "18446744073709551615"},
    };
    for (const Unsigned& c : unsigned_cases) {
        std::string out = "x";
        append_json_u64(out, c.value);
        EXPECT_EQ(out, std::string("x") + c.text) << c.text;
    }
    struct Signed {
        std::int64_t value;
        const char* text;
    };
    const Signed signed_cases[] = {
        {0, "0"},
        {-1, "-1"},
        {std::numeric_limits<std::int64_t>::max(), "9223372036854775807"},
        {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
    };
    for (const Signed& c : signed_cases) {
        std::string out;
        append_json_i64(out, c.value);
        EXPECT_EQ(out, c.text) << c.text;
    }
}

// One document through every kind of call, in each style.
std::string sample_document(JsonStyle style, int indent) {
    // Makes each member and array call once so that both style tests compare one full document;
    // the empty array shows that the indented style writes "[]" with no line inside.
    std::string out;
    JsonWriter w(out, style, indent);
    w.open('{');
    w.member("name", "a");
    w.member("flag", true);
    w.member("count", std::uint64_t{7});
    w.nullable_member("none", std::nullopt);
    w.nullable_member("some", std::optional<std::string>("s"));
    w.key("empty");
    w.u64_array(std::vector<int>{});
    w.key("numbers");
    w.u64_array(std::vector<int>{1, 2});
    w.key("texts");
    w.string_array(std::vector<std::string>{"x"});
    w.key("objects");
    // The callback writes each element through the same writer, so the nested object lands one
    // level deeper than the array.
    w.array(std::vector<int>{5}, [&w](int n) {
        w.open('{');
        w.member("n", static_cast<std::uint64_t>(n));
        w.close('}');
    });
    w.close('}');
    return out;
}

TEST(JsonWriter, CompactStyleHasNoWhiteSpace) {
    EXPECT_EQ(sample_document(JsonStyle::Compact, 0),
              "{\"name\":\"a\",\"flag\":true,\"count\":7,\"none\":null,\"some\":\"s\","
              "\"empty\":[],\"numbers\":[1,2],\"texts\":[\"x\"],\"objects\":[{\"n\":5}]}");
}

TEST(JsonWriter, IndentedStylePutsEachValueOnItsOwnLine) {
    const std::string expected =
          "{\n"
          "  \"name\": \"a\",\n"
          "  \"flag\": true,\n"
          "  \"count\": 7,\n"
          "  \"none\": null,\n"
          "  \"some\": \"s\",\n"
          "  \"empty\": [],\n"
          "  \"numbers\": [\n"
          "    1,\n"
          "    2\n"
          "  ],\n"
          "  \"texts\": [\n"
          "    \"x\"\n"
          "  ],\n"
          "  \"objects\": [\n"
          "    {\n"
          "      \"n\": 5\n"
          "    }\n"
          "  ]\n"
          "}";
    EXPECT_EQ(sample_document(JsonStyle::Indented, 0), expected);
    // An indentation to start from shifts every line but the first.
    std::string shifted;
    // Every newline gains four spaces after it, so "\n  \"name\"" becomes "\n      \"name\"",
    // while the opening brace has none before it.
    for (const char c : expected) shifted += c == '\n' ? std::string("\n    ") : std::string(1, c);
    EXPECT_EQ(sample_document(JsonStyle::Indented, 4), shifted);
}

TEST(JsonWriter, ContinuesAListWrittenElsewhere) {
    // The scan writes its rows in pieces: a piece's writer knows how many
    // elements come before it.
    for (const JsonStyle style : {JsonStyle::Compact, JsonStyle::Indented}) {
        std::string whole;
        JsonWriter w(whole, style);
        w.u64_array(std::vector<int>{1, 2, 3});

        std::string pieces;
        JsonWriter head(pieces, style);
        head.open('[');
        for (std::size_t first = 0; first < 3; ++first) {
            // Each piece shares the head's depth and is told how many elements come before it, so
            // element() writes the same separator the whole-array writer would, with no comma when
            // first is 0.
            JsonWriter piece(pieces, style, head.depth(), first);
            piece.element();
            // The number goes straight into the buffer after element() has placed its separator,
            // as the scan writes its rows.
            append_json_u64(pieces, first + 1);
        }
        head.close(']');
        EXPECT_EQ(pieces, whole) << (style == JsonStyle::Indented ? "indented" : "compact");
    }
}

}  // namespace
}  // namespace kestrilo::text

/*
 * Tests `content_verdict`, which judges recovered content by its name's extension, its first bytes
 * and how the read went, and gives a status with a message. A table of cases covers magic checks,
 * text checks, cleared heads and short or failed reads. Each case is also run through
 * `content_verdict_from_head`, which sees only the head and the length. Further tests check that
 * the magic and text-extension tables fit together, that every magic row decides both ways, and
 * that carved magics pass under their own extension. The last test checks how the checks are
 * written as compact JSON.
 */
#include <gtest/gtest.h>

#include <set>

#include "recover_fixture.h"
#include "scan/file_magics.h"
#include "scan/internal/carve.h"
#include "text/json_writer.h"
#include "text/text.h"

namespace kestrilo::testing {
namespace {

using recover::ReadOutcome;

// Details shared by several cases below, so each is spelled once.
const char* kHeaderBadJpg = "头部不是有效的 .jpg 文件，簇内容可能已被覆盖";
const char* kHeadCleared = "前 512 字节全为 0x00/0xFF，簇内容已被清零";

// `value` is cast to a byte, so `repeat(0xFF, 3)` gives three 0xFF bytes.
Bytes repeat(int value, std::size_t n) { return Bytes(n, static_cast<std::byte>(value)); }

// `a` is taken by value, so the caller's first part stays unchanged while `b` is appended to the
// copy that is returned.
Bytes concat(Bytes a, const Bytes& b) {
    append(a, b);
    return a;
}

// n bytes of text of which `controls` are control bytes (0x01).
Bytes text_with_controls(std::size_t n, std::size_t controls) {
    // The control bytes go at offsets 0, 3, 6 and so on, so `controls` must satisfy (controls - 1)
    // * 3 < n; `(100, 5)` marks offsets 0, 3, 6, 9 and 12.
    Bytes bytes = repeat('a', n);
    for (std::size_t i = 0; i < controls; ++i) bytes[i * 3] = std::byte{0x01};
    return bytes;
}

// `status` is the word that `status_word` gives, and `detail` is the exact message expected.
struct VerdictCase {
    const char* name;
    Bytes content;
    std::optional<ReadOutcome> outcome;
    const char* status;
    std::string detail;
};

TEST(ContentVerdict, JudgesHeadExtensionAndReadOutcome) {
    // No error, a complete read and size 0: nothing is missing, so the outcome adds no complaint.
    const ReadOutcome clean{std::nullopt, true, 0};
    // Only a head of all 0x00 or all 0xFF is cleared; a mix of the two is judged by extension. A
    // bare name that equals an extension ("TXT", "c") is judged as that extension. A read error's
    // message replaces a passing head check. A short read is reported with its byte counts, but a
    // cleared head outranks it. Empty content is cleared whatever the outcome.
    const std::vector<VerdictCase> cases = {
        {"a.txt", bytes_of("hello\r\nabc"), std::nullopt, "ok", "文本内容可读"},
        {"photo.JPG", bytes_of({0xFF, 0xD8, 0xFF, 0xE0}), std::nullopt, "ok", "文件头校验通过"},
        {"photo.JPG", bytes_of({0, 0, 0, 1}), std::nullopt, "suspect", kHeaderBadJpg},
        {"clip.mp4", bytes_of({0, 0, 0, 0x20, 0x66, 0x74, 0x79, 0x70}), std::nullopt, "ok",
         "文件头校验通过"},
        {"clip.mp4", bytes_of({0, 0, 0, 0x20, 0x66, 0x74}), std::nullopt, "suspect",
         "头部不是有效的 .mp4 文件，簇内容可能已被覆盖"},
        {"x.rtf", bytes_of("{\\rtf1 hi"), std::nullopt, "ok", "文件头校验通过"},
        {"x.db", bytes_of("SQLite format 3"), std::nullopt, "ok", "文件头校验通过"},
        {"x.db", bytes_of("SQLite format"), std::nullopt, "suspect",
         "头部不是有效的 .db 文件，簇内容可能已被覆盖"},
        {"x.7z", bytes_of({0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C, 0}), std::nullopt, "ok",
         "文件头校验通过"},
        {"empty.txt", {}, std::nullopt, "cleared", "没有读到任何数据"},
        {"zero.bin", concat(repeat(0, 512), bytes_of("data after the head")), std::nullopt,
         "cleared", kHeadCleared},
        {"ff.bin", repeat(0xFF, 3), std::nullopt, "cleared", kHeadCleared},
        {"mixed.bin", concat(repeat(0, 256), repeat(0xFF, 256)), std::nullopt, "unknown",
         "该类型无头部特征，请预览确认"},
        {"mixed.txt", concat(repeat(0, 256), repeat(0xFF, 256)), std::nullopt, "suspect",
         "含大量控制字符，疑似被二进制数据覆盖"},
        {"README", bytes_of("plain words\n"), std::nullopt, "ok", "可读文本，请预览确认"},
        {"README", text_with_controls(100, 5), std::nullopt, "unknown",
         "该类型无头部特征，请预览确认"},
        {"notes.c", text_with_controls(100, 4), std::nullopt, "ok", "文本内容可读"},
        {"c", text_with_controls(100, 5), std::nullopt, "suspect",
         "含大量控制字符，疑似被二进制数据覆盖"},
        {"TXT", bytes_of("x"), std::nullopt, "ok", "文本内容可读"},
        {"trailing.", bytes_of("x"), std::nullopt, "ok", "可读文本，请预览确认"},
        // Only the head is looked at: control bytes after byte 512 do not count.
        {"long.txt", concat(repeat('a', 512), repeat(1, 512)), std::nullopt, "ok", "文本内容可读"},
        // The extension is lower-cased by Unicode rules: the Kelvin sign becomes 'k'.
        {"x.AP\u212A", bytes_of({'P', 'K', 3, 4}), std::nullopt, "ok", "文件头校验通过"},
        {"x.jpeg", bytes_of({0xFF, 0xD8, 0xFF, 0xE1}),
         ReadOutcome{"读取数据簇失败: failed to fill whole buffer", false, 10'000}, "suspect",
         "读取数据簇失败: failed to fill whole buffer"},
        {"x.bin", pattern_bytes(0, 4096), ReadOutcome{std::nullopt, false, 10'000}, "suspect",
         "数据簇记录不完整，只取回 4096/10000 字节"},
        {"x.bin", repeat(0, 4096), ReadOutcome{std::nullopt, false, 10'000}, "cleared",
         kHeadCleared},
        {"x.bin", {}, ReadOutcome{"读取数据簇失败: x", false, 10}, "cleared", "没有读到任何数据"},
        // Not complete, but nothing is missing against the size: no complaint.
        {"a.txt", bytes_of("abc"), ReadOutcome{std::nullopt, false, 3}, "ok", "文本内容可读"},
        {"a.txt", bytes_of("abc"), clean, "ok", "文本内容可读"},
    };
    for (const VerdictCase& c : cases) {
        // Names repeat across cases, so each trace also carries the expected detail to tell them
        // apart.
        SCOPED_TRACE(std::string(c.name) + " -> " + c.detail);
        const auto check = recover::content_verdict(c.name, c.content, c.outcome);
        EXPECT_EQ(check.name, c.name);
        EXPECT_EQ(recover::status_word(check.status), c.status);
        EXPECT_EQ(check.detail, c.detail);
        // The streaming form, from the head and the length alone, agrees.
        const auto head = std::span<const std::byte>(c.content).first(
            std::min<std::size_t>(c.content.size(), recover::HEAD_CHECK_BYTES));
        // The streaming recovery keeps only the first `HEAD_CHECK_BYTES` and the total length, and
        // it must reach the same verdict as a check of the whole content.
        EXPECT_EQ(recover::content_verdict_from_head(c.name, head, c.content.size(), c.outcome),
                  check);
    }
}

// Passing no outcome skips the completeness check, so a resident row cannot be judged short.
TEST(ContentVerdict, ResidentContentIsNeverIncomplete) {
    // Resident rows have no read outcome, whatever their size claims.
    const auto check = recover::content_verdict("a.txt", bytes_of("abc"), std::nullopt);
    EXPECT_EQ(check.status, recover::CheckStatus::Ok);
}

TEST(ContentVerdict, TablesHaveTheirShape) {
    // One set serves both loops, so an extension that appears in both tables fails as a duplicate.
    std::set<std::string_view> seen;
    for (const scan::FileMagic& type : scan::FILE_MAGICS) {
        EXPECT_TRUE(seen.insert(type.extension).second) << type.extension;
        EXPECT_NE(type.extension.size(), 5u) << type.extension;
        EXPECT_EQ(text::to_lower(type.extension), type.extension);
        EXPECT_FALSE(type.head.empty());
    }
    for (std::string_view extension : recover::TEXT_EXTENSIONS) {
        EXPECT_TRUE(seen.insert(extension).second) << extension;
        EXPECT_NE(extension.size(), 5u) << extension;
    }
}

// Every row of the magic table: a head that holds the magic passes, one
// whose magic lacks a byte or has one changed does not.
TEST(ContentVerdict, EachMagicOfTheTableDecides) {
    for (const scan::FileMagic& type : scan::FILE_MAGICS) {
        SCOPED_TRACE(std::string(type.extension));
        // The extension is upper-cased in the name, so each pass also shows that matching ignores
        // case.
        const std::string name = "f." + text::ascii_upper(type.extension);
        // The '?' bytes fill everything before the magic's offset, so only the magic at its place
        // decides.
        Bytes head(type.head_offset, std::byte{'?'});
        for (const char c : type.head) head.push_back(static_cast<std::byte>(c));
        EXPECT_EQ(recover::content_verdict(name, concat(head, bytes_of("rest")), std::nullopt).detail,
                  "文件头校验通过");
        const std::string bad = "头部不是有效的 ." + std::string(type.extension) + " 文件，簇内容可能已被覆盖";
        Bytes changed = head;
        // Flipping bit 0x20 always changes the last byte of the magic, for example 'a' into 'A'.
        changed.back() ^= std::byte{0x20};
        EXPECT_EQ(recover::content_verdict(name, concat(changed, bytes_of("rest")), std::nullopt).detail, bad);
        Bytes cut = head;
        // With the last byte dropped and no "rest" after it, the content ends before the magic
        // does.
        cut.pop_back();
        EXPECT_EQ(recover::content_verdict(name, cut, std::nullopt).detail, bad);
    }
}

// A carved file is named by its type: its first bytes, the carve magic, pass
// the content check of that name.
TEST(ContentVerdict, CarvedMagicsPassTheCheckOfTheirOwnName) {
    // Pins the number of carved types, so a row added to or removed from the carve table shows
    // here.
    EXPECT_EQ(scan::CARVED_MAGICS.size(), 7u);
    for (const scan::FileMagic& type : scan::CARVED_MAGICS) {
        SCOPED_TRACE(std::string(type.extension));
        Bytes content;
        for (const char c : type.carve.magic) content.push_back(static_cast<std::byte>(c));
        // The name takes the form a carved file is given, and 64 bytes of 'A' follow the magic.
        const auto check = recover::content_verdict(
            "recovered_4096." + std::string(type.extension), concat(content, repeat(0x41, 64)), std::nullopt);
        EXPECT_EQ(recover::status_word(check.status), "ok");
        EXPECT_EQ(check.detail, "文件头校验通过");
    }
}

// The checks as compact JSON, the way the recovery report writes them.
std::string checks_json(std::span<const recover::ContentCheck> checks) {
    std::string out;
    text::JsonWriter w(out, text::JsonStyle::Compact);
    recover::write_checks(w, checks);
    return out;
}

TEST(ContentVerdict, ChecksAsJson) {
    const std::vector<recover::ContentCheck> checks = {
        recover::new_content_check("a\"b\\c\n.txt", recover::CheckStatus::Ok, "文本内容可读"),
        recover::new_content_check("z", recover::CheckStatus::Cleared, "没有读到任何数据"),
    };
    // The quote, the backslash and the newline are escaped, non-ASCII text is kept as it is, and
    // the fields come in the order name, status, detail.
    EXPECT_EQ(checks_json(checks),
              "[{\"name\":\"a\\\"b\\\\c\\n.txt\",\"status\":\"ok\",\"detail\":\"文本内容可读\"},"
              "{\"name\":\"z\",\"status\":\"cleared\",\"detail\":\"没有读到任何数据\"}]");
    // An empty span still writes an array.
    EXPECT_EQ(checks_json({}), "[]");
    EXPECT_EQ(recover::status_word(recover::CheckStatus::Suspect), "suspect");
    EXPECT_EQ(recover::status_word(recover::CheckStatus::Unknown), "unknown");
}

}  // namespace
}  // namespace kestrilo::testing

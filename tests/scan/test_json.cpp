// JSON forms of the scan's records: the writers' exact texts in both styles,
// round trips through the readers, and the readers' error texts.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "scan/filter.h"
#include "scan/internal/json_parts.h"
#include "scan/json.h"
#include "scan/scan.h"

namespace kestrilo::scan {
namespace {

using nlohmann::json;
using text::JsonStyle;
using nlohmann::ordered_json;

// The largest 64-bit unsigned value is used wherever a number must be written or read back without
// loss; the writers must print it in full as 18446744073709551615.
constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();

// Turns a list of ints into bytes one by one. The tests pass only values from 0 to 255, so each
// one is kept as given.
std::vector<std::byte> bytes(std::initializer_list<int> values) {
    std::vector<std::byte> out;
    for (int v : values) {
        out.push_back(static_cast<std::byte>(v));
    }
    return out;
}

// Sets only the texts and the method, leaving every other member at its default. The compact
// writer test shows those defaults as written: size 0, modified null, deleted true, signature
// null, runs [], resident null, head_offset 0 and selected false.
FoundFile minimal_row() {
    FoundFile file;
    file.id = "mft-7";
    file.volume = "v";
    file.name = "n";
    file.parent = "MFT#5";
    file.method = RowMethod::MftEmpty;
    return file;
}

// Rows that between them use every kind of value a row can hold.
std::vector<FoundFile> sample_rows() {
    // This name mixes a quote, a tab, the control byte 0x01 and non-ASCII text, so the writer has
    // to escape the first three and pass the UTF-8 through unchanged.
    FoundFile with_data;
    with_data.id = "mft-40";
    with_data.volume = "\\\\.\\E:";
    with_data.name = "报告 \"final\"\t\x01.docx";
    with_data.parent = "My Docs";
    with_data.size = 123'456;
    with_data.modified = "2024-01-01 00:00:00";
    with_data.method = RowMethod::Mft;
    // There are three kinds of run: an ordinary one, a sparse one whose lcn is nullopt (written as
    // null), and one with both fields at the largest u64.
    with_data.runs = {{.lcn = 100, .clusters = 4}, {.lcn = std::nullopt, .clusters = 2},
                      {.lcn = kMaxU64, .clusters = kMaxU64}};
    with_data.selected = true;

    FoundFile resident = minimal_row();
    resident.id = "mft-41";
    resident.method = RowMethod::Mft;
    // These bytes cover both ends of the range and both sides of 127/128, so a signed or narrowing
    // mix-up would show.
    resident.resident = bytes({0, 1, 127, 128, 255});
    resident.size = 5;

    FoundFile empty_resident = minimal_row();
    empty_resident.id = "mft-42";
    empty_resident.method = RowMethod::Mft;
    // An empty resident vector is kept apart from an absent one: it is written as [] rather than
    // null, and the round trip must keep that difference.
    empty_resident.resident = std::vector<std::byte>{};

    FoundFile carved;
    carved.id = "carve-1048576-JPG";
    carved.volume = "image.bin";
    carved.name = "carved_00000001.jpg";
    carved.parent = "(carved)";
    // The carved row puts size and head_offset at the maximum, testing both u64 members in a file
    // row.
    carved.size = kMaxU64;
    carved.method = RowMethod::Carve;
    carved.signature = "JPG";
    carved.runs = {{.lcn = 256, .clusters = 1}};
    carved.head_offset = kMaxU64;

    // The order of this list matters. The round-trip test compares rows by index, and the
    // long-list test picks kinds by i % 5.
    return {with_data, resident, empty_resident, minimal_row(), carved};
}

// Every boot and diag number is distinct and nonzero, so a swapped or dropped member shows up in
// the text. volume_serial and truncated sit at the largest u64, and the diag text is non-ASCII.
// The files are taken by value and moved in.
ScanResult sample_result(std::vector<FoundFile> files) {
    ScanResult result;
    result.volume = "image.bin";
    result.mode = "deep";
    result.boot = {.bytes_per_sector = 512, .sectors_per_cluster = 8, .cluster_size = 4096,
                   .total_clusters = 1000, .mft_lcn = 4, .mft_record_size = 1024,
                   .volume_serial = kMaxU64};
    result.files = std::move(files);
    result.scanned_records = 16;
    result.scanned_bytes = 16'384;
    result.canceled = true;
    result.diag = {.mft_runs = 1, .parsed = 2, .in_use = 3, .is_dir = 4, .base_ref = 5,
                   .no_name = 6, .system_name = 7, .no_data = 8, .listed = 9, .matched = 10,
                   .truncated = kMaxU64, .text = "记录 16"};
    return result;
}

// ordered_json keeps members in the order they were parsed, so this returns the keys in the order
// the writer put them; a plain json would sort them alphabetically and hide order errors.
std::vector<std::string> keys_of(const ordered_json& object) {
    std::vector<std::string> keys;
    for (const auto& item : object.items()) {
        keys.push_back(item.key());
    }
    return keys;
}

// ---------------------------------------------------------------------------
// Writers

TEST(JsonWrite, ProgressIsCompact) {
    // total at the maximum checks that the full unsigned value is printed. The expected text also
    // fixes the member order (done, total, found, phase) and the compact layout, with no spaces
    // after colons or commas.
    const ScanProgress progress{.done = 512, .total = kMaxU64, .found = 3, .phase = "MFT"};
    EXPECT_EQ(serialize_scan_progress(progress),
              "{\"done\":512,\"total\":18446744073709551615,\"found\":3,\"phase\":\"MFT\"}");
}

TEST(JsonWrite, DiagInBothStyles) {
    const ScanDiag diag{.mft_runs = 1, .parsed = 2, .in_use = 3, .is_dir = 4, .base_ref = 5,
                        .no_name = 6, .system_name = 7, .no_data = 8, .listed = 9,
                        .matched = 10, .truncated = 11, .text = "t"};
    // serialize_scan_diag returns a member fragment ("diag": followed by the object), not a
    // standalone object, so it can be spliced into a larger result.
    EXPECT_EQ(serialize_scan_diag(diag, JsonStyle::Compact),
              "\"diag\":{\"mft_runs\":1,\"parsed\":2,\"in_use\":3,\"is_dir\":4,\"base_ref\":5,"
              "\"no_name\":6,\"system_name\":7,\"no_data\":8,\"listed\":9,\"matched\":10,"
              "\"truncated\":11,\"text\":\"t\"}");
    // With 2 as the last argument, the members are indented by 4 spaces and the closing brace by
    // 2, while the key itself gets none, so the caller writes the indent before "diag".
    EXPECT_EQ(serialize_scan_diag(diag, JsonStyle::Indented, 2),
              "\"diag\": {\n"
              "    \"mft_runs\": 1,\n"
              "    \"parsed\": 2,\n"
              "    \"in_use\": 3,\n"
              "    \"is_dir\": 4,\n"
              "    \"base_ref\": 5,\n"
              "    \"no_name\": 6,\n"
              "    \"system_name\": 7,\n"
              "    \"no_data\": 8,\n"
              "    \"listed\": 9,\n"
              "    \"matched\": 10,\n"
              "    \"truncated\": 11,\n"
              "    \"text\": \"t\"\n"
              "  }");
}

// Zeroing diag and boot leaves only the row's defaults and the fixed numbers to check. The
// expected text shows null for absent optionals and mft-empty as the text for RowMethod::MftEmpty.
TEST(JsonWrite, CompactResultWithARowWithoutData) {
    ScanResult result = sample_result({minimal_row()});
    result.diag = {};
    result.boot = {};
    EXPECT_EQ(serialize_scan_result(result, JsonStyle::Compact),
              "{\"volume\":\"image.bin\",\"mode\":\"deep\",\"boot\":{\"bytes_per_sector\":0,"
              "\"sectors_per_cluster\":0,\"cluster_size\":0,\"total_clusters\":0,\"mft_lcn\":0,"
              "\"mft_record_size\":0,\"volume_serial\":0},\"files\":[{\"id\":\"mft-7\","
              "\"volume\":\"v\",\"name\":\"n\",\"parent\":\"MFT#5\",\"size\":0,\"modified\":null,"
              "\"deleted\":true,\"method\":\"mft-empty\",\"signature\":null,\"runs\":[],"
              "\"resident\":null,\"head_offset\":0,\"selected\":false}],\"scanned_records\":16,"
              "\"scanned_bytes\":16384,\"canceled\":true,\"diag\":{\"mft_runs\":0,\"parsed\":0,"
              "\"in_use\":0,\"is_dir\":0,\"base_ref\":0,\"no_name\":0,\"system_name\":0,"
              "\"no_data\":0,\"listed\":0,\"matched\":0,\"truncated\":0,\"text\":\"\"}}");
}

// This row has a sparse run and a two-byte resident, showing that lcn null stays inside the run
// object and that resident bytes are written as an array of numbers, one per line.
TEST(JsonWrite, IndentedResult) {
    FoundFile file = minimal_row();
    file.id = "mft-40";
    file.name = "a.txt";
    file.parent = ".";
    file.size = 3;
    file.modified = "2024-01-01 00:00:00";
    file.method = RowMethod::Mft;
    file.runs = {{.lcn = std::nullopt, .clusters = 2}};
    file.resident = bytes({65, 66});
    file.selected = true;
    ScanResult result = sample_result({file});
    result.canceled = false;
    result.diag = {.text = "ok"};
    // The layout is two spaces per nesting level, with ": " after each key.
    EXPECT_EQ(serialize_scan_result(result, JsonStyle::Indented),
              R"({
  "volume": "image.bin",
  "mode": "deep",
  "boot": {
    "bytes_per_sector": 512,
    "sectors_per_cluster": 8,
    "cluster_size": 4096,
    "total_clusters": 1000,
    "mft_lcn": 4,
    "mft_record_size": 1024,
    "volume_serial": 18446744073709551615
  },
  "files": [
    {
      "id": "mft-40",
      "volume": "v",
      "name": "a.txt",
      "parent": ".",
      "size": 3,
      "modified": "2024-01-01 00:00:00",
      "deleted": true,
      "method": "mft",
      "signature": null,
      "runs": [
        {
          "lcn": null,
          "clusters": 2
        }
      ],
      "resident": [
        65,
        66
      ],
      "head_offset": 0,
      "selected": true
    }
  ],
  "scanned_records": 16,
  "scanned_bytes": 16384,
  "canceled": false,
  "diag": {
    "mft_runs": 0,
    "parsed": 0,
    "in_use": 0,
    "is_dir": 0,
    "base_ref": 0,
    "no_name": 0,
    "system_name": 0,
    "no_data": 0,
    "listed": 0,
    "matched": 0,
    "truncated": 0,
    "text": "ok"
  }
})");
}

// An empty files list is written as [] on its own line, the same as the reference printer writes
// an empty array, not as an opened bracket with a line break.
TEST(JsonWrite, EmptyFilesListInTheIndentedStyle) {
    const std::string text = serialize_scan_result(sample_result({}), JsonStyle::Indented);
    EXPECT_NE(text.find("\n  \"files\": [],\n"), std::string::npos) << text;
}

// Both styles are valid JSON, hold the members in their fixed order, and are
// laid out exactly as a reference JSON printer lays out the same tree.
TEST(JsonWrite, BothStylesParseWithMembersInOrder) {
    // The sample rows carry every escape and boundary value, so this catches any difference from
    // the reference printer in escaping or number form as well as in layout.
    const ScanResult result = sample_result(sample_rows());
    for (const JsonStyle style : {JsonStyle::Compact, JsonStyle::Indented}) {
        const std::string text = serialize_scan_result(result, style);
        const ordered_json tree = ordered_json::parse(text);
        // Re-dumping the parsed tree with dump() for compact and dump(2) for indented must give
        // back exactly the same text.
        EXPECT_EQ(text, style == JsonStyle::Compact ? tree.dump() : tree.dump(2));
        EXPECT_EQ(keys_of(tree),
                  (std::vector<std::string>{"volume", "mode", "boot", "files", "scanned_records",
                                            "scanned_bytes", "canceled", "diag"}));
        EXPECT_EQ(keys_of(tree["boot"]),
                  (std::vector<std::string>{"bytes_per_sector", "sectors_per_cluster",
                                            "cluster_size", "total_clusters", "mft_lcn",
                                            "mft_record_size", "volume_serial"}));
        EXPECT_EQ(keys_of(tree["diag"]),
                  (std::vector<std::string>{"mft_runs", "parsed", "in_use", "is_dir", "base_ref",
                                            "no_name", "system_name", "no_data", "listed",
                                            "matched", "truncated", "text"}));
        ASSERT_EQ(tree["files"].size(), result.files.size());
        for (const auto& file : tree["files"]) {
            EXPECT_EQ(keys_of(file),
                      (std::vector<std::string>{"id", "volume", "name", "parent", "size",
                                                "modified", "deleted", "method", "signature",
                                                "runs", "resident", "head_offset", "selected"}));
            for (const auto& run : file["runs"]) {
                EXPECT_EQ(keys_of(run), (std::vector<std::string>{"lcn", "clusters"}));
            }
        }
        // A value above the signed 64-bit range must come back as an unsigned number rather than a
        // float or a signed one.
        EXPECT_TRUE(tree["boot"]["volume_serial"].is_number_unsigned());
        EXPECT_EQ(tree["diag"]["truncated"].get<std::uint64_t>(), kMaxU64);
        EXPECT_EQ(tree["diag"]["text"].get<std::string>(), "记录 16");
    }
}

// A long list is written in pieces on several threads: the pieces join into
// exactly the text of the whole, with every row in its place, and the sink gets
// the rows in more than one piece.
TEST(JsonWrite, LongListWrittenInPiecesIsOneText) {
    // The counts sit just below, at and just above 512, plus a much longer list. Each row gets a
    // unique id "mft-i" so that a piece placed out of order on another thread would show up in the
    // id check.
    const std::vector<FoundFile> kinds = sample_rows();
    for (const std::size_t count : {std::size_t{511}, std::size_t{512}, std::size_t{513},
                                    std::size_t{5'000}}) {
        std::vector<FoundFile> rows;
        for (std::size_t i = 0; i < count; ++i) {
            FoundFile row = kinds[i % kinds.size()];
            row.id = "mft-" + std::to_string(i);
            rows.push_back(std::move(row));
        }
        const ScanResult result = sample_result(std::move(rows));
        for (const JsonStyle style : {JsonStyle::Compact, JsonStyle::Indented}) {
            std::string joined;
            std::size_t pieces = 0;
            // The outcome gets a copy because result is used again for serialize_scan_result,
            // whose single-call text is the reference the joined pieces must equal.
            const ScanOutcome outcome{ScanResult(result)};
            ASSERT_TRUE(write_scan_result(outcome, style, [&](std::string_view piece) {
                joined.append(piece);
                ++pieces;
            }));
            const std::string text = serialize_scan_result(result, style);
            EXPECT_EQ(joined, text);
            // More than two pieces are required for every count, even 511, so the list really is
            // split rather than written in one call.
            EXPECT_GT(pieces, 2u);
            const ordered_json tree = ordered_json::parse(text);
            EXPECT_EQ(text, style == JsonStyle::Compact ? tree.dump() : tree.dump(2)) << count;
            ASSERT_EQ(tree["files"].size(), count);
            for (std::size_t i = 0; i < count; ++i)
                ASSERT_EQ(tree["files"][i]["id"], "mft-" + std::to_string(i));
        }
    }
}

// ---------------------------------------------------------------------------
// Readers

TEST(JsonRead, LargestU64ParsesAsUnsigned) {
    // This checks that the JSON library itself reads the largest u64 as unsigned, which the reader
    // cases with that value depend on.
    const json value = json::parse("18446744073709551615");
    EXPECT_TRUE(value.is_number_unsigned());
    EXPECT_EQ(value.get<std::uint64_t>(), kMaxU64);
}

// Each written row is parsed back and compared whole with the row it came from. The comparison
// covers the escaped name, null against empty resident, sparse runs and the maximum values.
TEST(JsonRead, RowsSurviveTheTripThroughBothStyles) {
    const std::vector<FoundFile> rows = sample_rows();
    for (const JsonStyle style : {JsonStyle::Compact, JsonStyle::Indented}) {
        const json tree = json::parse(serialize_scan_result(sample_result(rows), style));
        ASSERT_EQ(tree["files"].size(), rows.size());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            json sent_back = tree["files"][i];
            sent_back["_i"] = i;  // the page numbers its rows
            const auto read = deserialize_found_files(sent_back);
            ASSERT_TRUE(read.has_value()) << read.error();
            EXPECT_EQ(*read, rows[i]) << rows[i].id;
        }
    }
}

// A row as the page sends it back; each case below changes one thing.
json page_row() {
    // This is the baseline that every accepted and rejected case starts from. _i is an extra
    // member the reader must tolerate.
    return json::parse(R"({
        "id": "mft-40", "volume": "image.bin", "name": "a.txt", "parent": ".", "size": 3,
        "modified": "2024-01-01 00:00:00", "deleted": true, "method": "mft", "signature": null,
        "runs": [{"lcn": 100, "clusters": 4}], "resident": null, "head_offset": 0,
        "selected": true, "_i": 17})");
}

// The record page_row should read into. signature and resident are left unset because the JSON
// gives null for both, and head_offset stays 0.
FoundFile page_row_record() {
    FoundFile file;
    file.id = "mft-40";
    file.volume = "image.bin";
    file.name = "a.txt";
    file.parent = ".";
    file.size = 3;
    file.modified = "2024-01-01 00:00:00";
    file.method = RowMethod::Mft;
    file.runs = {{.lcn = 100, .clusters = 4}};
    file.selected = true;
    return file;
}

// Each case edits a fresh copy of page_row and, where the result differs, adjusts the expected
// record to match. Missing modified, signature, resident and head_offset fall back to their
// defaults. Unknown keys are ignored, including "Size", because matching is case-sensitive. An
// unknown method text becomes RowMethod::Other, a run without lcn is sparse, and a signed integer
// built in code is accepted as a u64 when it is not negative.
TEST(JsonRead, FoundFileAcceptedForms) {
    struct Case {
        const char* label;
        std::function<void(json&)> change;
        std::function<void(FoundFile&)> expect;
    };
    const Case cases[] = {
        {"as sent", [](json&) {}, [](FoundFile&) {}},
        {"without _i", [](json& j) { j.erase("_i"); }, [](FoundFile&) {}},
        {"unknown keys of any type", [](json& j) { j["extra"] = json::parse(R"({"a":[1,null]})"); j["Size"] = "x"; },
         [](FoundFile&) {}},
        {"no head_offset", [](json& j) { j.erase("head_offset"); }, [](FoundFile&) {}},
        {"no modified", [](json& j) { j.erase("modified"); }, [](FoundFile& f) { f.modified.reset(); }},
        {"modified null", [](json& j) { j["modified"] = nullptr; }, [](FoundFile& f) { f.modified.reset(); }},
        {"signature given", [](json& j) { j["signature"] = "JPG"; }, [](FoundFile& f) { f.signature = "JPG"; }},
        {"no signature", [](json& j) { j.erase("signature"); }, [](FoundFile&) {}},
        {"no resident", [](json& j) { j.erase("resident"); }, [](FoundFile&) {}},
        {"empty resident", [](json& j) { j["resident"] = json::array(); },
         [](FoundFile& f) { f.resident = std::vector<std::byte>{}; }},
        {"resident bytes", [](json& j) { j["resident"] = json::parse("[0, 255, 7]"); },
         [](FoundFile& f) { f.resident = bytes({0, 255, 7}); }},
        {"no runs listed", [](json& j) { j["runs"] = json::array(); }, [](FoundFile& f) { f.runs.clear(); }},
        {"sparse run as null", [](json& j) { j["runs"] = json::parse(R"([{"lcn": null, "clusters": 2}])"); },
         [](FoundFile& f) { f.runs = {{.lcn = std::nullopt, .clusters = 2}}; }},
        {"sparse run without lcn", [](json& j) { j["runs"] = json::parse(R"([{"clusters": 2}])"); },
         [](FoundFile& f) { f.runs = {{.lcn = std::nullopt, .clusters = 2}}; }},
        {"run with extra key", [](json& j) { j["runs"] = json::parse(R"([{"clusters": 2, "lcn": 9, "x": []}])"); },
         [](FoundFile& f) { f.runs = {{.lcn = 9, .clusters = 2}}; }},
        {"largest u64", [](json& j) { j["size"] = json::parse("18446744073709551615"); },
         [](FoundFile& f) { f.size = kMaxU64; }},
        {"integer built in code", [](json& j) { j["size"] = static_cast<std::int64_t>(9); },
         [](FoundFile& f) { f.size = 9; }},
        {"any method text", [](json& j) { j["method"] = "whatever"; }, [](FoundFile& f) { f.method = RowMethod::Other; }},
    };
    for (const auto& c : cases) {
        json value = page_row();
        c.change(value);
        FoundFile expected = page_row_record();
        c.expect(expected);
        // The reader is handed one row object and must ignore _i.
        const auto read = deserialize_found_files(value);
        ASSERT_TRUE(read.has_value()) << c.label << ": " << read.error();
        EXPECT_EQ(*read, expected) << c.label;
    }
}

// Missing fields are reported in member order: with runs and volume both gone, volume is named. A
// wrong type is reported ahead of any missing field, even one that comes earlier, as the id/size
// case shows. A negative integer is an invalid value, while a wrong kind is an invalid type.
// Floats print with a fractional part, so 1e3 shows as 1000.0. Strings are quoted and re-escaped,
// arrays are called sequence and objects map.
TEST(JsonRead, FoundFileErrors) {
    struct Case {
        const char* label;
        std::function<void(json&)> change;
        std::string error;
    };
    // Builds a change that replaces key with the parsed json_text. Both pointers refer to string
    // literals, so capturing them is enough.
    const auto set = [](const char* key, const char* json_text) {
        return [key, json_text](json& j) { j[key] = json::parse(json_text); };
    };
    const Case cases[] = {
        {"no id", [](json& j) { j.erase("id"); }, "missing field `id`"},
        {"id under another case", [](json& j) { j.erase("id"); j["ID"] = "mft-1"; }, "missing field `id`"},
        {"no selected", [](json& j) { j.erase("selected"); }, "missing field `selected`"},
        {"first missing in member order", [](json& j) { j.erase("runs"); j.erase("volume"); }, "missing field `volume`"},
        {"wrong type before missing", [](json& j) { j.erase("id"); j["size"] = "x"; },
         "invalid type: string \"x\", expected u64"},
        {"negative size", set("size", "-1"), "invalid value: integer `-1`, expected u64"},
        {"fraction", set("size", "1.5"), "invalid type: floating point `1.5`, expected u64"},
        {"whole float", set("size", "1.0"), "invalid type: floating point `1.0`, expected u64"},
        {"exponent", set("size", "1e3"), "invalid type: floating point `1000.0`, expected u64"},
        {"string size", set("size", "\"12\""), "invalid type: string \"12\", expected u64"},
        {"escaped string", set("size", R"("a\"b")"), "invalid type: string \"a\\\"b\", expected u64"},
        {"bool size", set("size", "true"), "invalid type: boolean `true`, expected u64"},
        {"null size", set("size", "null"), "invalid type: null, expected u64"},
        {"array size", set("size", "[1]"), "invalid type: sequence, expected u64"},
        {"object size", set("size", "{}"), "invalid type: map, expected u64"},
        {"null name", set("name", "null"), "invalid type: null, expected a string"},
        {"number modified", set("modified", "5"), "invalid type: integer `5`, expected a string"},
        {"string deleted", set("deleted", "\"true\""), "invalid type: string \"true\", expected a boolean"},
        {"number selected", set("selected", "1"), "invalid type: integer `1`, expected a boolean"},
        {"resident 256", set("resident", "[0, 256]"), "invalid value: integer `256`, expected u8"},
        {"resident negative", set("resident", "[-1]"), "invalid value: integer `-1`, expected u8"},
        {"resident float", set("resident", "[1.5]"), "invalid type: floating point `1.5`, expected u8"},
        {"resident string", set("resident", "\"AAE=\""), "invalid type: string \"AAE=\", expected a sequence"},
        {"runs null", set("runs", "null"), "invalid type: null, expected a sequence"},
        {"runs object", set("runs", "{}"), "invalid type: map, expected a sequence"},
        {"run without clusters", set("runs", R"([{"clusters": 1}, {"lcn": 5}])"), "missing field `clusters`"},
        {"run as array", set("runs", "[[5, 4]]"), "invalid type: sequence, expected struct DataRun"},
        {"run as number", set("runs", "[5]"), "invalid type: integer `5`, expected struct DataRun"},
        {"lcn as string", set("runs", R"([{"lcn": "5", "clusters": 1}])"), "invalid type: string \"5\", expected u64"},
        {"negative clusters", set("runs", R"([{"clusters": -2}])"), "invalid value: integer `-2`, expected u64"},
        {"head_offset null", set("head_offset", "null"), "invalid type: null, expected u64"},
    };
    // Only the first error is checked, and it must match the expected text exactly.
    for (const auto& c : cases) {
        json value = page_row();
        c.change(value);
        const auto read = deserialize_found_files(value);
        ASSERT_FALSE(read.has_value()) << c.label;
        EXPECT_EQ(read.error(), c.error) << c.label;
    }
}

// A top-level value that is not an object is rejected, and the error names struct FoundFile as the
// expected type.
TEST(JsonRead, FoundFileMustBeAnObject) {
    struct Case {
        const char* json_text;
        std::string error;
    };
    const Case cases[] = {
        {"null", "invalid type: null, expected struct FoundFile"},
        {"\"x\"", "invalid type: string \"x\", expected struct FoundFile"},
        {"[\"mft-1\"]", "invalid type: sequence, expected struct FoundFile"},
        {"false", "invalid type: boolean `false`, expected struct FoundFile"},
    };
    for (const auto& c : cases) {
        const auto read = deserialize_found_files(json::parse(c.json_text));
        ASSERT_FALSE(read.has_value()) << c.json_text;
        EXPECT_EQ(read.error(), c.error) << c.json_text;
    }
}

// An empty array reads as an empty list. A run without lcn reads as sparse, and the largest u64 is
// kept as lcn.
TEST(JsonRead, DataRunsDirectly) {
    const auto empty = deserialize_data_runs(json::array());
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->empty());
    const auto runs = deserialize_data_runs(
        json::parse(R"([{"lcn": 18446744073709551615, "clusters": 1}, {"clusters": 3}])"));
    ASSERT_TRUE(runs.has_value()) << runs.error();
    EXPECT_EQ(*runs, (std::vector<DataRun>{{.lcn = kMaxU64, .clusters = 1},
                                           {.lcn = std::nullopt, .clusters = 3}}));
}

// An absent argument and a JSON null both succeed with nullopt, meaning no filter. {} gives a
// default ScanFilter. Member order and unknown keys do not matter, and texts are kept untrimmed. A
// value that is not an object is rejected, and its error names struct ScanFilter.
TEST(JsonRead, ScanFilter) {
    struct Case {
        const char* label;
        const char* json_text;  // nullptr: the argument is absent
        std::optional<ScanFilter> expected;
        std::string error;  // empty: the read succeeds
    };
    const Case cases[] = {
        {"absent", nullptr, std::nullopt, ""},
        {"null", "null", std::nullopt, ""},
        {"empty object", "{}", ScanFilter{}, ""},
        {"limit and an unknown key", R"({"limit": 5, "zzz": [1]})", ScanFilter{.limit = 5}, ""},
        {"every member, texts untrimmed",
         R"({"sort": "name", "limit": 18446744073709551615, "method": "carve",
             "recoverable_only": true, "parent": " Docs ", "max_size": 9, "min_size": 1,
             "ext": "*.JPG", "name": " x "})",
         ScanFilter{.name = " x ", .ext = "*.JPG", .min_size = 1, .max_size = 9,
                    .parent = " Docs ", .recoverable_only = true, .method = MethodFilter::Carve,
                    .sort = RowOrder::Name, .limit = kMaxU64},
         ""},
        {"null name", R"({"name": null})", std::nullopt, "invalid type: null, expected a string"},
        {"number flag", R"({"recoverable_only": 1})", std::nullopt,
         "invalid type: integer `1`, expected a boolean"},
        {"negative size", R"({"min_size": -5})", std::nullopt,
         "invalid value: integer `-5`, expected u64"},
        {"float limit", R"({"limit": 1.0})", std::nullopt,
         "invalid type: floating point `1.0`, expected u64"},
        {"string", "\"x\"", std::nullopt, "invalid type: string \"x\", expected struct ScanFilter"},
        {"number", "5", std::nullopt, "invalid type: integer `5`, expected struct ScanFilter"},
        {"bool", "true", std::nullopt, "invalid type: boolean `true`, expected struct ScanFilter"},
        {"array", "[]", std::nullopt, "invalid type: sequence, expected struct ScanFilter"},
    };
    for (const auto& c : cases) {
        std::optional<json> value;
        if (c.json_text != nullptr) {
            value = json::parse(c.json_text);
        }
        // A case without text is passed as nullptr, which is how an absent argument reaches the
        // reader.
        const auto read = deserialize_scan_filter(value ? &*value : nullptr);
        // An empty error text marks a case that must succeed and equal expected. Otherwise the
        // read must fail with exactly that text.
        if (c.error.empty()) {
            ASSERT_TRUE(read.has_value()) << c.label << ": " << read.error();
            EXPECT_EQ(*read, c.expected) << c.label;
        } else {
            ASSERT_FALSE(read.has_value()) << c.label;
            EXPECT_EQ(read.error(), c.error) << c.label;
        }
    }
}

}  // namespace
}  // namespace kestrilo::scan

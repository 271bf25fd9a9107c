// The reader of the rows' events against the tree reader: the same text gives
// the same records or the same error text, for rows as the page sends them
// and for rows changed in every way the rules tell apart (members dropped,
// given twice, moved, given odd values, unknown members with nested values,
// the same in runs and resident bytes, elements that are no rows), and for
// the cases a tree cannot show: a key twice, in either order.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "scan/json.h"
#include "scan/scan.h"
#include "support/row_texts.h"
#include "support/tree_reading.h"

namespace kestrilo::scan {
namespace {

using nlohmann::json;
using testing::MemberText;
using testing::ObjectText;
using testing::object_text;
using Shape = FoundFileEvents::Shape;
using Rows = std::expected<std::vector<FoundFile>, std::string>;

Rows tree_read(const std::string& text, Shape shape) { return testing::rows_by_tree(text, shape); }

// The event reader over the text; its parse failures read as the tree's.
Rows event_read(const std::string& text, Shape shape) {
    if (json::parse(text, nullptr, false).is_discarded()) {
        EXPECT_FALSE(read_found_files(text, shape).has_value()) << text;
        return std::unexpected(testing::kNoJson);
    }
    return read_found_files(text, shape);
}

void expect_same(const std::string& text, Shape shape) {
    const Rows tree = tree_read(text, shape);
    const Rows events = event_read(text, shape);
    ASSERT_EQ(tree.has_value(), events.has_value())
        << text << "\ntree: " << (tree ? "rows" : tree.error())
        << "\nevents: " << (events ? "rows" : events.error());
    if (tree) {
        EXPECT_EQ(*tree, *events) << text;
    } else {
        EXPECT_EQ(tree.error(), events.error()) << text;
    }
}

TEST(RowEvents, RowsAgreeWithTheTreeReader) {
    testing::RowTexts rows(17);
    int read = 0;
    for (int i = 0; i < 20'000; ++i) {
        const std::string text = object_text(i % 4 == 0 ? rows.sound_row() : rows.row());
        expect_same(text, Shape::One);
        read += tree_read(text, Shape::One).has_value();
        if (::testing::Test::HasFailure()) return;
    }
    // Both outcomes are well represented.
    EXPECT_GT(read, 5'000);
    EXPECT_LT(read, 15'000);
}

TEST(RowEvents, ListsAgreeWithTheTreeReader) {
    testing::RowTexts rows(29);
    int read = 0;
    for (int i = 0; i < 4'000; ++i) {
        const std::string text = rows.list(6);
        expect_same(text, Shape::List);
        read += tree_read(text, Shape::List).has_value();
        if (::testing::Test::HasFailure()) return;
    }
    EXPECT_GT(read, 500);
    EXPECT_LT(read, 3'500);
}

// Anything else where a row or a list stands.
TEST(RowEvents, OtherValuesAgreeWithTheTreeReader) {
    for (const std::string& value : testing::odd_values()) {
        SCOPED_TRACE(value);
        expect_same(value, Shape::One);
        expect_same(value, Shape::List);
        expect_same("[" + value + "]", Shape::List);
    }
}

// A tree keeps the last value of a key given twice; so does the event reader,
// whichever of the two values fails and whatever the member's kind.
TEST(RowEvents, AKeyGivenTwiceCountsWithItsLastValue) {
    testing::RowTexts rows(5);
    const ObjectText sound = rows.sound_row();
    const struct {
        const char* key;
        const char* bad;
        const char* good;
    } cases[] = {
        {"id", "1", R"("mft-9")"},
        {"size", "-1", "12"},
        {"modified", "5", R"("2020-02-02 02:02:02")"},
        {"deleted", "null", "false"},
        {"runs", R"([{"lcn":1}])", R"([{"clusters":3}])"},
        {"runs", "null", "[]"},
        {"resident", "[256]", "[1,2]"},
        {"resident", "{}", "null"},
        {"head_offset", "1.5", "7"},
        {"selected", R"("yes")", "true"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        for (const bool bad_first : {true, false}) {
            ObjectText row = sound;
            row.push_back({c.key, bad_first ? c.bad : c.good});
            row.push_back({c.key, bad_first ? c.good : c.bad});
            const std::string text = object_text(row);
            expect_same(text, Shape::One);
            EXPECT_EQ(read_found_files(text, Shape::One).has_value(), bad_first) << text;
        }
    }
    // In a run, and a whole list given twice under a row's key.
    ObjectText row = sound;
    row.push_back({"runs", R"([{"clusters":1,"lcn":2,"clusters":-1,"lcn":null,"clusters":4}])"});
    expect_same(object_text(row), Shape::One);
    const auto read = read_found_files(object_text(row), Shape::One);
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(read->front().runs, (std::vector<DataRun>{{.lcn = std::nullopt, .clusters = 4}}));
}

// Of several faults, the first in member order counts, wherever it stands in
// the text; a missing member counts only when no member has a wrong type.
TEST(RowEvents, TheFirstFaultInMemberOrderCounts) {
    testing::RowTexts rows(11);
    const ObjectText sound = rows.sound_row();
    const auto without = [&](std::initializer_list<const char*> keys) {
        ObjectText row;
        for (const MemberText& member : sound)
            if (std::find(keys.begin(), keys.end(), member.key) == keys.end()) row.push_back(member);
        return row;
    };
    struct Case {
        const char* label;
        ObjectText row;
        std::string error;
    };
    ObjectText late_id = without({"id"});
    late_id.insert(late_id.begin(), {"size", R"("x")"});
    late_id.push_back({"id", "7"});
    ObjectText missing_then_wrong = without({"volume"});
    missing_then_wrong.push_back({"selected", "0"});
    ObjectText resident_and_runs = without({"runs", "resident"});
    resident_and_runs.insert(resident_and_runs.begin(), {"resident", "[1,300]"});
    resident_and_runs.push_back({"runs", R"([{"clusters":1},5,{"lcn":-1}])"});
    const Case cases[] = {
        {"a wrong id after a wrong size", late_id, "invalid type: integer `7`, expected a string"},
        {"a wrong type before a missing member", missing_then_wrong,
         "invalid type: integer `0`, expected a boolean"},
        {"two missing members", without({"selected", "name"}), "missing field `name`"},
        {"runs before resident, the first run that fails", resident_and_runs,
         "invalid type: integer `5`, expected struct DataRun"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string text = object_text(c.row);
        expect_same(text, Shape::One);
        const auto read = read_found_files(text, Shape::One);
        ASSERT_FALSE(read.has_value());
        EXPECT_EQ(read.error(), c.error);
    }
}

// A row's values come back exactly, however large the list.
TEST(RowEvents, AWrittenListReadsBackWhole) {
    std::vector<FoundFile> rows(3'000);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        rows[i].id = "mft-" + std::to_string(i);
        rows[i].volume = "/images/a.img";
        rows[i].name = std::string(i % 40, 'n') + ".txt";
        rows[i].size = i * 1'000'003;
        rows[i].method = i % 3 ? RowMethod::Mft : RowMethod::MftEmpty;
        if (i % 2) rows[i].resident = std::vector<std::byte>(i % 700, std::byte{'a'});
        for (std::size_t r = 0; r < i % 5; ++r) rows[i].runs.push_back({.lcn = r * 7, .clusters = r + 1});
    }
    ScanResult result;
    result.files = rows;
    const json written = json::parse(serialize_scan_result(result, text::JsonStyle::Compact));
    const auto read = read_found_files(written["files"].dump(), Shape::List);
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(*read, rows);
}

}  // namespace
}  // namespace kestrilo::scan

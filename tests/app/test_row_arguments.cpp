// The arguments of recover_files and preview_file, read with their rows
// streamed, against the reading they replace (the whole text parsed into a
// tree, each row read from it): the same path, rows and target, or the same
// argument error, for argument texts of every shape: keys in any order,
// missing, of the wrong type or given twice, values that are no object, and
// texts cut short or spoiled, whose parse errors must read the same.
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/arguments.h"
#include "app/command_bodies.h"
#include "support/row_texts.h"
#include "support/tree_reading.h"

namespace kestrilo::testing {
namespace {

using nlohmann::json;

std::string recover_by_tree(std::string_view text) { return recover_arguments_by_tree(text); }
std::string recover_by_events(std::string_view text) { return recover_arguments_by_events(text); }

// preview_file's arguments as one text, as for recover_files.
std::string preview_by_tree(std::string_view text) {
    try {
        const app::Arguments args("preview_file", text);
        auto path = args.text("path");
        if (!path) return "error: " + path.error();
        auto value = args.value("file");
        if (!value) return "error: " + value.error();
        auto row = scan::deserialize_found_files(**value);
        if (!row) return "error: " + args.error("file", row.error());
        auto max = args.optional_u64("max");
        if (!max) return "error: " + max.error();
        return *path + "|" + rows_text({*row}) +
               "|" + (*max ? std::to_string(**max) : "none");
    } catch (const std::exception& thrown) {
        return std::string("thrown: ") + thrown.what();
    }
}

std::string preview_by_events(std::string_view text) {
    try {
        auto args = app::read_preview_arguments(text);
        if (!args) return "error: " + args.error();
        return args->path + "|" + rows_text({args->file}) +
               "|" + (args->max ? std::to_string(*args->max) : "none");
    } catch (const std::exception& thrown) {
        return std::string("thrown: ") + thrown.what();
    }
}

// Argument objects of many shapes over generated rows.
class ArgumentTexts {
public:
    explicit ArgumentTexts(std::uint64_t seed) : rows_(seed) {}

    std::string recover() {
        ObjectText args = {{"path", text_value()}, {"files", rows_value(true)}, {"target", text_value()}};
        shape(args, true);
        return outer(args);
    }
    std::string preview() {
        ObjectText args = {{"path", text_value()}, {"file", rows_value(false)}};
        if (rows_.below(2)) args.push_back({"max", rows_.below(2) ? std::to_string(rows_.below(100'000)) : rows_.any_odd_value()});
        shape(args, false);
        return outer(args);
    }

private:
    std::string text_value() { return rows_.below(6) ? R"("/images/a.img")" : rows_.any_odd_value(); }
    std::string rows_value(bool list) {
        if (rows_.below(10) == 0) return rows_.any_odd_value();
        return list ? rows_.list(3) : object_text(rows_.below(2) ? rows_.sound_row() : rows_.row());
    }
    // Keys dropped, given twice, moved, or joined by unknown ones.
    void shape(ObjectText& args, bool list) {
        const int changes = static_cast<int>(rows_.below(3));
        for (int i = 0; i < changes; ++i) {
            const auto at = static_cast<std::ptrdiff_t>(rows_.below(args.size() + 1));
            switch (rows_.below(4)) {
                case 0:
                    if (!args.empty()) args.erase(args.begin() + at % static_cast<std::ptrdiff_t>(args.size()));
                    break;
                case 1:
                    args.insert(args.begin() + at, {list ? "files" : "file", rows_value(list)});
                    break;
                case 2:
                    args.insert(args.begin() + at, {rows_.below(2) ? "path" : "target", text_value()});
                    break;
                default:
                    args.insert(args.begin() + at, {rows_.below(2) ? "cancel" : "Files", rows_value(true)});
                    break;
            }
        }
    }
    // Now and then the arguments are no object, or no JSON at all.
    std::string outer(const ObjectText& args) {
        std::string text = object_text(args);
        switch (rows_.below(12)) {
            case 0: return "[" + text + "]";
            case 1: return text.substr(0, rows_.below(text.size() + 1));            // cut short
            case 2: text[rows_.below(text.size())] = "{}[],:\"x 0"[rows_.below(10)]; return text;
            case 3: return text + (rows_.below(2) ? " x" : ",{}");                  // something after it
            default: return rows_.below(8) ? text : " \n\t" + text + "\r\n";
        }
    }

    RowTexts rows_;
};

// How often each outcome came up, so that a change of the generator that
// starves one of them shows.
struct Tally {
    std::map<std::string, int> counts;
    void add(const std::string& outcome) {
        if (!outcome.starts_with("error: ")) {
            ++counts[outcome.starts_with("thrown: ") ? "thrown" : "read"];
        } else if (outcome.find("parse error") != std::string::npos) {
            ++counts["no JSON"];
        } else {
            ++counts[outcome.substr(0, outcome.find(" for command"))];
        }
    }
};

TEST(RowArguments, RecoverAgreesWithTheTreeReading) {
    ArgumentTexts texts(3);
    Tally tally;
    for (int i = 0; i < 6'000; ++i) {
        const std::string text = texts.recover();
        const std::string outcome = recover_by_tree(text);
        ASSERT_EQ(recover_by_events(text), outcome) << text;
        tally.add(outcome);
    }
    for (const char* outcome : {"read", "no JSON", "error: invalid args `path`", "error: invalid args `files`",
                                "error: invalid args `target`"})
        EXPECT_GT(tally.counts[outcome], 100) << outcome;
}

TEST(RowArguments, PreviewAgreesWithTheTreeReading) {
    ArgumentTexts texts(4);
    Tally tally;
    for (int i = 0; i < 6'000; ++i) {
        const std::string text = texts.preview();
        const std::string outcome = preview_by_tree(text);
        ASSERT_EQ(preview_by_events(text), outcome) << text;
        tally.add(outcome);
    }
    for (const char* outcome : {"read", "no JSON", "error: invalid args `path`", "error: invalid args `file`",
                                "error: invalid args `max`"})
        EXPECT_GT(tally.counts[outcome], 100) << outcome;
}

// The texts that today's readings tell apart, named.
TEST(RowArguments, NamedCasesAgreeWithTheTreeReading) {
    RowTexts rows(8);
    const std::string row = object_text(rows.sound_row());
    const std::string cases[] = {
        "",
        "{",
        "null",
        R"("files")",
        "[]",
        "{}",
        R"({"path":"p","files":[],"target":"t"})",
        R"({"files":[null],"target":"t"})",
        R"({"path":"p","files":[null]})",
        R"({"path":"p","files":[)" + row + R"(],"files":[1],"target":"t"})",
        R"({"path":"p","files":[1],"files":[)" + row + R"(],"target":"t"})",
        R"({"path":1,"path":"p","files":[],"target":"t","target":null})",
        R"({"path":"p","files":[)" + row + R"(,)" + row + R"(],"target":"t","x":{"files":1}})",
        R"({"path":"p","files":[],"target":"t","big":1e400})",
        R"({"path":"p","files":[1e400],"target":"t"})",
        R"({"path":"p","files":[],"target":"t"} {})",
        R"({"path":"p","files":[)" + row.substr(0, row.size() / 2),
        R"({"path":"p","files":[{"id":"\ud800"}],"target":"t"})",
        "{\"path\":\"p\",\"files\":[],\"target\":\"\xff\"}",
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(recover_by_events(text), recover_by_tree(text));
        std::string preview = text;
        for (auto at = preview.find("\"files\""); at != std::string::npos; at = preview.find("\"files\"", at))
            preview.replace(at, 7, "\"file\"");
        EXPECT_EQ(preview_by_events(preview), preview_by_tree(preview));
    }
    // A number too large for a double is thrown, as the tree's parse throws it.
    EXPECT_EQ(recover_by_events(cases[13]).rfind("thrown: ", 0), 0u);
}

}  // namespace
}  // namespace kestrilo::testing

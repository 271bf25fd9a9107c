/*
 * Builds JSON rows as text, one member at a time. object_text and array_text join the pieces in
 * order, and quoted gives a key or string its JSON spelling. RowTexts takes every choice from one
 * mt19937_64 through below, so a seed fixes the whole stream. sound_row picks each member from
 * fixed lists. row can then swap in faulty runs and resident bytes and apply change. list mixes
 * sound rows, mutated rows and odd values into one array.
 */
#include "support/row_texts.h"

#include <algorithm>
#include <array>

#include <nlohmann/json.hpp>

namespace kestrilo::testing {
namespace {

// Serializing a one-string json value yields the text with its quotes and escapes, so a"b becomes
// "a\"b".
std::string quoted(const std::string& text) { return nlohmann::json(text).dump(); }

// The keys in the order sound_row writes them; change draws from these to add a second member
// under a known key.
const std::vector<std::string> kRowKeys = {"id", "volume", "name", "parent", "size", "modified",
                                           "deleted", "method", "signature", "runs", "resident",
                                           "head_offset", "selected"};
const std::vector<std::string> kRunKeys = {"lcn", "clusters"};
// Keys of no member: the page's, one that differs only in case, one empty.
const std::vector<std::string> kUnknownKeys = {"_i", "ID", "Size", "", "runs ", "extra"};

}  // namespace

std::string object_text(const ObjectText& members) {
    std::string out = "{";
    for (const MemberText& member : members) {
        // out holds only "{" until the first member, so every later member gets a leading comma:
        // two members give {"a":1,"b":2}, and none gives {}.
        if (out.size() > 1) out += ',';
        out += quoted(member.key) + ':' + member.value;
    }
    return out + '}';
}

std::string array_text(const std::vector<std::string>& elements) {
    std::string out = "[";
    for (const std::string& element : elements) {
        if (out.size() > 1) out += ',';
        out += element;
    }
    return out + ']';
}

// Built once, on first use, as a function-local static.
const std::vector<std::string>& odd_values() {
    static const std::vector<std::string> values = {
        "null", "true", "false", "0", "-0", "1", "-1", "255", "256", "-256",
        "1.0", "1.5", "-1.5", "1e3", "1E+2", "0.5e1", "9007199254740992", "9007199254740993",
        "9007199254740992.0", "9007199254740993.5", "1.8446744073709552e19", "18446744073709551615",
        "18446744073709551616", "99999999999999999999999", "3e19", "-9223372036854775808",
        "-9223372036854775809", "1e308", "1e400", R"("")", R"("x")", R"("a\"b\\c\n\t\u0001")",
        R"("\u00e9\ud83d\ude00")", "\"报告.docx\"", R"("mft-1")", R"("12")", "[]", "[1,2]", "[[]]",
        "[null]", "{}", R"({"a":[1,{"b":null}],"c":"}"})", R"([{"clusters":1}])",
        R"([{"lcn":null,"clusters":2},{"lcn":5,"clusters":1}])", R"([{"lcn":1}])", "[5]",
        "[0,255,7]", "[0,256]", "[-1]", "[1.5]", R"(["a"])", R"([{"clusters":1},{"clusters":-1}])",
    };
    return values;
}

ObjectText RowTexts::sound_row() {
    // The names exercise escaping: a quote, a tab, non-ASCII letters and the empty name.
    static const std::array<const char*, 6> kNames = {"a.txt", "报告 \"final\".docx", "tab\there",
                                                      "x", "ΣΊΣΥΦΟΣ.jpg", ""};
    static const std::array<const char*, 4> kMethods = {"mft", "mft-empty", "carve", "other"};
    // 18446744073709551615 is 2^64-1, and 9007199254740993 is 2^53+1, which a double cannot hold
    // exactly.
    static const std::array<const char*, 5> kSizes = {"0", "3", "4096", "18446744073709551615",
                                                      "9007199254740993"};
    // below(2) is nonzero half the time, so deleted is true 7 times in 8, signature is null 2
    // times in 3, and head_offset is 0 3 times in 4 and otherwise 0 to 4095.
    ObjectText row = {
        {"id", quoted("mft-" + std::to_string(below(1'000'000)))},
        {"volume", quoted(below(2) ? "/images/a.img" : "\\\\.\\E:")},
        {"name", quoted(kNames[below(kNames.size())])},
        {"parent", quoted(below(2) ? "Documents" : "MFT#5")},
        {"size", kSizes[below(kSizes.size())]},
        {"modified", below(2) ? "null" : quoted("2024-01-01 00:00:00")},
        {"deleted", below(8) ? "true" : "false"},
        {"method", quoted(kMethods[below(kMethods.size())])},
        {"signature", below(3) ? "null" : quoted("JPG")},
        {"runs", runs_text(0)},
        {"resident", resident_text(0)},
        {"head_offset", below(4) ? "0" : std::to_string(below(4096))},
        {"selected", below(2) ? "true" : "false"},
    };
    // next_i_ counts up across all rows of this object, so the `_i` values it gives are distinct.
    if (below(2)) row.push_back({"_i", std::to_string(next_i_++)});
    return row;
}

std::string RowTexts::runs_text(int faults) {
    std::vector<std::string> runs;
    const std::uint64_t count = below(4);
    for (std::uint64_t i = 0; i < count; ++i) {
        ObjectText run = {{"lcn", below(4) ? std::to_string(below(1'000'000)) : "null"},
                          {"clusters", std::to_string(1 + below(64))}};
        // lcn is the first member, so erasing begin() removes it.
        if (below(5) == 0) run.erase(run.begin());  // a sparse run without `lcn`
        // The run gets exactly one change, whatever the value of faults.
        if (faults > 0 && below(3) == 0) change(run, 1, kRunKeys);
        runs.push_back(object_text(run));
    }
    if (faults > 0 && below(6) == 0) {
        // The position ranges up to the size itself, so the odd value can also land at the end.
        runs.insert(runs.begin() + static_cast<std::ptrdiff_t>(below(runs.size() + 1)), any_odd_value());
    }
    return array_text(runs);
}

std::string RowTexts::resident_text(int faults) {
    if (below(2)) return "null";
    std::vector<std::string> bytes;
    // Between 0 and 11 values, each from 0 to 255.
    const std::uint64_t count = below(12);
    for (std::uint64_t i = 0; i < count; ++i) bytes.push_back(std::to_string(below(256)));
    if (faults > 0 && below(4) == 0) {
        bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(below(bytes.size() + 1)), any_odd_value());
    }
    return array_text(bytes);
}

void RowTexts::change(ObjectText& object, int faults, const std::vector<std::string>& known_keys) {
    for (int i = 0; i < faults; ++i) {
        // This is a lambda, so the size is read again on each draw, after earlier changes in the
        // loop; it ranges from 0 to size inclusive.
        const auto at = [&] { return static_cast<std::ptrdiff_t>(below(object.size() + 1)); };
        switch (below(6)) {
            case 0:  // a member dropped
                // The guard keeps the modulo off zero; the modulo turns the insert position into
                // the index of an existing member.
                if (!object.empty()) object.erase(object.begin() + at() % static_cast<std::ptrdiff_t>(object.size()));
                break;
            case 1:  // a member given twice, the other value before or after
                object.insert(object.begin() + at(), {known_keys[below(known_keys.size())], any_odd_value()});
                break;
            case 2:  // a member given an odd value
                if (!object.empty()) object[below(object.size())].value = any_odd_value();
                break;
            case 3:  // the members in another order
                // Shuffling with random_ itself keeps the result fixed by the seed.
                std::shuffle(object.begin(), object.end(), random_);
                break;
            case 4:  // a member of no record, whatever its value
                object.insert(object.begin() + at(), {kUnknownKeys[below(kUnknownKeys.size())], any_odd_value()});
                break;
            default:  // the same member twice with sound values
                // Copies an existing member, key and value, to a second position.
                if (!object.empty()) object.insert(object.begin() + at(), object[below(object.size())]);
                break;
        }
    }
}

ObjectText RowTexts::row(int faults) {
    ObjectText row = sound_row();
    // A third of the rows come back unchanged.
    if (below(3) == 0) return row;
    // Gives 1 to faults changes; with faults 3, below(3) gives 0 to 2, so the count is 1 to 3.
    // faults must be at least 1, because below takes random_() modulo its argument.
    const int count = 1 + static_cast<int>(below(static_cast<std::uint64_t>(faults)));
    for (MemberText& member : row) {
        if (member.key == "runs" && below(3) == 0) member.value = runs_text(count);
        if (member.key == "resident" && below(3) == 0) member.value = resident_text(count);
    }
    // Runs after the replacements, so change may also drop, duplicate or overwrite the runs and
    // resident members.
    change(row, count, kRowKeys);
    return row;
}

std::string RowTexts::list(std::size_t most) {
    std::vector<std::string> rows;
    const std::uint64_t count = below(most + 1);
    for (std::uint64_t i = 0; i < count; ++i) {
        // One element in 20 is an odd value rather than an object; the rest are two-thirds sound
        // rows and one-third row() with its default faults.
        rows.push_back(below(20) == 0 ? any_odd_value() : object_text(below(3) ? sound_row() : row()));
    }
    return array_text(rows);
}

}  // namespace kestrilo::testing

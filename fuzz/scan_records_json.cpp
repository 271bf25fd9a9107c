// The readers of the rows, runs and filters that come back from the page, over
// any JSON text: a row that reads survives the trip through the writer and the
// reader unchanged, every error text is valid UTF-8 (it goes back to the page
// as JSON), and a filter that reads can filter and sort a few rows. The
// reader of the rows' events gives what the tree reader gives over the same
// text (a row, or a list of rows), and recover_files' arguments read with
// their rows streamed give what the tree reading of them gives, parse errors
// included.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fuzz/harness.h"
#include "scan/filter.h"
#include "scan/json.h"
#include "tests/support/tree_reading.h"
#include "text/json_writer.h"

namespace kestrilo::fuzz {
namespace {

using nlohmann::json;

bool valid_utf8(const std::string& text) {
    try {
        (void)json(text).dump();
        return true;
    } catch (const json::exception&) {
        return false;
    }
}

template <class T>
void check_error_text(const std::expected<T, std::string>& read) {
    if (!read) {
        FUZZ_CHECK(!read.error().empty());
        FUZZ_CHECK(valid_utf8(read.error()));
    }
}

// The writer's form of one row, read back.
void check_round_trip(const scan::FoundFile& row) {
    scan::ScanResult result;
    result.files.push_back(row);
    const json written = json::parse(scan::serialize_scan_result(result, text::JsonStyle::Compact),
                                     nullptr, false);
    FUZZ_CHECK(!written.is_discarded());
    if (written.is_discarded()) return;
    auto back = scan::deserialize_found_files(written["files"][0]);
    FUZZ_CHECK(back.has_value());
    if (back) FUZZ_CHECK(*back == row);
}

std::vector<scan::FoundFile> sample_rows() {
    std::vector<scan::FoundFile> rows(4);
    const char* names[] = {"Report.DOCX", "照片.jpg", "a.tar.gz", "ΣΊΣΥΦΟΣ.txt"};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        rows[i].id = "mft-" + std::to_string(40 + i);
        rows[i].name = names[i];
        rows[i].parent = i % 2 ? "Documents" : "MFT#5";
        rows[i].size = i * 1000;
        rows[i].method = i == 3 ? scan::RowMethod::MftEmpty : scan::RowMethod::Mft;
        if (i == 1) rows[i].modified = "2024-03-15 09:30:00";
    }
    return rows;
}

void read_all(const json& value) {
    auto row = scan::deserialize_found_files(value);
    check_error_text(row);
    if (row) check_round_trip(*row);

    check_error_text(scan::deserialize_data_runs(value));

    auto filter = scan::deserialize_scan_filter(&value);
    check_error_text(filter);
    if (filter && *filter) {
        std::vector<scan::FoundFile> rows = sample_rows();
        if (row) rows.push_back(*row);
        const std::size_t before = rows.size();
        scan::ScanDiag diag;
        scan::filter_sort_limit(rows, **filter, diag);
        FUZZ_CHECK(rows.size() <= before);
        FUZZ_CHECK(diag.listed == rows.size());
    }
}

// The event reader over the text against the tree reader over its tree.
void compare_readers(std::string_view text) {
    using Shape = scan::FoundFileEvents::Shape;
    for (const Shape shape : {Shape::One, Shape::List}) {
        const auto by_tree = testing::rows_by_tree(text, shape);
        const auto by_events = scan::read_found_files(text, shape);
        if (!by_tree && by_tree.error() == testing::kNoJson) {
            FUZZ_CHECK(!by_events.has_value());
            continue;
        }
        FUZZ_CHECK(by_tree.has_value() == by_events.has_value());
        if (by_tree && by_events) FUZZ_CHECK(*by_tree == *by_events);
        if (!by_tree && !by_events) FUZZ_CHECK(by_tree.error() == by_events.error());
    }
    FUZZ_CHECK(testing::recover_arguments_by_tree(text) == testing::recover_arguments_by_events(text));
}

}  // namespace

void scan_records_json(Input input) {
    const auto* text = reinterpret_cast<const char*>(input.data());
    compare_readers(std::string_view(text, input.size()));
    const json value = json::parse(text, text + input.size(), nullptr, false);
    if (value.is_discarded()) return;
    read_all(value);
    // The members of an object or array, as the command layer hands them over.
    if (value.is_object() || value.is_array())
        for (const json& member : value) read_all(member);
}

}  // namespace kestrilo::fuzz

// The JSON forms of the scan's records: the writers of a scan's result and
// its progress steps, and the readers of the rows, runs and filters that come
// back from the page, over a parsed tree or straight from the text's events.
// A method, a filter's method and a sort order are words only here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "scan/scan.h"
#include "text/json_writer.h"

namespace kestrilo::scan {

namespace json_values {
struct Found;
}

class ScanOutcome;

// ---------------------------------------------------------------------------
// Writers (json_write.cpp)

std::string serialize_scan_result(const ScanResult& result, text::JsonStyle style);
// The text of the outcome's result with all its rows, handed to `sink` in
// consecutive pieces: the rows are built and written a piece at a time (on
// several threads for a long list), so that neither they nor the text are
// ever held whole. Fails only when a thread of the writing fails.
std::expected<void, std::string> write_scan_result(
    const ScanOutcome& outcome, text::JsonStyle style,
    const std::function<void(std::string_view)>& sink);
std::string serialize_scan_progress(const ScanProgress& progress);

// ---------------------------------------------------------------------------
// Readers over a parsed tree (json_read.cpp)

// Each reads an already parsed JSON value; the errors are the reader's texts
// ("missing field `id`", "invalid type: ..., expected ...", "invalid value: ...").
// The rows that commands receive are read by FoundFileEvents below instead;
// this tree form of its rules is what it is held against.
std::expected<FoundFile, std::string> deserialize_found_files(const nlohmann::json& value);
std::expected<std::vector<DataRun>, std::string> deserialize_data_runs(const nlohmann::json& value);
// A u64 read by the same rules as a record's members.
std::expected<std::uint64_t, std::string> deserialize_u64(const nlohmann::json& value);
// "invalid type: {found}, expected {expected}", the found value described as
// the readers describe it.
std::string json_invalid_type(const nlohmann::json& value, std::string_view expected);
// nullptr (argument absent) or JSON null give no filter.
std::expected<std::optional<ScanFilter>, std::string> deserialize_scan_filter(
    const nlohmann::json* value);

// ---------------------------------------------------------------------------
// Rows read straight from JSON text (row_events.cpp)

// Reads FoundFile records from a JSON parser's events (the scalars, and where
// arrays and objects start and end), as the parser meets them, so that the
// rows a command receives are never held as a tree of values beside the
// records. The rules and error texts are deserialize_found_files's over the
// same value: members in any order, the last of a duplicated key counting,
// unknown keys passed over whatever they hold; of a row's faults the first
// wrong-typed member in the record's member order, else its first missing
// one; of a list, the first row that does not read.
class FoundFileEvents {
public:
    enum class Shape : std::uint8_t { One, List };  // one row, or an array of rows
    // `text_size`, when known, is the size of the text the list comes in:
    // room for as many rows as that text can hold is reserved at once, so
    // that the rows never move to a larger list (holding both for a moment).
    // The room they leave is never touched, so it takes address space and no
    // memory.
    explicit FoundFileEvents(Shape shape, std::size_t text_size = 0);

    // The events of one JSON value, in the parser's order.
    void null();
    void boolean(bool value);
    void number_unsigned(std::uint64_t value);
    void number_integer(std::int64_t value);
    void number_float(double value);
    void string(std::string_view value);
    void start_object();
    void key(std::string_view name);
    void end_object();
    void start_array();
    void end_array();

    // After the value's last event: its rows (one for Shape::One), or the
    // text of its first fault.
    std::expected<std::vector<FoundFile>, std::string> take() &&;

    static constexpr std::size_t kRowMembers = 13;  // FoundFile's members
    static constexpr std::size_t kRunMembers = 2;   // DataRun's

private:
    // Where the reader stands: before the value, between the rows of the
    // list, between a row's members or before one's value, between the runs,
    // between a run's members or before one's value, among the resident
    // bytes, after the value.
    enum class Where : std::uint8_t { Start, List, Row, RowValue, Runs, Run, RunValue, Bytes, Done };
    struct Slot {
        bool present = false;
        std::optional<std::string> fault{};  // the first fault of the member's value
    };

    void scalar(const json_values::Found& found);
    void skip_from(Where back);
    void skip_container(const json_values::Found& found);
    void begin_row();
    void end_row();
    void end_run();
    void row_fault(std::string text);
    void runs_fault(std::string text);

    Shape shape_;
    Where where_ = Where::Start;
    std::size_t skip_depth_ = 0;  // containers open inside a value passed over
    std::optional<std::string> fault_{};
    std::vector<FoundFile> rows_{};  // the rows read, the one being read last
    std::array<Slot, kRowMembers> row_slots_{};
    std::size_t row_member_ = kRowMembers;  // kRowMembers: a key of no member
    DataRun run_{};
    std::array<Slot, kRunMembers> run_slots_{};
    std::size_t run_member_ = kRunMembers;
    // The runs and resident bytes of the row being read, gathered here and
    // copied into the row at their array's end.
    std::vector<DataRun> runs_read_{};
    std::vector<std::byte> bytes_read_{};
};

// The rows of JSON text that holds only them (a row, or an array of rows),
// through FoundFileEvents; text that is no JSON gives the parser's message.
std::expected<std::vector<FoundFile>, std::string> read_found_files(std::string_view json_text,
                                                                    FoundFileEvents::Shape shape);

}  // namespace kestrilo::scan

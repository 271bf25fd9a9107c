// The scanner: the MFT walk into found-file rows, signature carving, filter,
// sort and limit, and the JSON forms of the scan's records.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "ntfs/ntfs.h"
#include "text/json_writer.h"

namespace kestrilo::scan {

namespace json_values {
struct Found;
}

using ntfs::BootInfo;
using ntfs::DataRun;

// ---------------------------------------------------------------------------
// Records

struct FoundFile {
    std::string id{};
    std::string volume{};
    std::string name{};
    std::string parent{};
    std::uint64_t size = 0;
    std::optional<std::string> modified{};
    bool deleted = true;
    std::string method{};
    std::optional<std::string> signature{};
    std::vector<DataRun> runs{};
    std::optional<std::vector<std::byte>> resident{};
    std::uint64_t head_offset = 0;
    bool selected = false;
    bool operator==(const FoundFile&) const = default;
};

struct ScanFilter {
    std::string name{};
    std::string ext{};
    std::uint64_t min_size = 0;
    std::uint64_t max_size = 0;
    std::string parent{};
    bool recoverable_only = false;
    std::string method{};
    std::string sort{};
    std::uint64_t limit = 0;
    bool operator==(const ScanFilter&) const = default;
};

struct ScanProgress {
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    std::uint64_t found = 0;
    std::string phase{};
    bool operator==(const ScanProgress&) const = default;
};

struct ScanDiag {
    std::uint64_t mft_runs = 0;
    std::uint64_t parsed = 0;
    std::uint64_t in_use = 0;
    std::uint64_t is_dir = 0;
    std::uint64_t base_ref = 0;
    std::uint64_t no_name = 0;
    std::uint64_t system_name = 0;
    std::uint64_t no_data = 0;
    std::uint64_t listed = 0;
    std::uint64_t matched = 0;
    std::uint64_t truncated = 0;
    std::string text{};
    bool operator==(const ScanDiag&) const = default;
};

struct ScanResult {
    std::string volume{};
    std::string mode{};
    BootInfo boot{};
    std::vector<FoundFile> files{};
    std::uint64_t scanned_records = 0;
    std::uint64_t scanned_bytes = 0;
    bool canceled = false;  // the cancel flag cut the walk or the carve short
    ScanDiag diag{};
};

// Takes one progress step by value, on the scanning thread.
using ProgressSink = std::function<void(ScanProgress)>;

class ScanOutcome;

// How a row was found. A row's `method` holds its word, which is also what
// the filter compares: a row read back from the page may hold any text.
enum class RowMethod : std::uint8_t { Mft, MftEmpty, Carve };
// "mft", "mft-empty", "carve".
std::string_view method_word(RowMethod method);

inline constexpr std::uint64_t DEFAULT_ROW_LIMIT = 20'000;

// The scan's bounds, with the program's values as defaults; tests set small
// ones so that a fixture of a few records reaches them.
struct ScanLimits {
    // A candidate that arrives to a full list first trims it to the
    // `candidate_keep` largest.
    std::size_t candidate_cap = 200'000;
    std::size_t candidate_keep = 100'000;
    // The most rows a scan lists, whatever the filter's limit.
    std::uint64_t row_limit = DEFAULT_ROW_LIMIT;
    // $MFT records read with one read by the walk and by --diagnose (whose
    // threads read a batch in pieces of at most 64 KiB).
    std::uint64_t records_per_batch = 1'024;
    // The largest single read of a file's runs, and so the most file data
    // that a recovery holds in memory at once.
    std::uint64_t run_read_piece = 8'388'608;
    // The walk's store of the candidates' parts: the size of its chunks, and
    // the bytes they must hold (four chunks) before the dropped parts are
    // worth copying the live ones away from.
    std::size_t part_chunk_bytes = 2'097'152;
    std::size_t part_compact_from = 8'388'608;
};

// ---------------------------------------------------------------------------
// JSON forms (json_write.cpp, json_read.cpp)

std::string serialize_scan_result(const ScanResult& result, text::JsonStyle style);
// The text of the outcome's result with all its rows, handed to `sink` in
// consecutive pieces: the rows are built and written a piece at a time (on
// several threads for a long list), so that neither they nor the text are
// ever held whole. Fails only when a thread of the writing fails.
std::expected<void, std::string> write_scan_result(
    const ScanOutcome& outcome, text::JsonStyle style,
    const std::function<void(std::string_view)>& sink);
// The `diag` member: key, the style's separator and the object. `indent` is the
// indentation of the line that holds the key (indented style only).
std::string serialize_scan_diag(const ScanDiag& diag, text::JsonStyle style, int indent = 0);
std::string serialize_scan_progress(const ScanProgress& progress);

// Readers over an already parsed JSON value; the errors are the reader's texts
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

// ---------------------------------------------------------------------------
// Filter, sort and limit (filter.cpp)

// A filter's texts trimmed and lower-cased once, for testing many files: the
// walk tests every deleted record with one.
class CompiledFilter {
public:
    explicit CompiledFilter(const ScanFilter& filter);
    // Every test but the location's.
    bool matches(std::string_view name, std::uint64_t size, std::string_view method) const;
    bool matches(std::string_view name, std::uint64_t size, RowMethod method) const {
        return matches(name, size, method_word(method));
    }
    // The location test alone.
    bool keeps_parent(std::string_view parent) const;
    // Every test.
    bool keeps(const FoundFile& file) const;

private:
    bool matches_extension(std::string_view name) const;

    ScanFilter filter_;
    std::string name_;    // trimmed and lower-cased
    std::string ext_;     // lower-cased
    std::string parent_;  // trimmed and lower-cased
};

bool matches_filter(const ScanFilter& filter, std::string_view name, std::uint64_t size,
                    std::string_view method);
std::vector<std::string> split_ext_list(std::string_view text);
bool keep_found_file(const ScanFilter& filter, const FoundFile& file);
bool filter_is_active(const ScanFilter& filter);
// The most rows listed for the filter's `limit`: the limit when it is 1 to
// `row_limit`, else `row_limit`.
std::uint64_t row_cap(std::uint64_t limit, std::uint64_t row_limit = DEFAULT_ROW_LIMIT);
void filter_sort_limit(std::vector<FoundFile>& rows, const ScanFilter& filter, ScanDiag& diag,
                       std::uint64_t row_limit = DEFAULT_ROW_LIMIT);
std::uint64_t record_sort_key(std::string_view id);

// The five sort orders. Every order is a key per row and a rule over two keys;
// rows sort stably by it (equal keys keep the list order).
enum class RowOrder { SizeDesc, Name, Record, SizeAsc, TimeDesc };
// The order a filter's sort text names; any text not named is SizeDesc.
RowOrder row_order(std::string_view sort);
// A number (size, record key) or a text (lower-case name, time text).
struct RowSortKey {
    std::uint64_t number = 0;
    std::optional<std::string> text{};
};
RowSortKey row_sort_key(RowOrder order, const FoundFile& row);
bool sorts_before(RowOrder order, const RowSortKey& a, const RowSortKey& b);
bool name_less(std::string_view a, std::string_view b);

// ---------------------------------------------------------------------------
// File times and parent names (filetime.cpp)

inline constexpr std::uint64_t FILETIME_EPOCH_MS = 11'644'473'600'000;
inline constexpr std::uint64_t FILETIME_MAX_MS = 4'102'444'800'000;

using FolderMap = std::unordered_map<std::uint64_t, std::string>;

std::optional<std::string> format_filetime(std::uint64_t filetime);
std::string parent_name(const FolderMap& folders, std::optional<std::uint64_t> parent_ref);

// ---------------------------------------------------------------------------
// The choice of deleted files (record_class.cpp), one definition for the scan
// and --diagnose

// The record lists its data: a resident value of at least one byte, or a run.
bool has_data(const ntfs::MftRecord& record);
// "." or a name beginning with '$': never listed as a deleted file.
bool is_system_name(std::string_view name);

// Where a parsed record leaves the chain of tests that picks the deleted
// files, in the chain's order: each class has passed every test before its
// own. A DeletedFile becomes a row (with data or without); a record in use is
// InUse from its header alone.
enum class RecordClass : std::uint8_t {
    InUse,          // still in use
    DeletedFolder,  // a folder
    Extension,      // an extension record of another record
    NoName,         // no name
    SystemName,     // a system name
    DeletedFile,
};
RecordClass classify_record(const ntfs::MftRecord& record);

// ---------------------------------------------------------------------------
// The scan (scan.cpp)

class RowSelection;

// A finished scan: its result without rows, and the rows, built on demand a
// range at a time. It owns what the rows are made of; move-only.
class ScanOutcome {
public:
    ScanOutcome(ScanResult result, std::unique_ptr<const RowSelection> rows);
    // An outcome over rows already built: those of `whole.files`, in order.
    explicit ScanOutcome(ScanResult whole);
    ScanOutcome(ScanOutcome&&) noexcept;
    ScanOutcome& operator=(ScanOutcome&&) noexcept;
    ~ScanOutcome();

    // Every member but `files`, which is empty.
    const ScanResult& result() const { return result_; }
    std::size_t row_count() const;
    // Builds the rows from `first` on into `rows`. Ranges that do not
    // overlap may be built on several threads at once.
    void build_rows(std::size_t first, std::span<FoundFile> rows) const;
    std::vector<FoundFile> rows(std::size_t first, std::size_t count) const;
    // The whole result, every row built (a long list on several threads).
    std::expected<ScanResult, std::string> into_result() &&;

private:
    ScanResult result_;
    std::unique_ptr<const RowSelection> rows_;
};

// The scan behind both the window and --dump-image, over a volume opened with
// its $MFT layout (LayoutNeed::WithMftLayout). `progress` may be empty: then no
// progress step is made at all. Fails only when a thread of the scan fails.
std::expected<ScanOutcome, std::string> run_scan(const ntfs::OpenedVolume& volume, bool deep,
                                                 const ScanFilter& filter,
                                                 const std::atomic<bool>& cancel,
                                                 const ProgressSink& progress,
                                                 const ScanLimits& limits = {});

// The same with every row built.
std::expected<ScanResult, std::string> scan_task(const ntfs::OpenedVolume& volume, bool deep,
                                                 const std::optional<ScanFilter>& filter,
                                                 const std::atomic<bool>& cancel,
                                                 const ProgressSink& progress,
                                                 const ScanLimits& limits = {});
// Opens the path first; its start failures are those of scan_open_error_text.
std::expected<ScanResult, std::string> scan_task(const std::string& path, bool deep,
                                                 const std::optional<ScanFilter>& filter,
                                                 const std::atomic<bool>& cancel,
                                                 const ProgressSink& progress,
                                                 const ScanLimits& limits = {});

// ---------------------------------------------------------------------------
// The diagnosis of the $MFT (diagnosis.cpp): how many records pass each test
// of the choice of deleted files, over the scan's own walk

inline constexpr std::size_t DIAGNOSE_MAX_SAMPLES = 12;

struct DiagnoseCounters {
    std::uint64_t total_records = 0;
    std::uint64_t parsed = 0;
    std::uint64_t parse_errors = 0;
    std::uint64_t deleted = 0;
    std::uint64_t not_dir = 0;
    std::uint64_t no_base_ref = 0;
    std::uint64_t has_name = 0;
    std::uint64_t name_ok = 0;
    std::uint64_t has_data = 0;
    std::uint64_t final_files = 0;
    std::uint64_t mft_runs = 0;
    std::vector<std::string> samples{};  // the first DIAGNOSE_MAX_SAMPLES files, in record order
    bool operator==(const DiagnoseCounters&) const = default;
};

// The counters of a volume opened with its $MFT layout, walked in batches of
// `limits.records_per_batch` records. Fails only when a thread of the walk fails.
std::expected<DiagnoseCounters, std::string> diagnose_mft(const ntfs::OpenedVolume& volume,
                                                          const ScanLimits& limits = {});

// ---------------------------------------------------------------------------
// Signature carving (carve.cpp)

inline constexpr std::uint64_t CARVE_CHUNK = 1'048'576;
inline constexpr std::uint64_t CARVE_OVERLAP = 16;
inline constexpr std::size_t CARVE_MAX_FILES = 2'000;
inline constexpr std::uint64_t FOOTER_SEARCH_SPAN = 33'554'432;
inline constexpr std::uint64_t FOOTER_WINDOW = 262'144;

// The rows of the magic table (FILE_MAGICS, file_magics.h) that carving
// searches for, in the table's order.
struct FileMagic;
extern const std::span<const FileMagic> CARVED_MAGICS;

struct CarveResult {
    std::vector<FoundFile> rows{};
    std::uint64_t bytes_read = 0;
    bool canceled = false;  // the cancel flag ended it before the volume's end
};

CarveResult carve_volume(const ntfs::Volume& volume, const BootInfo& boot,
                         std::span<const DataRun> skip_runs, std::uint64_t zone_length,
                         const std::string& volume_path, const std::atomic<bool>& cancel,
                         const ProgressSink& progress);
// The size of a hit of a carved type by the type's carve rule; nothing when
// the rule finds none.
std::optional<std::uint64_t> estimate_carved_size(const ntfs::Volume& volume, std::uint64_t hit,
                                                  const FileMagic& type,
                                                  std::uint32_t bytes_per_sector);
std::optional<std::uint64_t> find_footer(const ntfs::Volume& volume, std::uint64_t hit,
                                         std::span<const std::byte> footer, std::uint64_t extra,
                                         std::uint32_t bytes_per_sector);

}  // namespace kestrilo::scan

// The scanner: the MFT walk into found-file rows, signature carving, filter,
// sort and limit, and the JSON forms of the scan's records.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "ntfs/ntfs.h"

namespace kestrilo::scan {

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
    bool canceled = false;
    ScanDiag diag{};
};

// Takes one progress step by value, on the scanning thread.
using ProgressSink = std::function<void(ScanProgress)>;

// ---------------------------------------------------------------------------
// JSON forms (json_write.cpp, json_read.cpp)

enum class JsonStyle { Compact, Indented };

// Appends a JSON string literal of `text` with the program's escape rules.
void append_json_string(std::string& out, std::string_view text);

std::string serialize_scan_result(const ScanResult& result, JsonStyle style);
// The same text, handed to `sink` in consecutive pieces (a long reply's rows are
// written on several threads), so that it need not be held whole.
void write_scan_result(const ScanResult& result, JsonStyle style,
                       const std::function<void(std::string_view)>& sink);
// The `diag` member: key, the style's separator and the object. `indent` is the
// indentation of the line that holds the key (indented style only).
std::string serialize_scan_diag(const ScanDiag& diag, JsonStyle style, int indent = 0);
std::string serialize_scan_progress(const ScanProgress& progress);

// Readers over an already parsed JSON value; the errors are the reader's texts
// ("missing field `id`", "invalid type: ..., expected ...", "invalid value: ...").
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
// Unicode text rules (text.cpp)

// The Unicode full lower-case mapping (a final capital sigma becomes the final small sigma).
std::string to_lower(std::string_view text);
// Removes Unicode white space at both ends.
std::string_view trim(std::string_view text);

// ---------------------------------------------------------------------------
// Filter, sort and limit (filter.cpp)

inline constexpr std::uint64_t DEFAULT_ROW_LIMIT = 20'000;

bool matches_filter(const ScanFilter& filter, std::string_view name, std::uint64_t size,
                    std::string_view method);
std::vector<std::string> split_ext_list(std::string_view text);
bool keep_found_file(const ScanFilter& filter, const FoundFile& file);
bool filter_is_active(const ScanFilter& filter);
void filter_sort_limit(std::vector<FoundFile>& rows, const ScanFilter& filter, ScanDiag& diag);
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
// MFT walk (mft_walk.cpp)

// The record lists its data: a resident value of at least one byte, or a run.
bool has_data(const ntfs::MftRecord& record);
// "." or a name beginning with '$': never listed as a deleted file.
bool is_system_name(std::string_view name);

inline constexpr std::uint64_t MFT_READ_BATCH = 1'024;
inline constexpr std::uint64_t PROGRESS_EVERY_RECORDS = 512;
inline constexpr std::size_t CANDIDATE_TRIM_AT = 199'999;
inline constexpr std::size_t CANDIDATE_KEEP = 100'000;

// The scan behind both the window and --dump-image. Fails only at its start.
// `progress` may be empty: then no progress step is made at all.
std::expected<ScanResult, std::string> scan_task(const std::string& path, bool deep,
                                                 const std::optional<ScanFilter>& filter,
                                                 const std::atomic<bool>& cancel,
                                                 const ProgressSink& progress);

// ---------------------------------------------------------------------------
// Signature carving (carve.cpp)

inline constexpr std::uint64_t CARVE_CHUNK = 1'048'576;
inline constexpr std::uint64_t CARVE_OVERLAP = 16;
inline constexpr std::size_t CARVE_MAX_FILES = 2'000;
inline constexpr std::uint64_t FOOTER_SEARCH_SPAN = 33'554'432;
inline constexpr std::uint64_t FOOTER_WINDOW = 262'144;

struct CarveSignature {
    std::string_view extension;  // upper-case
    std::span<const std::byte> magic;
    std::span<const std::byte> footer;  // empty: no footer search
    std::uint64_t footer_extra = 0;
};
extern const std::span<const CarveSignature> CARVE_SIGNATURES;

struct CarveResult {
    std::vector<FoundFile> rows{};
    std::uint64_t bytes_read = 0;
};

CarveResult carve_volume(const ntfs::Volume& volume, const BootInfo& boot,
                         std::span<const DataRun> skip_runs, std::uint64_t zone_length,
                         const std::string& volume_path, const std::atomic<bool>& cancel,
                         const ProgressSink& progress);
std::optional<std::uint64_t> estimate_carved_size(const ntfs::Volume& volume, std::uint64_t hit,
                                                  std::string_view extension,
                                                  std::uint32_t bytes_per_sector);
std::optional<std::uint64_t> find_footer(const ntfs::Volume& volume, std::uint64_t hit,
                                         std::span<const std::byte> footer, std::uint64_t extra,
                                         std::uint32_t bytes_per_sector);

// ---------------------------------------------------------------------------
// Command-line dump scan (dump.cpp)

// Scans deep for exactly "deep"; writes the indented ScanResult and one line feed
// to `out` on success, nothing on failure.
std::expected<void, std::string> dump_image(const std::string& path, const std::string& mode,
                                            ScanFilter filter, std::ostream& out);

}  // namespace kestrilo::scan

// The scanner: the scan behind the window and --dump-image (the MFT walk into
// found-file rows, carving in deep mode, then filter, sort and cap), its
// outcome, its limits and records, and the diagnosis of the $MFT. The rows'
// filter and sort are in scan/filter.h, the records' JSON forms in
// scan/json.h.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ntfs/ntfs.h"

namespace kestrilo::scan {

using ntfs::BootInfo;
using ntfs::DataRun;

// ---------------------------------------------------------------------------
// Records

// How a row was found: an MFT record that lists its data, one that lists
// none, or a signature hit. A row read back from the page may carry a word
// the scanner never gives a row: Other, which nothing but the writer reads.
enum class RowMethod : std::uint8_t { Mft, MftEmpty, Carve, Other };

// The rows a filter's method lets through: every row, the rows of one method,
// or none at all (a word that names no method).
enum class MethodFilter : std::uint8_t { Any, Mft, MftEmpty, Carve, NoRow };

// The five sort orders of the rows.
enum class RowOrder : std::uint8_t { SizeDesc, Name, Record, SizeAsc, TimeDesc };

struct FoundFile {
    std::string id{};
    std::string volume{};
    std::string name{};
    std::string parent{};
    std::uint64_t size = 0;
    std::optional<std::string> modified{};
    bool deleted = true;
    RowMethod method = RowMethod::Mft;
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
    MethodFilter method = MethodFilter::Any;
    RowOrder sort = RowOrder::SizeDesc;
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
    // The walk's store of the candidates' parts: the size of its chunks, and
    // the bytes they must hold (four chunks) before the dropped parts are
    // worth copying the live ones away from.
    std::size_t part_chunk_bytes = 2'097'152;
    std::size_t part_compact_from = 8'388'608;
};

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

}  // namespace kestrilo::scan

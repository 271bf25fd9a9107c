// The scan's orchestration: the MFT walk over the opened volume, the closing
// progress step, the carve in deep mode, the counters of the candidates, the
// row selection and the summary line. What comes out is a ScanOutcome that
// owns everything its rows are made of and builds them when asked.
#include <algorithm>

#include "scan/internal/candidate_walk.h"
#include "scan/internal/carve.h"
#include "scan/internal/messages.h"
#include "scan/internal/ordered_tasks.h"
#include "scan/internal/row_selection.h"
#include "scan/internal/scan_task.h"
#include "scan/scan.h"
#include "text/text.h"

namespace kestrilo::scan {
namespace {

// Counts the candidates that give no row, and the rows without data.
void count_candidates(const CandidateList& candidates, ScanDiag& diag) {
    // Each candidate adds to exactly one counter by its kind, except a Row candidate, which is
    // counted only when it has no data.
    for (const Candidate& c : candidates) {
        switch (c.kind) {
            case CandidateKind::Extension: ++diag.base_ref; break;
            case CandidateKind::NoName: ++diag.no_name; break;
            case CandidateKind::SystemName: ++diag.system_name; break;
            case CandidateKind::Row:
                if (!c.has_data) ++diag.no_data;
                break;
        }
    }
}

// The slots of kSummary take the values in the order listed, twelve in all, with the truncation
// suffix last; the suffix stays empty when no row was cut, and runs_usable picks the fragment-map
// label over the linear one.
std::string summary_text(const ScanDiag& d, bool runs_usable) {
    const std::string suffix =
        d.truncated != 0 ? text::fill_slots(messages::kTruncatedSuffix, {std::to_string(d.truncated)})
                         : std::string();
    return text::fill_slots(
        messages::kSummary,
        {std::to_string(d.mft_runs),
         runs_usable ? messages::kLabelFragmentMap : messages::kLabelLinear,
         std::to_string(d.parsed), std::to_string(d.in_use), std::to_string(d.is_dir),
         std::to_string(d.base_ref), std::to_string(d.no_name), std::to_string(d.system_name),
         std::to_string(d.no_data), std::to_string(d.matched), std::to_string(d.listed), suffix});
}

// Rows per piece when a whole list is built on several threads.
constexpr std::size_t kRowsPerPiece = 1024;

}  // namespace

// The result holds no rows of its own; the selection builds them when asked.
ScanOutcome::ScanOutcome(ScanResult result, std::unique_ptr<const RowSelection> rows)
    : result_(std::move(result)), rows_(std::move(rows)) {}
// A finished list moves into a RowSelection of carved refs, so build copies the rows back in the
// same order; this happens in the initializer, before whole is moved into result_, and files is
// cleared so the result keeps no second copy.
ScanOutcome::ScanOutcome(ScanResult whole)
    : rows_(std::make_unique<const RowSelection>(std::move(whole.files))) {
    whole.files.clear();
    result_ = std::move(whole);
}
ScanOutcome::ScanOutcome(ScanOutcome&&) noexcept = default;
ScanOutcome& ScanOutcome::operator=(ScanOutcome&&) noexcept = default;
ScanOutcome::~ScanOutcome() = default;

// A moved-from outcome has no selection and counts zero rows.
std::size_t ScanOutcome::row_count() const { return rows_ ? rows_->row_count() : 0; }

// first plus the span's size must stay within row_count; the span is filled in place.
void ScanOutcome::build_rows(std::size_t first, std::span<FoundFile> rows) const {
    if (rows_) rows_->build(first, rows);
}

// Both ends are clamped: with 10 rows, first 12 becomes 10 and yields an empty vector, and first 8
// with count 5 yields 2 rows.
std::vector<FoundFile> ScanOutcome::rows(std::size_t first, std::size_t count) const {
    first = std::min(first, row_count());
    std::vector<FoundFile> rows(std::min(count, row_count() - first));
    build_rows(first, rows);
    return rows;
}

// The list is sized up front and built in disjoint pieces, so each task writes only its own slice;
// 2500 rows give 3 pieces of 1024, 1024 and 452, and since there are more than two pieces,
// task_threads() - 1 helpers join.
std::expected<ScanResult, std::string> ScanOutcome::into_result() && {
    ScanResult whole = std::move(result_);
    const std::size_t count = row_count();
    whole.files.resize(count);
    const std::size_t pieces = (count + kRowsPerPiece - 1) / kRowsPerPiece;
    // Piece k starts at row k * 1024, and the last piece takes only what is left.
    auto make = [&](std::size_t k, unsigned) {
        const std::size_t first = k * kRowsPerPiece;
        build_rows(first, std::span(whole.files).subspan(first, std::min(kRowsPerPiece, count - first)));
    };
    auto built = run_tasks_in_order(
        TaskPlan{.count = pieces, .helpers = pieces > 2 ? task_threads() - 1 : 0},
        make, [](std::size_t) { return TakeNext::Go; });
    // A failed task returns its error, and the partly built list is dropped.
    if (!built) return std::unexpected(std::move(built.error()));
    return whole;
}

std::expected<ScanOutcome, std::string> run_scan(const ntfs::OpenedVolume& opened, bool deep,
                                                 const ScanFilter& filter,
                                                 const std::atomic<bool>& cancel,
                                                 const ProgressSink& progress,
                                                 const ScanLimits& limits) {
    const ntfs::MftLayout& layout = opened.layout;
    const BootInfo& boot = opened.boot;
    CandidateWalk walk(layout, filter, limits, cancel, progress);
    auto finished = walk.run(opened.volume, boot.mft_record_size);
    if (!finished) return std::unexpected(std::move(finished.error()));
    // A walk that returns false was stopped before its end.
    bool canceled = !*finished;
    // The closing step reports all records as done, even after a cancel.
    walk.report(layout.record_count, layout.record_count, messages::kPhaseClosing);

    // diag carries on from the walk's counts, and the candidate counters are added to them.
    ScanDiag diag = std::move(walk.diag());
    count_candidates(walk.candidates(), diag);
    diag.mft_runs = layout.runs.size();
    // Saturating arithmetic keeps a huge record count from wrapping the byte total.
    std::uint64_t scanned_bytes = ntfs::saturating_mul(layout.record_count, boot.mft_record_size);
    RowSources sources = walk.take_sources();
    // The carve runs only in deep mode and only after an MFT walk that was not stopped.
    if (deep && !canceled) {
        // With a usable fragment map, the carve skips the MFT's own runs; otherwise it skips none.
        const std::span<const DataRun> skip_runs =
            layout.runs_usable ? std::span<const DataRun>(layout.runs) : std::span<const DataRun>();
        CarveResult carve = carve_volume(opened.volume, boot, skip_runs, layout.record0_data_size,
                                         opened.path, cancel, progress);
        scanned_bytes = ntfs::saturating_add(scanned_bytes, carve.bytes_read);
        sources.carved = std::move(carve.rows);
        // A carve cut short leaves the volume partly unsearched: the scan is
        // a stopped one, never a finished one.
        canceled = carve.canceled;
    }

    ScanResult result;
    result.volume = opened.path;
    result.mode = deep ? "deep" : "quick";
    result.boot = boot;
    // The selection fills in diag's matched, listed and truncated counts, which summary_text reads
    // below, so it must be built first.
    auto selection = std::make_unique<const RowSelection>(std::move(sources), filter, opened.path,
                                                          limits.row_limit, diag);
    result.scanned_records = diag.parsed;
    result.scanned_bytes = scanned_bytes;
    result.canceled = canceled;
    diag.text = summary_text(diag, layout.runs_usable);
    result.diag = std::move(diag);
    return ScanOutcome(std::move(result), std::move(selection));
}

std::expected<ScanResult, std::string> scan_task(const ntfs::OpenedVolume& volume, bool deep,
                                                 const std::optional<ScanFilter>& filter,
                                                 const std::atomic<bool>& cancel,
                                                 const ProgressSink& progress,
                                                 const ScanLimits& limits) {
    // A missing filter becomes a default ScanFilter.
    auto outcome = run_scan(volume, deep, filter.value_or(ScanFilter{}), cancel, progress, limits);
    if (!outcome) return std::unexpected(std::move(outcome.error()));
    return std::move(*outcome).into_result();
}

std::expected<ScanResult, std::string> scan_task(const std::string& path, bool deep,
                                                 const std::optional<ScanFilter>& filter,
                                                 const std::atomic<bool>& cancel,
                                                 const ProgressSink& progress,
                                                 const ScanLimits& limits) {
    auto opened = ntfs::open_ntfs_volume(path, ntfs::LayoutNeed::WithMftLayout);
    // An open failure comes back as its message text rather than as the error value.
    if (!opened) return std::unexpected(ntfs::scan_open_error_text(opened.error()));
    return scan_task(*opened, deep, filter, cancel, progress, limits);
}

}  // namespace kestrilo::scan

// The diagnosis counter: the second taker of the MFT walk (mft_walk.h). The
// workers parse each batch (parse_records, as for the scan) into its counts
// along the chain of the scan's choice of deleted files (classify_record, the
// scan's own definition) and the sample lines of its first files; the walk's
// thread adds the batches up in walk order, so the samples are the first
// files in record order, as a walk record by record would find them.
//
// The records are located by number (WalkRule::RecordsByNumber): each is read
// where the fragment map puts its first byte, as one span. On an $MFT whose
// fragments hold whole records that is the scan's plan, step for step.
#include <string>

#include "scan/internal/batch_parse.h"
#include "scan/internal/mft_walk.h"
#include "scan/scan.h"
#include "scan/internal/walk_plan.h"

namespace kestrilo::scan {
namespace {

// The most bytes of records one thread of the diagnosis reads at once: its
// threads' buffers together hold less than half the one batch of 1 MiB that
// a walk alone would, which leaves room for the threads' own stacks and
// heaps, so the threads add speed but no memory. A batch is still the scan's,
// so the threads hand over no more often than the scan's do.
constexpr std::uint64_t kReadPieceBytes = 64 << 10;

// What one batch adds; total_records and mft_runs stay 0.
struct DiagnosisBatch {
    DiagnoseCounters counts;
    void clear() { counts = DiagnoseCounters{}; }
};

std::string sample_line(const ntfs::MftRecord& record) {
    return *record.name + " | size=" + std::to_string(record.data_size) +
           " | runs=" + std::to_string(record.runs.size()) +
           " | resident=" + (record.resident ? "true" : "false");
}

// The diagnosis as a taker of parse_records.
class DiagnosisTaker {
public:
    explicit DiagnosisTaker(DiagnoseCounters& counts) : c_(counts) {}

    void refused(std::uint64_t) { ++c_.parse_errors; }
    void file_in_use(std::uint64_t) { ++c_.parsed; }

    void parsed(const ntfs::MftRecord& record, RecordClass cls) {
        ++c_.parsed;
        // Each class has passed every test of the chain before its own.
        if (cls == RecordClass::InUse) return;
        ++c_.deleted;
        if (cls == RecordClass::DeletedFolder) return;
        ++c_.not_dir;
        if (cls == RecordClass::Extension) return;
        ++c_.no_base_ref;
        if (cls == RecordClass::NoName) return;
        ++c_.has_name;
        if (cls == RecordClass::SystemName) return;
        ++c_.name_ok;
        if (has_data(record)) ++c_.has_data;
        ++c_.final_files;
        if (c_.samples.size() < DIAGNOSE_MAX_SAMPLES) c_.samples.push_back(sample_line(record));
    }

private:
    DiagnoseCounters& c_;
};

// Adds a batch's counts to the walk's, in walk order.
void add_batch(DiagnoseCounters& total, DiagnoseCounters& batch) {
    total.parsed += batch.parsed;
    total.parse_errors += batch.parse_errors;
    total.deleted += batch.deleted;
    total.not_dir += batch.not_dir;
    total.no_base_ref += batch.no_base_ref;
    total.has_name += batch.has_name;
    total.name_ok += batch.name_ok;
    total.has_data += batch.has_data;
    total.final_files += batch.final_files;
    for (std::string& line : batch.samples) {
        if (total.samples.size() == DIAGNOSE_MAX_SAMPLES) break;
        total.samples.push_back(std::move(line));
    }
}

}  // namespace

std::expected<DiagnoseCounters, std::string> diagnose_mft(const ntfs::OpenedVolume& opened,
                                                          const ScanLimits& limits) {
    const ntfs::MftLayout& layout = opened.layout;
    const std::uint32_t rs = opened.boot.mft_record_size;
    DiagnoseCounters counters;
    counters.total_records = layout.record_count;
    counters.mft_runs = layout.runs.size();
    const std::vector<WalkStep> steps =
        plan_walk(layout, rs, limits.records_per_batch, WalkRule::RecordsByNumber);
    auto walked = walk_mft<DiagnosisBatch>(
        opened.volume, steps, rs, kReadPieceBytes, nullptr,
        [rs](DiagnosisBatch& batch, std::span<std::byte> records, std::uint64_t first,
             std::uint64_t count) {
            DiagnosisTaker taker(batch.counts);
            parse_records(records, first, count, rs, taker);
        },
        [&](DiagnosisBatch& batch) { add_batch(counters, batch.counts); });
    if (!walked) return std::unexpected(std::move(walked.error()));
    return counters;
}

}  // namespace kestrilo::scan

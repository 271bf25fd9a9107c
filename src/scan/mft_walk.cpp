// The MFT walk over the plan's batches.
//
// Speed. Reading and parsing a batch depends on nothing but its bytes, so
// worker threads read and parse batches ahead of the walk (a bounded window
// of the ordered-task helper), and the scan's own thread takes their outcomes
// strictly in walk order: the cancel flag before each batch, then the
// counters, the folder names, the candidate list with its trim and the
// progress steps, record by record, exactly as one thread walking alone
// would. A batch read ahead of a cancel is dropped unseen. The walk's thread
// makes no batch itself: it has enough to take over, and a batch of its own
// would hold up the one it waits for.
//
// Memory stays bounded by the candidate cap, whatever the volume holds; the
// batches' buffers come from working memory, since every page touched costs
// time.
#include "scan/mft_walk.h"

#include <algorithm>
#include <thread>

#include "scan/messages.h"
#include "scan/ordered_tasks.h"
#include "scan/walk_plan.h"
#include "text/text.h"

namespace kestrilo::scan {
namespace {

// Worker threads, at most one fewer than the cores (the walk's own thread,
// which takes every batch over, needs one; with more workers they only
// contend), and a bound on their buffers for large records.
constexpr unsigned kMaxWorkers = 6;
constexpr std::uint64_t kWindowBytes = 64 << 20;

// Batches are read into working memory: each worker's buffer is touched fresh.
// A batch is read whole before it is parsed, so a buffer's old bytes never matter.
using ReadBuffer = platform::WorkingBytes;

unsigned worker_count(const std::vector<WalkStep>& steps, std::uint64_t batch_bytes) {
    std::size_t batches = 0;
    for (const WalkStep& step : steps) batches += step.bytes != 0;
    // A walk of one or two batches gains nothing from threads.
    if (batches <= 2) return 0;
    const auto by_memory = static_cast<unsigned>(
        std::max<std::uint64_t>(1, kWindowBytes / std::max<std::uint64_t>(1, 2 * batch_bytes)));
    const unsigned cores = std::thread::hardware_concurrency();
    return std::min({kMaxWorkers, cores > 1 ? cores - 1 : 1u, by_memory});
}

// Reads one step's batch into `buffer` and parses it into `out`. When the
// batch cannot be read, its records are read one by one, and those that read
// are parsed and counted like any other; the rest are skipped without a count.
void read_batch(const ntfs::Volume& volume, const WalkStep& step, std::uint32_t record_size,
                const CompiledFilter& filter, ReadBuffer& buffer, BatchOutcome& out) {
    out.clear();
    if (step.bytes == 0) return;
    if (buffer.size() < step.bytes) buffer = ReadBuffer(static_cast<std::size_t>(step.bytes));
    std::span<std::byte> bytes(buffer.data(), step.bytes);
    const std::uint64_t rs = record_size;
    for (const ntfs::RecordStretch& read :
         ntfs::read_mft_batch(volume, step.volume_offset, bytes, step.records, record_size))
        parse_batch(bytes.subspan(read.first * rs, read.count * rs), step.first + read.first,
                    read.count, record_size, filter, out);
}

}  // namespace

MftWalk::MftWalk(const ntfs::MftLayout& layout, const ScanFilter& filter, const ScanLimits& limits,
                 const std::atomic<bool>& cancel, const ProgressSink& progress)
    : layout_(layout),
      filter_(filter),
      limits_(limits),
      cancel_(cancel),
      progress_(progress),
      sorted_by_size_(row_order(filter.sort) == RowOrder::SizeDesc),
      size_order_(sorted_by_size_ && text::trim(filter.parent).empty()),
      sources_{.parts = PartStore(limits)},
      leaders_(static_cast<std::size_t>(limits.row_limit)) {}

std::expected<bool, std::string> MftWalk::run(const ntfs::Volume& volume,
                                              std::uint32_t record_size) {
    const std::vector<WalkStep> steps = plan_walk(layout_, record_size, limits_.records_per_batch);
    const unsigned workers =
        worker_count(steps, ntfs::saturating_mul(limits_.records_per_batch, record_size));
    const std::size_t window = std::max<std::size_t>(2, 2 * std::size_t{workers});
    std::vector<BatchOutcome> slots(window);
    std::vector<ReadBuffer> buffers(workers + 1);
    bool canceled = false;
    auto make = [&](std::size_t k, unsigned thread) {
        read_batch(volume, steps[k], record_size, filter_, buffers[thread], slots[k % window]);
    };
    auto take = [&](std::size_t k) {
        if (cancel_.load(std::memory_order_acquire)) {
            canceled = true;
            return TakeNext::Stop;
        }
        this->take(slots[k % window]);
        return TakeNext::Go;
    };
    // The flag is read before the first batch too, before anything is read.
    if (!steps.empty() && cancel_.load(std::memory_order_acquire)) return false;
    auto ran = run_tasks_in_order(
        TaskPlan{.count = steps.size(), .helpers = workers, .caller_makes = false, .window = window},
        make, take);
    if (!ran) return std::unexpected(std::move(ran.error()));
    return !canceled;
}

void MftWalk::report(std::uint64_t done, std::uint64_t total, const char* phase) const {
    if (progress_) progress_(ScanProgress{done, total, sources_.candidates.size(), phase});
}

void MftWalk::take(BatchOutcome& outcome) {
    diag_.parsed += outcome.parsed;
    diag_.in_use += outcome.in_use;
    diag_.is_dir += outcome.is_dir;
    if (!outcome.folders.entries.empty()) sources_.folders.add(std::move(outcome.folders));
    for (const BatchOutcome::Event& event : outcome.events) {
        if (event.progress) report(event.number, layout_.record_count, messages::kPhaseMft);
        else add_candidate(event.candidate, outcome);
    }
}

void MftWalk::add_candidate(const CandidateDraft& d, const BatchOutcome& outcome) {
    CandidateList& candidates = sources_.candidates;
    PartStore& parts = sources_.parts;
    if (candidates.size() >= limits_.candidate_cap) {
        const std::size_t dropped =
            trim_candidates(candidates, parts, limits_.candidate_keep, !sorted_by_size_);
        diag_.truncated = ntfs::saturating_add(diag_.truncated, dropped);
        if (size_order_) leaders_.after_trim(candidates, parts);
        compact_parts(candidates, parts);
    }
    // The list never holds more than the cap; its storage is only touched as it fills.
    if (candidates.capacity() == 0) candidates.reserve(limits_.candidate_cap);
    Candidate& c = candidates.emplace_back();
    c.data_size = d.data_size;
    c.record_number = d.record_number;
    c.kind = d.kind;
    c.has_data = d.has_data;
    if (d.kind == CandidateKind::Row && !(size_order_ && leaders_.hopeless(c))) {
        c.packed = parts.add(std::span(outcome.block).subspan(d.packed_offset, d.packed_length));
        if (size_order_ &&
            leaders_.lead(static_cast<std::uint32_t>(candidates.size() - 1), candidates, parts))
            compact_parts(candidates, parts);
    }
}

}  // namespace kestrilo::scan

// The walk over the plan's batches, shared by the scan and the diagnosis.
//
// Speed. Reading and parsing a batch depends on nothing but its bytes, so
// worker threads read and parse batches ahead of the walk (a bounded window
// of the ordered-task helper), and the walk's own thread takes their outcomes
// strictly in walk order, exactly as one thread walking alone would: the
// cancel flag before each batch, then whatever the taker does with it. The
// walk's thread makes no batch itself: for the scan it has enough to take
// over, and a batch of its own would hold up the one it waits for.
//
// Memory: one batch buffer per thread, from working memory, since every page
// touched costs time; the outcomes held are bounded by the window.
#include "scan/mft_walk.h"

#include <algorithm>
#include <thread>

#include "platform/platform.h"
#include "scan/ordered_tasks.h"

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

// Reads step k's batch into `buffer` and hands the records that read to the
// taker. When the batch cannot be read, its records are read one by one, and
// those that read are parsed like any other; the rest are skipped unseen.
void read_batch(const ntfs::Volume& volume, const WalkStep& step, std::size_t slot,
                std::uint32_t record_size, ReadBuffer& buffer, const WalkTaking& taking) {
    taking.begin(slot);
    if (step.bytes == 0) return;
    if (buffer.size() < step.bytes) buffer = ReadBuffer(static_cast<std::size_t>(step.bytes));
    std::span<std::byte> bytes(buffer.data(), step.bytes);
    const std::uint64_t rs = record_size;
    for (const ntfs::RecordStretch& read :
         ntfs::read_mft_batch(volume, step.volume_offset, bytes, step.records, record_size))
        taking.parse(slot, bytes.subspan(read.first * rs, read.count * rs), step.first + read.first,
                     read.count);
}

}  // namespace

WalkThreads walk_threads(std::span<const WalkStep> steps) {
    std::size_t batches = 0;
    std::uint64_t batch_bytes = 0;
    for (const WalkStep& step : steps) {
        batches += step.bytes != 0;
        batch_bytes = std::max(batch_bytes, step.bytes);
    }
    // A walk of one or two batches gains nothing from threads.
    if (batches <= 2) return {0, 2};
    const auto by_memory = static_cast<unsigned>(
        std::max<std::uint64_t>(1, kWindowBytes / std::max<std::uint64_t>(1, 2 * batch_bytes)));
    const unsigned cores = std::thread::hardware_concurrency();
    const unsigned workers = std::min({kMaxWorkers, cores > 1 ? cores - 1 : 1u, by_memory});
    return {workers, std::max<std::size_t>(2, 2 * std::size_t{workers})};
}

std::expected<bool, std::string> walk_steps(const ntfs::Volume& volume,
                                            std::span<const WalkStep> steps,
                                            std::uint32_t record_size, const WalkThreads& threads,
                                            const std::atomic<bool>* cancel,
                                            const WalkTaking& taking) {
    auto canceled = [cancel] { return cancel && cancel->load(std::memory_order_acquire); };
    // The flag is read before the first batch too, before anything is read.
    if (!steps.empty() && canceled()) return false;
    const std::size_t window = threads.slots;
    std::vector<ReadBuffer> buffers(threads.workers + 1);
    bool stopped = false;
    auto make = [&](std::size_t k, unsigned thread) {
        read_batch(volume, steps[k], k % window, record_size, buffers[thread], taking);
    };
    auto take = [&](std::size_t k) {
        if (canceled()) {
            stopped = true;
            return TakeNext::Stop;
        }
        taking.take(k % window);
        return TakeNext::Go;
    };
    auto ran = run_tasks_in_order(TaskPlan{.count = steps.size(),
                                           .helpers = threads.workers,
                                           .caller_makes = false,
                                           .window = window},
                                  make, take);
    if (!ran) return std::unexpected(std::move(ran.error()));
    return !stopped;
}

}  // namespace kestrilo::scan

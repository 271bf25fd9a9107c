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
// Memory: one read buffer per thread (a batch, or the piece a batch is read
// in), from working memory, since every page touched costs time; the
// outcomes held are bounded by the window.
#include "scan/internal/mft_walk.h"

#include <algorithm>
#include <thread>

#include "platform/platform.h"
#include "scan/internal/ordered_tasks.h"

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

// The records of a step that one read takes.
std::uint64_t records_per_read(const WalkStep& step, std::uint64_t rs, std::uint64_t piece_bytes) {
    if (piece_bytes == 0) return step.records;
    return std::min(step.records, std::max<std::uint64_t>(1, piece_bytes / rs));
}

// Reads step k's batch into `buffer`, piece by piece, and hands the records
// that read to the taker. When a piece cannot be read, its records are read
// one by one, and those that read are parsed like any other; the rest are
// skipped unseen. So the pieces change which reads are made, never which
// records are parsed.
void read_batch(const ntfs::Volume& volume, const WalkStep& step, std::size_t slot,
                std::uint32_t record_size, std::uint64_t piece_bytes, ReadBuffer& buffer,
                const WalkTaking& taking) {
    taking.begin(slot);
    if (step.bytes == 0) return;
    const std::uint64_t rs = record_size;
    const std::uint64_t per_read = records_per_read(step, rs, piece_bytes);
    if (buffer.size() < per_read * rs) buffer = ReadBuffer(static_cast<std::size_t>(per_read * rs));
    for (std::uint64_t k = 0; k < step.records; k += per_read) {
        const std::uint64_t count = std::min(per_read, step.records - k);
        std::span<std::byte> bytes(buffer.data(), count * rs);
        // Offsets on the volume wrap modulo 2^64, like every absolute offset.
        const std::uint64_t offset = step.volume_offset + k * rs;
        for (const ntfs::RecordStretch& read :
             ntfs::read_mft_batch(volume, offset, bytes, count, record_size))
            taking.parse(slot, bytes.subspan(read.first * rs, read.count * rs),
                         step.first + k + read.first, read.count);
    }
}

}  // namespace

WalkShape walk_shape(std::span<const WalkStep> steps, std::uint64_t piece_bytes) {
    std::size_t batches = 0;
    std::uint64_t buffer_bytes = 0;  // the most one read takes
    for (const WalkStep& step : steps) {
        batches += step.bytes != 0;
        buffer_bytes = std::max(buffer_bytes, piece_bytes == 0 ? step.bytes
                                                               : std::min(step.bytes, piece_bytes));
    }
    // A walk of one or two batches gains nothing from threads.
    if (batches <= 2) return {0, 2, piece_bytes};
    const auto by_memory = static_cast<unsigned>(
        std::max<std::uint64_t>(1, kWindowBytes / std::max<std::uint64_t>(1, 2 * buffer_bytes)));
    const unsigned cores = std::thread::hardware_concurrency();
    const unsigned workers = std::min({kMaxWorkers, cores > 1 ? cores - 1 : 1u, by_memory});
    return {workers, std::max<std::size_t>(2, 2 * std::size_t{workers}), piece_bytes};
}

std::expected<bool, std::string> walk_steps(const ntfs::Volume& volume,
                                            std::span<const WalkStep> steps,
                                            std::uint32_t record_size, const WalkShape& shape,
                                            const std::atomic<bool>* cancel,
                                            const WalkTaking& taking) {
    auto canceled = [cancel] { return cancel && cancel->load(std::memory_order_acquire); };
    // The flag is read before the first batch too, before anything is read.
    if (!steps.empty() && canceled()) return false;
    const std::size_t window = shape.slots;
    std::vector<ReadBuffer> buffers(shape.workers + 1);
    bool stopped = false;
    auto make = [&](std::size_t k, unsigned thread) {
        read_batch(volume, steps[k], k % window, record_size, shape.piece_bytes, buffers[thread],
                   taking);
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
                                           .helpers = shape.workers,
                                           .caller_makes = false,
                                           .window = window},
                                  make, take);
    if (!ran) return std::unexpected(std::move(ran.error()));
    return !stopped;
}

}  // namespace kestrilo::scan

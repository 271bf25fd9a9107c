// The scan: boot sector, record 0, the walk over the $MFT in batches inside
// each fragment, the candidate list of deleted files, the rows, carving in deep
// mode, and the filter, sort order and row cap.
//
// Speed. Reading and parsing a batch depends on nothing but its bytes, so
// worker threads read and parse batches ahead of the walk (a bounded window),
// and the scan's own thread takes their outcomes strictly in walk order: the
// cancel flag before each batch, then the counters, the folder map, the
// candidate list with its trim and the progress steps, record by record,
// exactly as one thread walking alone would. A batch read ahead of a cancel is
// dropped unseen.
//
// Memory stays bounded by the candidate cap, whatever the volume holds, and
// is kept small because every page touched costs time:
// - a candidate is 24 bytes; what its row needs (name, parent, time, runs,
//   resident bytes) is packed in one part, laid in large chunks with the
//   others (PartStore), and candidates that will give no row (extension
//   records, no name, system names) have none;
// - in the size order, a candidate with DEFAULT_ROW_LIMIT rows ranked ahead
//   of it can never be listed and has no part, from its arrival or from the
//   next choice of leaders (MftWalk::hopeless);
// - files in use are counted from their record header alone;
// - rows are ranked from the candidates by the filter's sort order (ties in
//   list order, as a stable sort keeps them) and only those within the row cap
//   are built, with the outcome of filter_sort_limit over all rows.
#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <numeric>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/platform.h"
#include "scan/ordered_tasks.h"
#include "scan/scan.h"
#include "scan/scan_then_rows.h"

namespace kestrilo::scan {
namespace {

constexpr const char* kBootReadFailed = "读取引导扇区失败: {}";
constexpr const char* kPhaseMft = "MFT";
constexpr const char* kPhaseClosing = "整理结果";
constexpr const char* kLabelFragmentMap = "分片映射";
constexpr const char* kLabelLinear = "线性回退";
constexpr const char* kSummary =
    "MFT 分片 {} / 寻址 {} / 解析 {} / 在用 {} / 目录 {} / 扩展 {} / 无文件名 {} / 系统名 {} / "
    "无数据(TRIM) {} / 符合条件 {} / 列出 {}{}";
constexpr const char* kTruncatedSuffix = " / 超出上限省略 {} 条";
constexpr const char* kMethodData = "mft";
constexpr const char* kMethodEmpty = "mft-empty";

// Worker threads, at most one fewer than the cores (the walk's own thread,
// which takes every batch over, needs one; with more workers they only
// contend), and a bound on their buffers for large records.
constexpr unsigned kMaxWorkers = 6;
constexpr std::uint64_t kWindowBytes = 64 << 20;

// parent_name looks a parent up by the low 32 bits of its reference.
constexpr std::uint64_t kFolderKeyMask = 0xFFFF'FFFF;

// A decoded LCN fits in a signed 64-bit number, so the largest u64 is free to
// mark a sparse run inside a packed candidate.
constexpr std::uint64_t kSparseLcn = UINT64_MAX;

// ---------------------------------------------------------------------------
// Candidates

// What the row building will do with a candidate, decided once when it is held.
enum class CandidateKind : std::uint8_t { Row, Extension, NoName, SystemName };

// What a row needs beyond the candidate's own fields, packed in front of the
// name bytes, the runs (lcn, clusters) and the resident bytes.
struct PackedHeader {
    std::uint64_t parent_ref = 0;
    std::uint64_t modified = 0;  // the FILETIME the row shows, when has_modified
    std::uint32_t run_count = 0;
    std::uint32_t resident_bytes = 0;
    std::uint16_t name_bytes = 0;
    bool has_parent = false;
    bool has_modified = false;
    bool has_resident = false;
};

// Record numbers stay below the record count, which fits in 32 bits.
static_assert(ntfs::MFT_RECORDS_MAX <= UINT32_MAX);

// A deleted file record that passed the filter, kept as small as its row allows.
// Only a candidate of kind Row has a packed part, and it loses it when it can
// no longer become a row (MftWalk::hopeless).
struct Candidate {
    std::uint64_t data_size = 0;
    const std::byte* packed = nullptr;  // in the walk's PartStore
    std::uint32_t record_number = 0;
    CandidateKind kind = CandidateKind::Row;
    bool has_data = false;  // a resident value of at least one byte, or a run

    PackedHeader header() const {
        PackedHeader h;
        std::memcpy(&h, packed, sizeof h);
        return h;
    }
    std::string_view name() const {
        const PackedHeader h = header();
        return {reinterpret_cast<const char*>(packed + sizeof h), h.name_bytes};
    }
};

// The length of a packed part, from its header.
std::size_t part_length(const std::byte* part) {
    PackedHeader h;
    std::memcpy(&h, part, sizeof h);
    return sizeof h + h.name_bytes + 16 * std::size_t{h.run_count} + h.resident_bytes;
}

// The candidates' packed parts, laid one after the other in large chunks:
// parts come and go by the hundred thousand, and an allocation each cost more
// than the rest of the walk's own work. A dropped part stays as garbage until
// the live parts are copied into fresh chunks, which happens once the garbage
// outweighs them; the old chunks are kept for reuse.
class PartStore {
public:
    const std::byte* add(std::span<const std::byte> part) {
        if (chunks_.empty() || chunks_.back().size() - filled_ < part.size()) {
            next_chunk(part.size());
        }
        std::byte* at = chunks_.back().data() + filled_;
        std::memcpy(at, part.data(), part.size());
        filled_ += part.size();
        used_ += part.size();
        live_ += part.size();
        return at;
    }

    void drop(const std::byte* part) { live_ -= part_length(part); }

    // Copies the parts still in use into fresh chunks when the dropped ones
    // outweigh them. `each_part` calls its argument with every live part pointer.
    template <class EachPart>
    void compact_if_worth_it(EachPart each_part) {
        if (used_ < kCompactFrom || used_ < 2 * live_) return;
        std::vector<Chunk> old = std::move(chunks_);
        chunks_.clear();
        filled_ = used_ = live_ = 0;
        each_part([this](const std::byte*& part) { part = add({part, part_length(part)}); });
        for (Chunk& chunk : old) spare_.push_back(std::move(chunk));
    }

private:
    using Chunk = std::vector<std::byte, platform::WorkingMemoryAllocator<std::byte>>;
    static constexpr std::size_t kChunkBytes = std::size_t{2} << 20;
    static constexpr std::size_t kCompactFrom = 4 * kChunkBytes;

    void next_chunk(std::size_t at_least) {
        // A part never spans chunks: one larger than a chunk gets its own.
        if (!spare_.empty() && spare_.back().size() >= at_least) {
            chunks_.push_back(std::move(spare_.back()));
            spare_.pop_back();
        } else {
            chunks_.emplace_back(std::max(kChunkBytes, at_least));
        }
        filled_ = 0;
    }

    std::vector<Chunk> chunks_;
    std::vector<Chunk> spare_;
    std::size_t filled_ = 0;  // of the last chunk
    std::size_t used_ = 0;    // in all chunks, garbage too
    std::size_t live_ = 0;
};


// The candidate list lies in working memory: it is touched fresh as it fills.
using CandidateList = std::vector<Candidate, platform::WorkingMemoryAllocator<Candidate>>;

void put_u64(std::byte* at, std::uint64_t value) { std::memcpy(at, &value, sizeof value); }
std::uint64_t get_u64(const std::byte* at) {
    std::uint64_t value = 0;
    std::memcpy(&value, at, sizeof value);
    return value;
}

// A candidate as a worker describes it: its fields, and where its packed part
// lies in the batch's byte block (for kind Row).
struct CandidateDraft {
    std::uint64_t data_size = 0;
    std::uint32_t record_number = 0;
    std::uint32_t packed_offset = 0;
    std::uint32_t packed_length = 0;
    CandidateKind kind = CandidateKind::Row;
    bool has_data = false;
};

CandidateDraft draft_candidate(const ntfs::MftRecord& record, std::vector<std::byte>& block) {
    CandidateDraft d;
    d.record_number = static_cast<std::uint32_t>(record.record_number);
    d.data_size = record.data_size;
    d.has_data = has_data(record);
    if (record.base_ref != 0) {
        d.kind = CandidateKind::Extension;
        return d;
    }
    if (!record.name) {
        d.kind = CandidateKind::NoName;
        return d;
    }
    const std::string& name = *record.name;
    if (is_system_name(name)) {
        d.kind = CandidateKind::SystemName;
        return d;
    }
    PackedHeader h;
    h.has_parent = record.parent_ref.has_value();
    h.parent_ref = record.parent_ref.value_or(0);
    // The time is chosen by presence: a $STANDARD_INFORMATION time of 0 still wins.
    if (record.si_modified) {
        h.has_modified = true;
        h.modified = *record.si_modified;
    } else if (record.fn_modified) {
        h.has_modified = true;
        h.modified = *record.fn_modified;
    }
    h.has_resident = record.resident.has_value();
    // A record is at most 64 KiB and a name at most 255 UTF-16 units, so every
    // part fits its field.
    h.name_bytes = static_cast<std::uint16_t>(name.size());
    h.run_count = static_cast<std::uint32_t>(record.runs.size());
    h.resident_bytes = h.has_resident ? static_cast<std::uint32_t>(record.resident->size()) : 0;
    const std::size_t length = sizeof h + h.name_bytes + 16 * std::size_t{h.run_count} +
                               h.resident_bytes;
    // A batch is at most 64 MiB, and so is what its records pack.
    d.packed_offset = static_cast<std::uint32_t>(block.size());
    d.packed_length = static_cast<std::uint32_t>(length);
    auto append = [&block](const void* from, std::size_t bytes) {
        const auto* first = static_cast<const std::byte*>(from);
        block.insert(block.end(), first, first + bytes);
    };
    append(&h, sizeof h);
    append(name.data(), h.name_bytes);
    for (const DataRun& run : record.runs) {
        std::byte pair[16];
        put_u64(pair, run.lcn.value_or(kSparseLcn));
        put_u64(pair + 8, run.clusters);
        append(pair, sizeof pair);
    }
    if (h.resident_bytes > 0) append(record.resident->data(), h.resident_bytes);
    return d;
}

std::optional<std::uint64_t> parent_of(const PackedHeader& h) {
    return h.has_parent ? std::optional(h.parent_ref) : std::nullopt;
}

// The row of a candidate of kind Row that still has its packed part.
FoundFile make_row(const Candidate& c, const std::string& volume_path, const FolderMap& folders) {
    const PackedHeader h = c.header();
    FoundFile row;
    row.id = "mft-" + std::to_string(c.record_number);
    row.volume = volume_path;
    row.name = c.name();
    row.parent = parent_name(folders, parent_of(h));
    row.size = c.data_size;
    if (h.has_modified) row.modified = format_filetime(h.modified);
    row.deleted = true;
    const std::byte* in = c.packed + sizeof h + h.name_bytes;
    row.runs.reserve(h.run_count);
    for (std::uint32_t i = 0; i < h.run_count; ++i, in += 16) {
        std::uint64_t lcn = get_u64(in);
        row.runs.push_back(DataRun{lcn == kSparseLcn ? std::nullopt : std::optional(lcn),
                                   get_u64(in + 8)});
    }
    if (h.has_resident) row.resident.emplace(in, in + h.resident_bytes);
    row.method = c.has_data ? kMethodData : kMethodEmpty;
    row.signature = std::nullopt;
    row.head_offset = 0;
    row.selected = c.has_data;
    return row;
}

// ---------------------------------------------------------------------------
// The walk's batches

// Batches are read into working memory: each worker's buffer is touched fresh.
using ReadBuffer = std::vector<std::byte, platform::WorkingMemoryAllocator<std::byte>>;

// One step of the walk: a batch of records to read, or (bytes 0) the check of
// the cancel flag that ends a fragment whose rest is shorter than a record.
struct WalkStep {
    std::uint64_t volume_offset = 0;
    std::uint64_t bytes = 0;
    std::uint64_t first = 0;    // record number of the batch's first record
    std::uint64_t records = 0;  // records of the batch below the record count
};

// The walk's steps in order, fragment by fragment. The walk ends as soon as a
// step would start at record N or beyond: fragments lie in increasing $MFT
// order, so no later step could hold a record below N.
std::vector<WalkStep> plan_walk(const ntfs::MftLayout& layout, std::uint64_t rs) {
    std::vector<WalkStep> steps;
    const std::uint64_t count = layout.record_count;
    for (const ntfs::MftFragment& fragment : layout.fragments) {
        if (!fragment.allocated) continue;
        for (std::uint64_t pos = 0; pos < fragment.length;) {
            const std::uint64_t first = ntfs::saturating_add(fragment.mft_offset, pos) / rs;
            if (first >= count) return steps;
            std::uint64_t batch = std::min(fragment.length - pos, MFT_READ_BATCH * rs);
            batch -= batch % rs;
            // Offsets on the volume wrap modulo 2^64, like every absolute offset.
            steps.push_back({fragment.volume_offset + pos, batch, first,
                             std::min(batch / rs, count - first)});
            if (batch == 0) break;
            pos += batch;
        }
    }
    return steps;
}

// The folders one batch parsed, in record order: their names by record number.
// The walk keeps the chunks as they come instead of copying the names.
struct FolderChunk {
    struct Entry {
        std::uint64_t number = 0;
        std::uint32_t offset = 0;  // in names
        std::uint32_t length = 0;
    };
    std::vector<Entry> entries;
    std::string names;
};

// What one batch gives, in record order, for the walk to take over. The
// packed parts lie in one byte block and the folder names in one chunk, so a
// batch costs its worker a few allocations and the walk's thread frees
// nothing that another thread made record by record.
struct BatchOutcome {
    struct Event {
        bool progress = false;  // a progress test at the record, else a candidate
        std::uint64_t number = 0;
        CandidateDraft candidate;
    };
    std::uint64_t parsed = 0;
    std::uint64_t in_use = 0;
    std::uint64_t is_dir = 0;
    std::vector<std::byte> block;
    FolderChunk folders;  // handed over to the walk, which may take it away
    std::vector<Event> events;
};

// Reads and parses one batch; pure but for the read. The outcome's lists are
// emptied first, keeping their storage for the next batch.
void run_batch(const ntfs::Volume& volume, const WalkStep& step, std::uint32_t record_size,
               const ScanFilter& filter, ReadBuffer& buffer, BatchOutcome& out) {
    out.parsed = out.in_use = out.is_dir = 0;
    out.block.clear();
    out.folders.entries.clear();
    out.folders.names.clear();
    out.events.clear();
    if (step.bytes == 0) return;
    if (buffer.size() < step.bytes) buffer.resize(step.bytes);
    std::span<std::byte> bytes(buffer.data(), step.bytes);
    // A batch that cannot be read is skipped without a count.
    if (!ntfs::read_exact_at(volume, step.volume_offset, bytes)) return;
    for (std::uint64_t k = 0; k < step.records; ++k) {
        const std::uint64_t n = step.first + k;
        const std::span<std::byte> record_bytes = bytes.subspan(k * record_size, record_size);
        auto header = ntfs::parse_record_header(record_bytes, record_size);
        if (header && header->in_use && !header->is_dir) {
            // A file in use only counts: its attributes are never read.
            ++out.parsed;
            ++out.in_use;
        } else if (header) {
            const ntfs::MftRecord record = ntfs::read_record(record_bytes, n, *header);
            ++out.parsed;
            if (record.is_dir && record.name) {
                // A batch is at most 64 MiB, and so are its names.
                const std::string& name = *record.name;
                out.folders.entries.push_back({n, static_cast<std::uint32_t>(out.folders.names.size()),
                                               static_cast<std::uint32_t>(name.size())});
                out.folders.names.append(name);
            }
            if (record.in_use) {
                ++out.in_use;
            } else if (record.is_dir) {
                ++out.is_dir;
            } else {
                const char* method = has_data(record) ? kMethodData : kMethodEmpty;
                const std::string_view name = record.name ? std::string_view(*record.name) : "";
                // A rejected deleted file is passed over without a progress test.
                if (!matches_filter(filter, name, record.data_size, method)) continue;
                out.events.push_back({false, n, draft_candidate(record, out.block)});
            }
        }
        if (n % PROGRESS_EVERY_RECORDS == 0) out.events.push_back({true, n, {}});
    }
}

// Runs the batches of the plan on worker threads, at most `window` ahead of the
// batch the walk takes next, and hands them out in plan order. Without
// threads, each batch runs on the walk's thread when it is taken.
class BatchPipeline {
public:
    BatchPipeline(const ntfs::Volume& volume, const std::vector<WalkStep>& steps,
                  std::uint32_t record_size, const ScanFilter& filter, unsigned workers)
        : volume_(volume), steps_(steps), record_size_(record_size), filter_(filter) {
        window_ = std::max<std::size_t>(2, 2 * std::size_t{workers});
        slots_.resize(window_);
        for (unsigned i = 0; i < workers; ++i) {
            try {
                threads_.emplace_back([this] { work(); });
            } catch (const std::system_error&) {
                break;  // fewer threads, or none
            }
        }
    }

    ~BatchPipeline() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        room_.notify_all();
        for (std::thread& thread : threads_) thread.join();
    }

    BatchPipeline(const BatchPipeline&) = delete;
    BatchPipeline& operator=(const BatchPipeline&) = delete;

    // The outcome of step i, valid until release(i); steps are taken in order,
    // each once. The outcome's storage goes back to the pipeline for a later step.
    BatchOutcome& take(std::size_t i) {
        Slot& slot = slots_[i % window_];
        if (threads_.empty()) {
            run_batch(volume_, steps_[i], record_size_, filter_, inline_buffer_, slot.outcome);
            return slot.outcome;
        }
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return slot.ready; });
        return slot.outcome;
    }

    void release(std::size_t i) {
        if (threads_.empty()) return;
        {
            std::lock_guard lock(mutex_);
            slots_[i % window_].ready = false;
            taken_ = i + 1;
        }
        room_.notify_one();  // one more step may be claimed
    }

private:
    struct Slot {
        BatchOutcome outcome;
        bool ready = false;
    };

    void work() {
        ReadBuffer buffer;
        for (;;) {
            std::size_t i = 0;
            {
                std::unique_lock lock(mutex_);
                room_.wait(lock, [&] {
                    return stopping_ || next_ >= steps_.size() || next_ < taken_ + window_;
                });
                if (stopping_ || next_ >= steps_.size()) return;
                i = next_++;
            }
            // Step i's slot is free: the walk has released step i - window.
            Slot& slot = slots_[i % window_];
            run_batch(volume_, steps_[i], record_size_, filter_, buffer, slot.outcome);
            bool wanted = false;
            {
                std::lock_guard lock(mutex_);
                slot.ready = true;
                wanted = i == taken_;  // the walk waits for this one
            }
            if (wanted) ready_.notify_one();
        }
    }

    const ntfs::Volume& volume_;
    const std::vector<WalkStep>& steps_;
    std::uint32_t record_size_;
    const ScanFilter& filter_;
    std::size_t window_ = 2;
    std::vector<Slot> slots_;
    std::vector<std::thread> threads_;
    ReadBuffer inline_buffer_;
    std::mutex mutex_;
    std::condition_variable ready_;  // the walk waits for its next step
    std::condition_variable room_;   // workers wait for room in the window
    std::size_t next_ = 0;           // next step a worker claims
    std::size_t taken_ = 0;          // steps the walk has taken
    bool stopping_ = false;
};

unsigned worker_count(const std::vector<WalkStep>& steps, std::uint32_t record_size) {
    std::size_t batches = 0;
    for (const WalkStep& step : steps) batches += step.bytes != 0;
    // A walk of one or two batches gains nothing from threads.
    if (batches <= 2) return 0;
    const std::uint64_t batch_bytes = MFT_READ_BATCH * record_size;
    const auto by_memory = static_cast<unsigned>(
        std::max<std::uint64_t>(1, kWindowBytes / (2 * batch_bytes)));
    const unsigned cores = std::thread::hardware_concurrency();
    return std::min({kMaxWorkers, cores > 1 ? cores - 1 : 1u, by_memory});
}

// The names of the folders the walk parsed, by record number, as the batches'
// chunks in the order met: a compact list instead of a hash map, because the
// walk meets every folder but the rows need only their own parents. The map
// that parent_name reads is made afterwards from it, for the record numbers
// asked for.
class FolderNames {
public:
    // A chunk of a batch, its numbers growing, as every batch's do.
    void add(FolderChunk chunk) {
        // Record numbers grow along the walk; should they ever not, the lookup
        // merges the chunks first, keeping the last name of each number.
        if (!chunks_.empty() && chunk.entries.front().number <= chunks_.back().entries.back().number)
            sorted_ = false;
        chunks_.push_back(std::move(chunk));
    }

    // Every folder.
    FolderMap whole_map() {
        settle();
        FolderMap map;
        for (const FolderChunk& chunk : chunks_)
            for (const FolderChunk::Entry& e : chunk.entries) map.emplace(e.number, name_of(chunk, e));
        return map;
    }

    // The folders among `numbers`.
    FolderMap map_of(std::vector<std::uint64_t> numbers) {
        settle();
        std::sort(numbers.begin(), numbers.end());
        numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
        FolderMap map;
        map.reserve(numbers.size());
        auto chunk = chunks_.begin();
        for (std::uint64_t number : numbers) {
            // The first chunk that ends at or after the number, then its entry.
            while (chunk != chunks_.end() && chunk->entries.back().number < number) ++chunk;
            if (chunk == chunks_.end()) break;
            const auto at = std::lower_bound(
                chunk->entries.begin(), chunk->entries.end(), number,
                [](const FolderChunk::Entry& e, std::uint64_t n) { return e.number < n; });
            if (at->number == number) map.emplace(number, name_of(*chunk, *at));
        }
        return map;
    }

private:
    static std::string name_of(const FolderChunk& chunk, const FolderChunk::Entry& e) {
        return chunk.names.substr(e.offset, e.length);
    }

    // Merges the chunks into one, in number order, the last name of each number kept.
    void settle() {
        if (sorted_) return;
        struct Ref {
            std::uint64_t number;
            const FolderChunk* chunk;
            const FolderChunk::Entry* entry;
        };
        std::vector<Ref> refs;
        for (const FolderChunk& chunk : chunks_)
            for (const FolderChunk::Entry& e : chunk.entries) refs.push_back({e.number, &chunk, &e});
        std::stable_sort(refs.begin(), refs.end(),
                         [](const Ref& a, const Ref& b) { return a.number < b.number; });
        std::vector<FolderChunk> merged(1);
        for (std::size_t i = 0; i < refs.size(); ++i) {
            if (i + 1 < refs.size() && refs[i + 1].number == refs[i].number) continue;
            const std::string name = name_of(*refs[i].chunk, *refs[i].entry);
            // Offsets are 32-bit: a new chunk before the names outgrow them.
            if (merged.back().names.size() + name.size() > UINT32_MAX) merged.emplace_back();
            FolderChunk& chunk = merged.back();
            chunk.entries.push_back({refs[i].number, static_cast<std::uint32_t>(chunk.names.size()),
                                     static_cast<std::uint32_t>(name.size())});
            chunk.names.append(name);
        }
        if (merged.back().entries.empty()) merged.pop_back();
        chunks_ = std::move(merged);
        sorted_ = true;
    }

    std::vector<FolderChunk> chunks_;
    bool sorted_ = true;
};

// The walk's state, changed only in walk order.
class MftWalk {
public:
    MftWalk(const ntfs::MftLayout& layout, const ScanFilter& filter,
            const std::atomic<bool>& cancel, const ProgressSink& progress)
        : layout_(layout),
          cancel_(cancel),
          progress_(progress),
          sorted_by_size_(row_order(filter.sort) == RowOrder::SizeDesc),
          size_order_(sorted_by_size_ && trim(filter.parent).empty()) {}

    // Takes every step in order; returns false when a cancel request ended the walk.
    bool run(const ntfs::Volume& volume, std::uint32_t record_size, const ScanFilter& filter) {
        const std::vector<WalkStep> steps = plan_walk(layout_, record_size);
        BatchPipeline pipeline(volume, steps, record_size, filter,
                               worker_count(steps, record_size));
        for (std::size_t i = 0; i < steps.size(); ++i) {
            if (cancel_.load(std::memory_order_acquire)) return false;
            take(pipeline.take(i));
            pipeline.release(i);
        }
        return true;
    }

    void report(std::uint64_t done, std::uint64_t total, const char* phase) const {
        if (progress_) progress_(ScanProgress{done, total, candidates_.size(), phase});
    }

    CandidateList& candidates() { return candidates_; }
    FolderNames& folders() { return folders_; }
    ScanDiag& diag() { return diag_; }

private:
    void take(BatchOutcome& outcome) {
        diag_.parsed += outcome.parsed;
        diag_.in_use += outcome.in_use;
        diag_.is_dir += outcome.is_dir;
        if (!outcome.folders.entries.empty()) folders_.add(std::move(outcome.folders));
        for (const BatchOutcome::Event& event : outcome.events) {
            if (event.progress) {
                report(event.number, layout_.record_count, kPhaseMft);
                continue;
            }
            if (candidates_.size() > CANDIDATE_TRIM_AT) trim_candidates();
            // The list never holds more than this; its storage is only touched as it fills.
            if (candidates_.capacity() == 0) candidates_.reserve(CANDIDATE_TRIM_AT + 1);
            const CandidateDraft& d = event.candidate;
            Candidate& c = candidates_.emplace_back();
            c.data_size = d.data_size;
            c.record_number = d.record_number;
            c.kind = d.kind;
            c.has_data = d.has_data;
            if (d.kind == CandidateKind::Row && !(size_order_ && hopeless(c))) {
                c.packed = parts_.add(std::span(outcome.block).subspan(d.packed_offset, d.packed_length));
                if (size_order_) lead(static_cast<std::uint32_t>(candidates_.size() - 1));
            }
        }
    }

    // Keeps the largest files, in descending size, equal sizes in walk order.
    // Candidates of equal size always lie in the list in walk order (appended
    // so, and kept so by every trim), and record numbers grow along the walk,
    // so ranking by (size, record number) is the stable sort by size. In the
    // size order the kept list is left unsorted: there every later ranking
    // breaks ties by record number, which gives the list order of a sort.
    void trim_candidates() {
        auto before = [](const Candidate& a, const Candidate& b) { return ranks_ahead(a, b); };
        const auto head = candidates_.begin() + CANDIDATE_KEEP;
        std::nth_element(candidates_.begin(), head, candidates_.end(), before);
        if (!sorted_by_size_) std::sort(candidates_.begin(), head, before);
        const std::size_t dropped = candidates_.size() - CANDIDATE_KEEP;
        for (auto at = head; at != candidates_.end(); ++at)
            if (at->packed) parts_.drop(at->packed);
        candidates_.erase(head, candidates_.end());
        diag_.truncated = ntfs::saturating_add(diag_.truncated, dropped);
        if (size_order_) {
            // The list moved: the leaders are the kept rows that hold their
            // parts, and with fewer than DEFAULT_ROW_LIMIT of them no row is
            // hopeless yet.
            leaders_.clear();
            last_leader_.reset();
            for (std::size_t i = 0; i < candidates_.size(); ++i)
                if (candidates_[i].packed) leaders_.push_back(static_cast<std::uint32_t>(i));
            if (leaders_.size() >= DEFAULT_ROW_LIMIT) select_leaders();
        }
        compact_parts();
    }

    void compact_parts() {
        parts_.compact_if_worth_it([this](auto&& move_part) {
            for (Candidate& c : candidates_)
                if (c.packed) move_part(c.packed);
        });
    }

    // In the size order, with no location filter to remove rows later, a row
    // with DEFAULT_ROW_LIMIT held rows ranked ahead of it (larger, or as large
    // and earlier in the walk) can never be listed: those rows stay ahead of
    // it in the rows' stable size order, and a trim, which ranks the same way,
    // keeps them as long as it keeps it. Such a candidate still counts (found,
    // matched, truncated) but needs no name, runs or bytes.
    //
    // The rows that hold their parts are the leaders. Whenever they are twice
    // DEFAULT_ROW_LIMIT, the first DEFAULT_ROW_LIMIT of them are kept and the
    // rest drop their parts; the last one kept is the rank a new row must beat
    // from then on.
    bool hopeless(const Candidate& c) const {
        return last_leader_ && !ranks_ahead(c, *last_leader_);
    }

    // Takes the row at `position`, which holds its part, among the leaders.
    void lead(std::uint32_t position) {
        leaders_.push_back(position);
        if (leaders_.size() >= 2 * DEFAULT_ROW_LIMIT) {
            select_leaders();
            compact_parts();
        }
    }

    void select_leaders() {
        const auto last = leaders_.begin() + (DEFAULT_ROW_LIMIT - 1);
        auto before = [this](std::uint32_t a, std::uint32_t b) {
            return ranks_ahead(candidates_[a], candidates_[b]);
        };
        std::nth_element(leaders_.begin(), last, leaders_.end(), before);
        for (auto at = last + 1; at != leaders_.end(); ++at) {
            parts_.drop(candidates_[*at].packed);
            candidates_[*at].packed = nullptr;
        }
        leaders_.erase(last + 1, leaders_.end());
        const Candidate& c = candidates_[*last];
        last_leader_ = RankOf{c.data_size, c.record_number};
    }

    // Where a candidate stands in the size order: larger first, then earlier.
    struct RankOf {
        std::uint64_t data_size;
        std::uint32_t record_number;
    };
    static bool ranks_ahead(const auto& a, const auto& b) {
        return a.data_size != b.data_size ? a.data_size > b.data_size
                                          : a.record_number < b.record_number;
    }

    const ntfs::MftLayout& layout_;
    const std::atomic<bool>& cancel_;
    const ProgressSink& progress_;
    CandidateList candidates_;
    PartStore parts_;
    const bool sorted_by_size_;  // the size order, with or without a location filter
    const bool size_order_;      // the size order without a location filter
    std::vector<std::uint32_t> leaders_;  // positions of the rows holding their parts
    std::optional<RankOf> last_leader_;   // the rank a new row must beat, once known
    FolderNames folders_;
    ScanDiag diag_;
};

// ---------------------------------------------------------------------------
// Rows

// One row to be: an MFT candidate or a carved row, by its index.
struct RowRef {
    bool carved = false;
    std::uint32_t index = 0;
};

// The most rows a scan returns for the filter's limit.
std::size_t row_cap(std::uint64_t limit) {
    return limit >= 1 && limit < DEFAULT_ROW_LIMIT ? limit : DEFAULT_ROW_LIMIT;
}

// Filter, sort order and row cap over the MFT rows (in list order) followed by
// the carved rows, with the outcome of filter_sort_limit over all of them:
// the rows are ranked from the candidates by the filter's sort order, ties in
// list order (which is what a stable sort keeps), and only the rows within the
// cap are built. matched and listed are set, and the rows cut by the cap are
// added to truncated.
class RowSelection {
public:
    RowSelection(const CandidateList& candidates, std::vector<FoundFile> carved,
                 const ScanFilter& filter, FolderNames& folders, const std::string& path)
        : candidates_(candidates), carved_(std::move(carved)), filter_(filter),
          folder_names_(folders), path_(path) {}

    // Chooses the rows, sets matched, listed and truncated, and returns how
    // many rows there are.
    std::size_t select(ScanDiag& diag) {
        // The location test needs every candidate's parent; otherwise only the
        // listed rows' parents are looked up.
        const bool location_test = filter_is_active(filter_) && !trim(filter_.parent).empty();
        if (location_test) folders_ = folder_names_.whole_map();
        std::uint64_t hopeless = 0;
        refs_ = matching_refs(hopeless, location_test);
        const std::uint64_t matched = refs_.size() + hopeless;
        const std::size_t listed = std::min(refs_.size(), row_cap(filter_.limit));
        rank(refs_, listed);
        if (!location_test) {
            std::vector<std::uint64_t> parents;
            for (const RowRef& ref : refs_) {
                if (ref.carved) continue;
                const PackedHeader h = candidates_[ref.index].header();
                if (h.has_parent) parents.push_back(h.parent_ref & kFolderKeyMask);
            }
            folders_ = folder_names_.map_of(std::move(parents));
        }
        diag.matched = matched;
        diag.listed = listed;
        diag.truncated = ntfs::saturating_add(diag.truncated, matched - listed);
        return listed;
    }

    // Fills `rows` with the rows from `first` on. A row depends on nothing but
    // its candidate and the folder map, so pieces that do not overlap may be
    // built on several threads at once; each row is built once (a carved row
    // is moved out).
    void build(std::size_t first, std::span<FoundFile> rows) {
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const RowRef& ref = refs_[first + i];
            if (ref.carved) rows[i] = std::move(carved_[ref.index]);
            else rows[i] = make_row(candidates_[ref.index], path_, folders_);
        }
    }

private:
    // Every row that the filter keeps, MFT rows first, in list order. Rows that
    // lost their packed part can never be listed (MftWalk::hopeless) and
    // pass the filter (no location test): they are only counted.
    std::vector<RowRef> matching_refs(std::uint64_t& hopeless, bool location_test) const {
        std::vector<RowRef> refs;
        const bool active = filter_is_active(filter_);
        FoundFile probe;  // the members the filter reads, reused for every candidate
        for (std::size_t i = 0; i < candidates_.size(); ++i) {
            const Candidate& c = candidates_[i];
            if (c.kind != CandidateKind::Row) continue;
            if (!c.packed) {
                ++hopeless;
                continue;
            }
            if (active) {
                probe.name = c.name();
                probe.size = c.data_size;
                probe.method = c.has_data ? kMethodData : kMethodEmpty;
                if (location_test) probe.parent = parent_name(folders_, parent_of(c.header()));
                if (!keep_found_file(filter_, probe)) continue;
            }
            refs.push_back({false, static_cast<std::uint32_t>(i)});
        }
        for (std::size_t j = 0; j < carved_.size(); ++j)
            if (!active || keep_found_file(filter_, carved_[j]))
                refs.push_back({true, static_cast<std::uint32_t>(j)});
        return refs;
    }

    // Puts the first `count` refs of the sort order in front, in that order.
    // Every order is made total by the list position, so the outcome is that of
    // a stable sort.
    void rank(std::vector<RowRef>& refs, std::size_t count) const {
        const RowOrder order = row_order(filter_.sort);
        std::vector<RowSortKey> keys;
        keys.reserve(refs.size());
        for (const RowRef& ref : refs)
            keys.push_back(ref.carved ? row_sort_key(order, carved_[ref.index])
                                      : sort_key(order, candidates_[ref.index]));
        std::vector<std::uint32_t> positions(refs.size());
        std::iota(positions.begin(), positions.end(), 0u);
        // Ties go by list position; in the size order the list is not kept
        // sorted (MftWalk::trim_candidates), and its position is the record
        // number of an MFT row, the carved rows coming after them all.
        auto tie = [&](std::uint32_t i) -> std::uint64_t {
            if (order != RowOrder::SizeDesc) return i;
            const RowRef& ref = refs[i];
            return ref.carved ? (std::uint64_t{1} << 32) + ref.index
                              : std::uint64_t{candidates_[ref.index].record_number};
        };
        auto before = [&](std::uint32_t a, std::uint32_t b) {
            if (sorts_before(order, keys[a], keys[b])) return true;
            if (sorts_before(order, keys[b], keys[a])) return false;
            return tie(a) < tie(b);
        };
        const auto head = positions.begin() + static_cast<std::ptrdiff_t>(count);
        if (count < positions.size()) std::partial_sort(positions.begin(), head, positions.end(), before);
        else std::sort(positions.begin(), positions.end(), before);
        std::vector<RowRef> ranked;
        ranked.reserve(count);
        for (std::size_t i = 0; i < count; ++i) ranked.push_back(refs[positions[i]]);
        refs = std::move(ranked);
    }

    // The key the candidate's row would have, made without building the row.
    static RowSortKey sort_key(RowOrder order, const Candidate& c) {
        switch (order) {
            case RowOrder::Name: return {.text = to_lower(c.name())};
            // An MFT row's id is "mft-" and its record number.
            case RowOrder::Record: return {.number = c.record_number};
            case RowOrder::TimeDesc: {
                const PackedHeader h = c.header();
                return {.text = h.has_modified ? format_filetime(h.modified) : std::nullopt};
            }
            case RowOrder::SizeAsc:
            case RowOrder::SizeDesc: break;
        }
        return {.number = c.data_size};
    }

    const CandidateList& candidates_;
    std::vector<FoundFile> carved_;
    const ScanFilter& filter_;
    FolderNames& folder_names_;
    FolderMap folders_;  // what parent_name reads for these rows
    std::vector<RowRef> refs_;  // the rows, in order
    const std::string& path_;
};

// Counts the candidates that give no row, and the rows without data.
void count_candidates(const CandidateList& candidates, ScanDiag& diag) {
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

std::string summary_text(const ScanDiag& d, bool runs_usable) {
    const std::string suffix =
        d.truncated != 0 ? ntfs::fill_slots(kTruncatedSuffix, {std::to_string(d.truncated)})
                         : std::string();
    return ntfs::fill_slots(
        kSummary,
        {std::to_string(d.mft_runs), runs_usable ? kLabelFragmentMap : kLabelLinear,
         std::to_string(d.parsed), std::to_string(d.in_use), std::to_string(d.is_dir),
         std::to_string(d.base_ref), std::to_string(d.no_name), std::to_string(d.system_name),
         std::to_string(d.no_data), std::to_string(d.matched), std::to_string(d.listed), suffix});
}

}  // namespace

std::expected<void, std::string> scan_then_rows(const std::string& path, bool deep,
                                                const std::optional<ScanFilter>& filter_arg,
                                                const std::atomic<bool>& cancel,
                                                const ProgressSink& progress,
                                                const ScanOutcomeSink& take) {
    auto volume = ntfs::open_volume(path);
    if (!volume) return std::unexpected(std::move(volume.error()));

    std::vector<std::byte> sector(512);
    if (auto read = ntfs::read_exact_at(*volume, 0, sector); !read)
        return std::unexpected(ntfs::fill_slots(kBootReadFailed, {ntfs::io_error_text(read.error())}));
    auto boot = ntfs::parse_boot_sector(sector);
    if (!boot) return std::unexpected(std::move(boot.error()));
    auto layout = ntfs::load_mft_layout(*volume, *boot);
    if (!layout) return std::unexpected(ntfs::io_error_text(layout.error()));

    const ScanFilter filter = filter_arg.value_or(ScanFilter{});
    MftWalk walk(*layout, filter, cancel, progress);
    const bool canceled = !walk.run(*volume, boot->mft_record_size, filter);
    walk.report(layout->record_count, layout->record_count, kPhaseClosing);

    ScanDiag diag = std::move(walk.diag());
    count_candidates(walk.candidates(), diag);
    diag.mft_runs = layout->runs.size();
    std::uint64_t scanned_bytes =
        ntfs::saturating_mul(layout->record_count, boot->mft_record_size);
    std::vector<FoundFile> carved;
    if (deep && !canceled) {
        const std::span<const DataRun> skip_runs =
            layout->runs_usable ? std::span<const DataRun>(layout->runs) : std::span<const DataRun>();
        CarveResult carve = carve_volume(*volume, *boot, skip_runs, layout->record0_data_size,
                                         path, cancel, progress);
        scanned_bytes = ntfs::saturating_add(scanned_bytes, carve.bytes_read);
        carved = std::move(carve.rows);
    }

    ScanResult result;
    result.volume = path;
    result.mode = deep ? "deep" : "quick";
    result.boot = *boot;
    RowSelection selection(walk.candidates(), std::move(carved), filter, walk.folders(), path);
    const std::size_t row_count = selection.select(diag);
    result.scanned_records = diag.parsed;
    result.scanned_bytes = scanned_bytes;
    result.canceled = canceled;
    diag.text = summary_text(diag, layout->runs_usable);
    result.diag = std::move(diag);
    take(result, row_count, [&selection](std::size_t first, std::span<FoundFile> rows) {
        selection.build(first, rows);
    });
    return {};
}

std::expected<ScanResult, std::string> scan_task(const std::string& path, bool deep,
                                                 const std::optional<ScanFilter>& filter,
                                                 const std::atomic<bool>& cancel,
                                                 const ProgressSink& progress) {
    ScanResult whole;
    auto scanned = scan_then_rows(
        path, deep, filter, cancel, progress,
        [&whole](ScanResult& result, std::size_t row_count, const RowBuilder& build_rows) {
            // A long list is built in pieces on several threads.
            constexpr std::size_t kRowsPerPiece = 1024;
            result.files.resize(row_count);
            const std::size_t pieces = (row_count + kRowsPerPiece - 1) / kRowsPerPiece;
            auto make = [&](std::size_t k) {
                const std::size_t first = k * kRowsPerPiece;
                build_rows(first, std::span(result.files)
                                      .subspan(first, std::min(kRowsPerPiece, row_count - first)));
            };
            run_tasks_in_order(pieces, pieces > 2 ? task_threads() : 1, make, [](std::size_t) {});
            whole = std::move(result);
        });
    if (!scanned) return std::unexpected(std::move(scanned.error()));
    return whole;
}

bool has_data(const ntfs::MftRecord& record) {
    return (record.resident && !record.resident->empty()) || !record.runs.empty();
}

bool is_system_name(std::string_view name) { return name == "." || name.starts_with('$'); }

}  // namespace kestrilo::scan

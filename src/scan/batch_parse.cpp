// The scan's part of one batch: its records parsed, classified and turned
// into counts, folder names, candidate drafts and progress tests.
#include "scan/internal/batch_parse.h"

namespace kestrilo::scan {
namespace {

// The scan as a taker of parse_records.
class CandidateTaker {
public:
    CandidateTaker(const CompiledFilter& filter, BatchOutcome& out) : filter_(filter), out_(out) {}

    void refused(std::uint64_t n) { progress_test(n); }

    void file_in_use(std::uint64_t n) {
        ++out_.parsed;
        ++out_.in_use;
        progress_test(n);
    }

    void parsed(const ntfs::MftRecord& record, RecordClass cls) {
        const std::uint64_t n = record.record_number;
        ++out_.parsed;
        if (record.is_dir && record.name) {
            // A batch is at most 64 MiB, and so are its names.
            const std::string& name = *record.name;
            out_.folders.entries.push_back({n, static_cast<std::uint32_t>(out_.folders.names.size()),
                                            static_cast<std::uint32_t>(name.size())});
            out_.folders.names.append(name);
        }
        if (cls == RecordClass::InUse) {
            ++out_.in_use;
        } else if (cls == RecordClass::DeletedFolder) {
            ++out_.is_dir;
        } else {
            const RowMethod method = has_data(record) ? RowMethod::Mft : RowMethod::MftEmpty;
            const std::string_view name = record.name ? std::string_view(*record.name) : "";
            // A rejected deleted file is passed over without a progress test.
            if (!filter_.matches(name, record.data_size, method)) return;
            out_.events.push_back({false, n, draft_candidate(record, cls, out_.block)});
        }
        progress_test(n);
    }

private:
    void progress_test(std::uint64_t n) {
        if (n % PROGRESS_EVERY_RECORDS == 0) out_.events.push_back({true, n, {}});
    }

    const CompiledFilter& filter_;
    BatchOutcome& out_;
};

}  // namespace

void BatchOutcome::clear() {
    parsed = in_use = is_dir = 0;
    block.clear();
    folders.entries.clear();
    folders.names.clear();
    events.clear();
}

void parse_batch(std::span<std::byte> bytes, std::uint64_t first, std::uint64_t records,
                 std::uint32_t record_size, const CompiledFilter& filter, BatchOutcome& out) {
    CandidateTaker taker(filter, out);
    parse_records(bytes, first, records, record_size, taker);
}

}  // namespace kestrilo::scan

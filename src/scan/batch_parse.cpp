// One batch's records, parsed and classified: a file record in use is counted
// from its header alone, since nothing else of it is ever needed.
#include "scan/batch_parse.h"

namespace kestrilo::scan {

void BatchOutcome::clear() {
    parsed = in_use = is_dir = 0;
    block.clear();
    folders.entries.clear();
    folders.names.clear();
    events.clear();
}

void parse_batch(std::span<std::byte> bytes, std::uint64_t first, std::uint64_t records,
                 std::uint32_t record_size, const CompiledFilter& filter, BatchOutcome& out) {
    records = std::min<std::uint64_t>(records, bytes.size() / record_size);
    for (std::uint64_t k = 0; k < records; ++k) {
        const std::uint64_t n = first + k;
        const std::span<std::byte> record_bytes = bytes.subspan(k * record_size, record_size);
        auto header = ntfs::parse_record_header(record_bytes, record_size);
        if (header && header->in_use && !header->is_dir) {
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
            const RecordClass cls = classify_record(record);
            if (cls == RecordClass::InUse) {
                ++out.in_use;
            } else if (cls == RecordClass::DeletedFolder) {
                ++out.is_dir;
            } else {
                const RowMethod method = has_data(record) ? RowMethod::Mft : RowMethod::MftEmpty;
                const std::string_view name = record.name ? std::string_view(*record.name) : "";
                // A rejected deleted file is passed over without a progress test.
                if (!filter.matches(name, record.data_size, method)) continue;
                out.events.push_back({false, n, draft_candidate(record, cls, out.block)});
            }
        }
        if (n % PROGRESS_EVERY_RECORDS == 0) out.events.push_back({true, n, {}});
    }
}

}  // namespace kestrilo::scan

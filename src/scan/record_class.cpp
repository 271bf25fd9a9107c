// The chain of tests that picks a volume's deleted files from its parsed
// records: one definition, which the scan's candidates and the --diagnose
// counters both follow.
#include "scan/internal/record_class.h"

namespace kestrilo::scan {

bool has_data(const ntfs::MftRecord& record) {
    return (record.resident && !record.resident->empty()) || !record.runs.empty();
}

bool is_system_name(std::string_view name) { return name == "." || name.starts_with('$'); }

RecordClass classify_record(const ntfs::MftRecord& record) {
    if (record.in_use) return RecordClass::InUse;
    if (record.is_dir) return RecordClass::DeletedFolder;
    if (record.base_ref != 0) return RecordClass::Extension;
    if (!record.name) return RecordClass::NoName;
    if (is_system_name(*record.name)) return RecordClass::SystemName;
    return RecordClass::DeletedFile;
}

}  // namespace kestrilo::scan

// The choice of deleted files among the parsed records (record_class.cpp):
// one definition for the scan and --diagnose.
#pragma once

#include <cstdint>
#include <string_view>

#include "ntfs/ntfs.h"

namespace kestrilo::scan {

// The record lists its data: a resident value of at least one byte, or a run.
bool has_data(const ntfs::MftRecord& record);
// "." or a name beginning with '$': never listed as a deleted file.
bool is_system_name(std::string_view name);

// Where a parsed record leaves the chain of tests that picks the deleted
// files, in the chain's order: each class has passed every test before its
// own. A DeletedFile becomes a row (with data or without); a record in use is
// InUse from its header alone.
enum class RecordClass : std::uint8_t {
    InUse,          // still in use
    DeletedFolder,  // a folder
    Extension,      // an extension record of another record
    NoName,         // no name
    SystemName,     // a system name
    DeletedFile,
};
RecordClass classify_record(const ntfs::MftRecord& record);

}  // namespace kestrilo::scan

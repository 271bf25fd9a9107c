// One FILE record of any bytes, parsed in one step and in the walk's two steps
// (header, then attributes): both must agree, mend the buffer alike, and never
// read outside it. The input's first byte chooses the record size the parser is
// told, which may differ from the buffer's length as it does for odd callers.
#include <algorithm>
#include <vector>

#include <nlohmann/json.hpp>

#include "fuzz/harness.h"
#include "ntfs/ntfs.h"

namespace kestrilo::fuzz {
namespace {

bool same_record(const ntfs::MftRecord& a, const ntfs::MftRecord& b) {
    return a.record_number == b.record_number && a.sequence == b.sequence &&
           a.in_use == b.in_use && a.is_dir == b.is_dir &&
           a.has_attribute_list == b.has_attribute_list && a.base_ref == b.base_ref &&
           a.parent_ref == b.parent_ref && a.si_modified == b.si_modified &&
           a.fn_modified == b.fn_modified && a.name == b.name && a.data_size == b.data_size &&
           a.runs == b.runs && a.resident == b.resident;
}

// Text that a JSON writer accepts: valid UTF-8.
bool valid_utf8(const std::string& text) {
    try {
        (void)nlohmann::json(text).dump();
        return true;
    } catch (const nlohmann::json::exception&) {
        return false;
    }
}

}  // namespace

void file_record(Input input) {
    if (input.empty()) return;
    const std::size_t sizes = std::size(kRecordSizes);
    std::uint32_t record_size = kRecordSizes[std::to_integer<std::size_t>(input[0]) % sizes];
    const Input record = input.subspan(1);
    if (record_size == 0) record_size = static_cast<std::uint32_t>(record.size());

    std::vector<std::byte> whole(record.begin(), record.end());
    std::vector<std::byte> split(record.begin(), record.end());
    constexpr std::uint64_t kNumber = 42;
    auto parsed = ntfs::parse_file_record(whole, kNumber, record_size);
    auto header = ntfs::parse_record_header(split, record_size);
    FUZZ_CHECK(whole == split);
    FUZZ_CHECK(parsed.has_value() == header.has_value());
    if (!parsed || !header) return;

    const ntfs::MftRecord in_steps = ntfs::read_record(split, kNumber, *header);
    FUZZ_CHECK(same_record(*parsed, in_steps));
    FUZZ_CHECK(parsed->record_number == kNumber);
    if (parsed->name) {
        FUZZ_CHECK(!parsed->name->empty());
        FUZZ_CHECK(valid_utf8(*parsed->name));
    }
    if (parsed->parent_ref) FUZZ_CHECK(*parsed->parent_ref <= 0xFFFF'FFFF'FFFFu);
    if (parsed->resident) FUZZ_CHECK(parsed->resident->size() <= record.size());
}

}  // namespace kestrilo::fuzz

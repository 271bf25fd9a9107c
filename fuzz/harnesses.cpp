#include "fuzz/harness.h"

namespace kestrilo::fuzz {
namespace {

constexpr Harness kHarnesses[] = {
    {"boot_sector", boot_sector},
    {"file_record", file_record},
    {"mapping_pairs", mapping_pairs},
    {"scan_records_json", scan_records_json},
    {"whole_image", whole_image},
};

}  // namespace

const std::span<const Harness> HARNESSES = kHarnesses;

}  // namespace kestrilo::fuzz

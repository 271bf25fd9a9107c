/*
 * Lists each fuzz harness under its name, for the seed writer and the replay tests, and scans an
 * image path: it opens the volume with its MFT layout, runs an unfiltered scan and returns the
 * result or the error as text.
 */
#include "fuzz/harness.h"

#include <atomic>

#include "ntfs/ntfs.h"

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

std::expected<scan::ScanResult, std::string> scan_image(const std::string& path, bool deep,
                                                        const scan::ProgressSink& progress) {
    auto opened = ntfs::open_ntfs_volume(path, ntfs::LayoutNeed::WithMftLayout);
    if (!opened) return std::unexpected(ntfs::scan_open_error_text(opened.error()));
    // A flag that stays false, so the scan is never cancelled.
    const std::atomic<bool> never{false};
    auto outcome = scan::run_scan(*opened, deep, scan::ScanFilter{}, never, progress);
    if (!outcome) return std::unexpected(std::move(outcome.error()));
    return std::move(*outcome).into_result();
}

}  // namespace kestrilo::fuzz

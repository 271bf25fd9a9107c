// The scan with its rows built at once, as a ScanResult: what the tests and
// the fuzzing harnesses hold a scan's whole output by.
#pragma once

#include <atomic>
#include <expected>
#include <optional>
#include <string>

#include "ntfs/ntfs.h"
#include "scan/scan.h"

namespace kestrilo::scan {

// run_scan with every row built, and no filter the empty one.
std::expected<ScanResult, std::string> scan_task(const ntfs::OpenedVolume& volume, bool deep,
                                                 const std::optional<ScanFilter>& filter,
                                                 const std::atomic<bool>& cancel,
                                                 const ProgressSink& progress,
                                                 const ScanLimits& limits = {});
// Opens the path first; its start failures are those of scan_open_error_text.
std::expected<ScanResult, std::string> scan_task(const std::string& path, bool deep,
                                                 const std::optional<ScanFilter>& filter,
                                                 const std::atomic<bool>& cancel,
                                                 const ProgressSink& progress,
                                                 const ScanLimits& limits = {});


}  // namespace kestrilo::scan

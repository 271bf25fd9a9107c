// The scan in two steps, for callers that would rather not hold all its rows
// at once: the scan itself, then the rows, built piece by piece on demand.
#pragma once

#include <cstddef>
#include <functional>
#include <span>

#include "scan/scan.h"

namespace kestrilo::scan {

// Fills `rows` with the rows numbered from `first` on. Pieces that do not
// overlap may be built on several threads at once; each row only once.
using RowBuilder = std::function<void(std::size_t first, std::span<FoundFile> rows)>;

// Gets the finished scan's result without its rows, how many rows it has, and
// the builder of the rows, which stays valid until the call returns.
using ScanOutcomeSink =
    std::function<void(ScanResult& result, std::size_t row_count, const RowBuilder& build_rows)>;

// scan_task's scan, handing its outcome to `take` instead of returning it. It
// fails only at its start, before `take` is called.
std::expected<void, std::string> scan_then_rows(const std::string& path, bool deep,
                                                const std::optional<ScanFilter>& filter,
                                                const std::atomic<bool>& cancel,
                                                const ProgressSink& progress,
                                                const ScanOutcomeSink& take);

// Hands out `count` rows from `first` on: rows held elsewhere, or rows built
// into `scratch` (which keeps its storage from one call to the next).
using RowSource = std::function<std::span<const FoundFile>(std::size_t first, std::size_t count,
                                                           std::vector<FoundFile>& scratch)>;

// write_scan_result's text for `result` with its `row_count` rows taken from
// `rows` (result.files is not read). `rows` is called from several threads at
// once for a long list, for pieces that do not overlap.
void write_scan_text(const ScanResult& result, std::size_t row_count, const RowSource& rows,
                     JsonStyle style, const std::function<void(std::string_view)>& sink);

}  // namespace kestrilo::scan

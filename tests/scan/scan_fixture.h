// What the scan's tests share: a scan run that records its progress steps,
// a deleted file record, and the rows' ids.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "scan/filter.h"
#include "scan/internal/scan_task.h"
#include "scan/json.h"
#include "scan/scan.h"
#include "support/image_builder.h"

namespace kestrilo::testing {

using ntfs::DataRun;
using scan::FoundFile;
using scan::ScanProgress;
using scan::ScanResult;

inline constexpr std::uint64_t kJan2024 = 133'485'408'000'000'000;  // 2024-01-01 00:00:00
inline constexpr std::uint64_t kMar2023 = 133'221'024'000'000'000;  // 2023-03-01 00:00:00

struct ScanRun {
    std::expected<ScanResult, std::string> result;
    std::vector<ScanProgress> steps;
};

// Runs the scan with a sink that records every step; `on_step` may set the
// cancel flag from inside the sink, as a cancel arriving from another thread would.
inline ScanRun run_scan(const std::filesystem::path& image, bool deep = false,
                 std::optional<scan::ScanFilter> filter = std::nullopt, bool canceled = false,
                 std::function<bool(const ScanProgress&)> cancel_on = nullptr,
                 const scan::ScanLimits& limits = {}) {
    std::atomic<bool> cancel{canceled};
    ScanRun run{std::unexpected(std::string()), {}};
    scan::ProgressSink sink = [&](ScanProgress step) {
        if (cancel_on && cancel_on(step)) cancel.store(true);
        run.steps.push_back(std::move(step));
    };
    run.result = scan::scan_task(image.string(), deep, filter, cancel, sink, limits);
    return run;
}

inline ScanResult scan_ok(const std::filesystem::path& image, std::optional<scan::ScanFilter> filter = {},
                          const scan::ScanLimits& limits = {}) {
    auto run = run_scan(image, false, std::move(filter), false, nullptr, limits);
    EXPECT_TRUE(run.result.has_value()) << run.result.error();
    return run.result ? std::move(*run.result) : ScanResult{};
}

inline Bytes deleted_file(std::string_view name, std::uint64_t parent, std::string_view content,
                   std::uint32_t record_size = 1024) {
    return RecordBuilder(record_size)
        .in_use(false)
        .standard_information(kJan2024)
        .file_name(parent, name)
        .resident_data(bytes_of(content))
        .build();
}

// A deleted file as the walk holds it, for working out what a trim keeps.
struct HeldFile {
    std::uint64_t record = 0;
    std::uint64_t size = 0;
};

// The files the walk holds at its end, `files` arriving in walk order: a file
// that arrives to `cap` held ones first trims them to the `keep` largest,
// equal sizes in walk order.
inline std::vector<HeldFile> held_after_trims(const std::vector<HeldFile>& files, std::size_t cap,
                                              std::size_t keep) {
    std::vector<HeldFile> held;
    for (const HeldFile& file : files) {
        if (held.size() == cap) {
            std::stable_sort(held.begin(), held.end(),
                             [](const HeldFile& a, const HeldFile& b) { return a.size > b.size; });
            held.resize(keep);
        }
        held.push_back(file);
    }
    return held;
}

inline bool larger(const HeldFile& a, const HeldFile& b) { return a.size > b.size; }
inline bool smaller(const HeldFile& a, const HeldFile& b) { return a.size < b.size; }
inline bool earlier(const HeldFile& a, const HeldFile& b) { return a.record < b.record; }
using HeldOrder = bool (*)(const HeldFile&, const HeldFile&);

// The first `count` held files in a stable sort by `less`: the rows listed.
inline std::vector<HeldFile> first_in_order(std::vector<HeldFile> held, HeldOrder less,
                                            std::size_t count) {
    std::stable_sort(held.begin(), held.end(), less);
    held.resize(std::min(count, held.size()));
    return held;
}

inline std::vector<std::string> ids_of(const std::vector<FoundFile>& rows) {
    std::vector<std::string> ids;
    for (const FoundFile& row : rows) ids.push_back(row.id);
    return ids;
}

inline std::vector<std::string> ids_of(const std::vector<HeldFile>& files) {
    std::vector<std::string> ids;
    for (const HeldFile& file : files) ids.push_back("mft-" + std::to_string(file.record));
    return ids;
}

inline const FoundFile* row_by_id(const ScanResult& result, std::string_view id) {
    for (const FoundFile& row : result.files)
        if (row.id == id) return &row;
    return nullptr;
}

inline ScanProgress step(std::uint64_t done, std::uint64_t total, std::uint64_t found,
                  const char* phase = "MFT") {
    return {done, total, found, phase};
}

// An $MFT of 2,000 records in one run.
inline std::filesystem::path two_thousand_records(const TempDir& dir, ImageBuilder image = ImageBuilder()) {
    image.mft_runs({{4, 500}});
    auto path = dir / "n2000.img";
    image.write(path);
    return path;
}

}  // namespace kestrilo::testing

// The program's command-line modes: reading the argument list, the --diagnose
// counters and the --dump-image run.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "scan/scan.h"

namespace kestrilo::app {

// ---------------------------------------------------------------------------
// Argument list

enum class RunMode { DumpImage, Diagnose, Window };

struct CommandLine {
    RunMode mode = RunMode::Window;
    std::string path{};
    std::string scan_mode;    // --dump-image only; "quick" when none is given
    scan::ScanFilter filter{};  // --dump-image only
};

// Element 0 is the program's own path; every search covers the whole list.
CommandLine parse_command_line(std::span<const std::string> args);

// An unsigned decimal number with an optional leading '+'; 0 for anything else.
std::uint64_t parse_u64_arg(std::string_view text);

// Runs a command-line mode; returns the process's exit status.
int run_command_line(const CommandLine& command, std::ostream& out, std::ostream& err);

// ---------------------------------------------------------------------------
// --diagnose (diagnose.cpp)

inline constexpr std::size_t DIAGNOSE_MAX_SAMPLES = 12;

struct DiagnoseCounters {
    std::uint64_t total_records = 0;
    std::uint64_t parsed = 0;
    std::uint64_t parse_errors = 0;
    std::uint64_t deleted = 0;
    std::uint64_t not_dir = 0;
    std::uint64_t no_base_ref = 0;
    std::uint64_t has_name = 0;
    std::uint64_t name_ok = 0;
    std::uint64_t has_data = 0;
    std::uint64_t final_files = 0;
    std::uint64_t mft_runs = 0;
    std::vector<std::string> samples{};
    bool operator==(const DiagnoseCounters&) const = default;
};

// The counters of a volume opened with its $MFT layout; records are read
// `limits.records_per_batch` at a time.
DiagnoseCounters diagnose_volume(const ntfs::OpenedVolume& volume,
                                 const scan::ScanLimits& limits = {});
// Opens the path, counts and closes it again; a failed open gives its bare text.
std::expected<DiagnoseCounters, std::string> diagnose_path(const std::string& path);
std::string serialize_diagnose(const DiagnoseCounters& counters);

// ---------------------------------------------------------------------------
// --dump-image (dump.cpp)

// Scans deep for exactly "deep"; writes the indented ScanResult and one line
// feed to `out` on success, nothing on failure.
std::expected<void, std::string> dump_image(const std::string& path, const std::string& mode,
                                            const scan::ScanFilter& filter, std::ostream& out);

}  // namespace kestrilo::app

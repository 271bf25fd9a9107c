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
// --diagnose (diagnose.cpp): the counting is the scanner's, the printing here

using scan::DIAGNOSE_MAX_SAMPLES;
using scan::DiagnoseCounters;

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

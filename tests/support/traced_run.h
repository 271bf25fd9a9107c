// A program run under strace -f, and what the trace says about one file:
// every call that opened it, truncated it or wrote to it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/run_program.h"

namespace kestrilo::testing {

// strace from the system's program folders, or nothing.
std::optional<std::string> strace_program();

// Why strace cannot trace a child here (not installed, ptrace forbidden), or
// nothing when it can.
std::optional<std::string> tracing_unavailable();

struct TracedRun {
    ProgramRun run;     // the traced program's status and streams
    std::string trace;  // strace's log: one call a line, descriptors with their paths
};

// Runs the program under strace -f (every thread and child), tracing the calls
// that open, truncate or write files.
TracedRun run_traced(const std::string& program, const std::vector<std::string>& args);

// One call of the trace that touched a file.
struct FileAccess {
    std::string call;   // "openat"
    std::string flags;  // the open flags as strace shows them; empty for other calls
    bool succeeded = false;
    bool writes = false;  // asks for or makes a change: an open with O_WRONLY, O_RDWR,
                          // O_CREAT, O_TRUNC, O_APPEND or O_TMPFILE; creat; truncate; a
                          // write, truncation or allocation through a descriptor
    std::string line;     // the call as the trace shows it
};

// The calls of the trace that named `file`, by any path that resolves to it
// (device and inode compared): relative paths are taken from `folder` or from
// the descriptor folder that strace shows with them.
std::vector<FileAccess> accesses_of(const std::string& trace, const std::filesystem::path& file,
                                    const std::filesystem::path& folder =
                                        std::filesystem::current_path());

}  // namespace kestrilo::testing

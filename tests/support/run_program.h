// Runs the kestrilo executable as a user would, for end-to-end tests.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace kestrilo::testing {

struct ProgramRun {
    int status = -1;  // the exit status; -1 when the program did not exit (a signal ended it)
    int signal = 0;   // the signal that ended it; 0 when it exited
    bool timed_out = false;            // killed for running past its time limit
    std::uint64_t peak_memory_kib = 0;  // the child's own peak resident memory, sampled
    std::chrono::milliseconds took{0};
    std::string out;
    std::string err;
};

// Where the program's standard output goes: a file read back into `out`, the
// device that is always full, or a pipe whose reading end is already closed.
enum class StandardOutput { Captured, Full, ClosedPipe };

// Bounds on one run, so that a hang or a runaway allocation in the program
// ends the run instead of the test machine's patience or memory.
struct RunLimits {
    std::chrono::seconds timeout{0};       // killed after this long; 0: no limit
    std::uint64_t address_space_bytes = 0;  // the child's RLIMIT_AS; 0: no limit
};

// Runs KESTRILO_BINARY-style `program` with the arguments, each passed as it is,
// without a shell.
ProgramRun run_program(const std::string& program, const std::vector<std::string>& args,
                       StandardOutput output = StandardOutput::Captured,
                       const RunLimits& limits = {});

}  // namespace kestrilo::testing

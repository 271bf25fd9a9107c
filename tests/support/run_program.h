// Runs the kestrilo executable as a user would, for end-to-end tests.
#pragma once

#include <string>
#include <vector>

namespace kestrilo::testing {

struct ProgramRun {
    int status = -1;  // the exit status; -1 when the program did not exit (a signal ended it)
    std::string out;
    std::string err;
};

// Where the program's standard output goes: a file read back into `out`, the
// device that is always full, or a pipe whose reading end is already closed.
enum class StandardOutput { Captured, Full, ClosedPipe };

// Runs KESTRILO_BINARY-style `program` with the arguments, each passed as it is,
// without a shell.
ProgramRun run_program(const std::string& program, const std::vector<std::string>& args,
                       StandardOutput output = StandardOutput::Captured);

}  // namespace kestrilo::testing

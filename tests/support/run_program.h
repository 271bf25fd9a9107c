// Runs the kestrilo executable as a user would, for end-to-end tests.
#pragma once

#include <string>
#include <vector>

namespace kestrilo::testing {

struct ProgramRun {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs KESTRILO_BINARY-style `program` with the arguments, each passed as it is.
ProgramRun run_program(const std::string& program, const std::vector<std::string>& args);

}  // namespace kestrilo::testing

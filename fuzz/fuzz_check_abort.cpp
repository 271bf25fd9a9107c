// A broken property ends the program with a message, for the fuzzing build.
#include <cstdio>
#include <cstdlib>

#include "fuzz/harness.h"

namespace kestrilo::fuzz {

void check_failed(const char* condition, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, condition);
    std::abort();
}

}  // namespace kestrilo::fuzz

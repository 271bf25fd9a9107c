// The process's signals, standard streams and arguments on Linux.
#include <csignal>

#include "platform/platform.h"

namespace kestrilo::platform {

void ignore_broken_pipe_signal() { std::signal(SIGPIPE, SIG_IGN); }

void use_binary_standard_streams() {}

std::vector<std::string> command_line_arguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

}  // namespace kestrilo::platform

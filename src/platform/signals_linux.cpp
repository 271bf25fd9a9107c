#include <csignal>

#include "platform/platform.h"

namespace kestrilo::platform {

void ignore_broken_pipe_signal() { std::signal(SIGPIPE, SIG_IGN); }

}  // namespace kestrilo::platform

// The window program, started by kestrilo in its own place when the arguments
// ask for no command-line mode.
#include <string>
#include <vector>

#include "platform/platform.h"
#include "shell/shell.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    kestrilo::platform::ignore_broken_pipe_signal();
    return kestrilo::shell::run_window(kestrilo::shell::parse_window_options(args));
}

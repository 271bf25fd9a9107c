// The program's entry: a command-line mode when the arguments ask for one,
// otherwise the window.
#include <iostream>
#include <string>
#include <vector>

#include "app/app.h"
#include "platform/platform.h"
#include "shell/shell.h"

int main(int argc, char** argv) {
    // Arguments are kept as the bytes the system passed; texts that are not valid
    // UTF-8 travel on unchanged and are never decoded here.
    std::vector<std::string> args(argv, argv + argc);
    // A closed pipe on standard output is a failed write to report, not a
    // silent death of the process.
    kestrilo::platform::ignore_broken_pipe_signal();
    kestrilo::app::CommandLine command = kestrilo::app::parse_command_line(args);
    if (command.mode != kestrilo::app::RunMode::Window)
        return kestrilo::app::run_command_line(command, std::cout, std::cerr);
    return kestrilo::shell::run_window(kestrilo::shell::parse_window_options(args));
}

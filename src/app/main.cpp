// The program's entry: a command-line mode when the arguments ask for one,
// otherwise the window. The window is a program of its own beside this one
// (kestrilo-window), run in this process's place: its libraries (GTK and
// WebKitGTK, some 160 shared objects) would cost every command-line run
// about 45 MiB and a tenth of a second to load. The Windows build has the
// command-line modes only: without one it says so and ends as a failed start.
#include <iostream>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/messages.h"
#include "platform/platform.h"
#if !defined(_WIN32)
#include "platform/system_linux.h"
#endif

int main(int argc, char** argv) {
    // Arguments are kept as the system passed them (Linux: the bytes; Windows:
    // the UTF-16 text as UTF-8); texts that are not valid UTF-8 travel on
    // unchanged and are never decoded here.
    std::vector<std::string> args = kestrilo::platform::command_line_arguments(argc, argv);
    // A closed pipe on standard output is a failed write to report, not a
    // silent death of the process.
    kestrilo::platform::ignore_broken_pipe_signal();
    // The JSON and the messages go out as the bytes they are.
    kestrilo::platform::use_binary_standard_streams();
    kestrilo::app::CommandLine command = kestrilo::app::parse_command_line(args);
    if (command.mode != kestrilo::app::RunMode::Window)
        return kestrilo::app::run_command_line(command, std::cout, std::cerr);

    namespace messages = kestrilo::app::messages;
#if defined(_WIN32)
    std::cerr << messages::kRunFailed << ": " << messages::kNoWindow << "\n";
    return messages::kStartFailureStatus;
#else
    const kestrilo::platform::IoError failed =
        kestrilo::platform::run_program_beside_self(std::string(messages::kWindowProgram), args);
    std::cerr << messages::kRunFailed << ": " << messages::kWindowNotStarted
              << kestrilo::platform::io_error_text(failed) << "\n";
    return messages::kStartFailureStatus;
#endif
}

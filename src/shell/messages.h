// The window's texts: start-up failures on standard error, and the refusals
// that reach the page as a command's error text.
#pragma once

#include <string>
#include <string_view>

namespace kestrilo::shell::messages {

// Start-up failures (standard error, exit status
// app::messages::kStartFailureStatus). A failure of GTK or of the window comes
// after app::messages::kRunFailed, the text the command-line program also
// shows when it cannot run the window program.
inline constexpr std::string_view kStackThreadFailed = "unable to create thread with 8MiB stack";
inline constexpr std::string_view kConfigFailed =
    "the generated application configuration failed during its creation";
inline constexpr std::string_view kNoDisplay = "cannot open display: ";

// Command refusals (the page's promise is rejected with the text).
inline std::string not_allowed(std::string_view command) {
    return std::string(command) + " not allowed on window main";
}
inline constexpr std::string_view kForeignPage =
    "commands are accepted only from the application's own page";
inline constexpr std::string_view kBadMessage = "malformed command message";
inline constexpr std::string_view kPathNotUtf8 = "the chosen path is not valid UTF-8";
inline std::string invalid_options(std::string_view command, std::string_view reason) {
    return "invalid args `options` for command `" + std::string(command) + "`: " +
           std::string(reason);
}

}  // namespace kestrilo::shell::messages

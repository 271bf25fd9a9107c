// The command layer's user-facing texts, in one place.
#pragma once

namespace kestrilo::app::messages {

// Slot: the command's name.
inline constexpr const char* kCommandNotFound = "Command {} not found";
// Slots: the key, the command, the reason.
inline constexpr const char* kInvalidArgs = "invalid args `{}` for command `{}`: {}";
// Slots: the command, the key.
inline constexpr const char* kMissingKey = "command {} missing required key {}";

// Blocking work that ended without its outcome. Slots: the task's number, then
// the failure's message as a quoted literal.
inline constexpr const char* kTaskPanickedWithMessage = "task {} panicked with message {}";
inline constexpr const char* kTaskPanicked = "task {} panicked";
inline constexpr const char* kTaskCancelled = "task {} was cancelled";
// No thread could be started for the task. Slot: the task's number.
inline constexpr const char* kTaskNotStarted = "task {} could not start: no thread available";

// A reply handle dropped before its command answered.
inline constexpr const char* kNoReply = "the command ended without a reply";

// The progress event's name.
inline constexpr const char* kScanProgressEvent = "scan-progress";

// The program's start, on standard error with the exit status 101: the window
// program could not be run in this one's place (then the system's reason
// follows the not-started text), or the window's own start-up failed.
inline constexpr int kStartFailureStatus = 101;
inline constexpr const char* kRunFailed = "error while running kestrilo";
inline constexpr const char* kWindowProgram = "kestrilo-window";
inline constexpr const char* kWindowNotStarted = "cannot start kestrilo-window: ";
// Said by a build without the window (Windows) when no mode is asked for.
inline constexpr const char* kNoWindow =
    "this build has no window; run it with --dump-image or --diagnose";

// A command-line mode whose result could not be written (standard output full
// or closed).
inline constexpr const char* kOutputFailed = "写入标准输出失败";

}  // namespace kestrilo::app::messages

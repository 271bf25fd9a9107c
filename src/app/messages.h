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

// A command-line mode whose result could not be written (standard output full
// or closed).
inline constexpr const char* kOutputFailed = "写入标准输出失败";

}  // namespace kestrilo::app::messages

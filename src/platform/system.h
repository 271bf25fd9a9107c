// The rest of the system the commands reach: the environment, the account,
// the clock, small files of the program's own, the desktop's URL handler and
// the machine's NTFS block devices.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#if defined(_WIN32)
#include "platform/system_windows.h"
#else
#include "platform/system_linux.h"
#endif

namespace kestrilo::platform {

// ---------------------------------------------------------------------------
// The process and its account

// The raw bytes of an environment variable, when it exists.
std::optional<std::string> environment_value(const std::string& name);
// The home folder of the process's user from the password database (Linux);
// nothing on Windows, whose home is the environment's USERPROFILE.
std::optional<std::string> account_home();
// Whole milliseconds since 1970-01-01 00:00:00 UTC by the system clock
// (negative before it).
std::int64_t now_ms();


// ---------------------------------------------------------------------------
// Small files of the program's own

// The whole content of a file.
std::expected<std::string, IoError> read_whole_file(const std::string& path);

// Creates the file or truncates it (mode 0644 before the umask) and writes the
// bytes; no folder is made.
std::expected<void, WriteError> write_whole_file(const std::string& path, std::string_view bytes);

// Writes the bytes to a fresh temporary file in the folder of `path` and renames
// it over `path`, so that a reader sees the old content or the new one, never a
// half-written file. The temporary file is removed when a step fails.
std::expected<void, WriteError> replace_file(const std::string& path, std::string_view bytes);

// ---------------------------------------------------------------------------
// The desktop

// Opens the URL in the desktop's browser without waiting for it. Linux: starts
// `xdg-open URL` without a shell, reaped when it ends; 0 when it started, else
// the spawn's errno. Windows: ShellExecuteW with the verb "open" and SW_SHOW;
// 0 when it started, else ShellExecuteW's result (32 or less), its 0 (out of
// memory) given as 8, the same failure's other code, so that 0 stays success.
int open_url_in_browser(const std::string& url);

// ---------------------------------------------------------------------------
// Volumes that hold NTFS

// One entry of the volume list, in the system's own forms. Linux: `name` is
// the first mount point with one '/' after it, or the device path when the
// device is not mounted; `raw_path` the device path. Windows: `name` is the
// drive's root "X:\" (three characters) and `raw_path` its raw volume
// "\\.\X:".
struct VolumeEntry {
    std::string name;
    std::string raw_path;  // what a scan opens
    std::string label;     // valid UTF-8
    std::string fs;        // "NTFS"
    std::uint64_t total_bytes = 0;
    std::uint64_t free_bytes = 0;  // for the calling user; 0 when unknown
};

// The machine's NTFS volumes, in the system's order (Linux: natural order of
// device name; Windows: drive letters A to Z). Never fails: what cannot be
// read is left out.
std::vector<VolumeEntry> list_volumes(const VolumeSources& sources = {});

// "sda2" before "sda10": runs of digits compare by their value.
bool natural_less(std::string_view a, std::string_view b);

}  // namespace kestrilo::platform

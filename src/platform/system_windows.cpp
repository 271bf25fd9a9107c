// The environment, the clock, the program's small files and the desktop's
// browser on Windows.
#include "platform/win32_handle.h"

#include <shellapi.h>

#include <chrono>
#include <random>

#include "platform/system.h"

namespace kestrilo::platform {
namespace {

// WriteFile takes a DWORD count, so the bytes go out in calls of at most 1 GiB (2^30) each. For
// example, 3 GiB takes three calls, and a short write only drops the bytes written before the loop
// goes on. A call that succeeds but writes zero bytes is returned as an error flagged true,
// because looping on it would never end.
std::expected<void, WriteError> write_all(HANDLE file, std::string_view bytes) {
    while (!bytes.empty()) {
        const auto want = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), DWORD{1} << 30));
        DWORD wrote = 0;
        if (!WriteFile(file, bytes.data(), want, &wrote, nullptr))
            return std::unexpected(WriteError{win32::last_error(), false});
        if (wrote == 0) return std::unexpected(WriteError{IoError{}, true});
        bytes.remove_prefix(wrote);
    }
    return {};
}

// Reads GetLastError, so it must be called straight after the failed call, before anything else
// can change that value.
std::unexpected<WriteError> write_failure() {
    return std::unexpected(WriteError{win32::last_error(), false});
}

}  // namespace

// The buffer starts at 256 units. When the value does not fit, GetEnvironmentVariableW returns the
// size needed including the NUL, so the buffer is grown and the call tried again. For example, a
// 300-unit value first returns 301; after the resize the call returns 300, which is less than 301.
// After four tries the variable counts as absent.
std::optional<std::string> environment_value(const std::string& name) {
    const std::wstring wide_name = win32::widen(name);
    std::wstring value(256, L'\0');
    for (int attempt = 0; attempt < 4; ++attempt) {
        // Clearing the last error lets a zero return tell an empty value (no error) from a missing
        // variable.
        SetLastError(ERROR_SUCCESS);
        const DWORD length =
            GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
        if (length == 0) {
            if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
            return std::string();  // set, and empty
        }
        if (length < value.size()) {
            value.resize(length);
            return win32::narrow(value);
        }
        value.resize(length);
    }
    return std::nullopt;
}

// There is no account home on this platform, so the result is always empty.
std::optional<std::string> account_home() { return std::nullopt; }

// Wall-clock milliseconds since the Unix epoch; the value can jump when the system clock is
// changed.
std::int64_t now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// The file is opened with full sharing, so other processes holding it do not block the read.
std::expected<std::string, IoError> read_whole_file(const std::string& path) {
    win32::UniqueHandle file(CreateFileW(win32::widen(path).c_str(), GENERIC_READ,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return std::unexpected(win32::last_error());
    std::string content;
    char buffer[65536];
    while (true) {
        DWORD got = 0;
        if (!ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr)) {
            // End-of-file and broken-pipe errors end the read normally, returning what was read so
            // far.
            if (GetLastError() == ERROR_HANDLE_EOF || GetLastError() == ERROR_BROKEN_PIPE) return content;
            return std::unexpected(win32::last_error());
        }
        if (got == 0) return content;
        content.append(buffer, got);
    }
}

// CREATE_ALWAYS truncates an existing file, so a failed write leaves it partly written.
std::expected<void, WriteError> write_whole_file(const std::string& path, std::string_view bytes) {
    win32::UniqueHandle file(CreateFileW(win32::widen(path).c_str(), GENERIC_WRITE,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                         nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return write_failure();
    return write_all(file.get(), bytes);
}

// The temporary file sits beside the target, so the final move stays on the same volume.
std::expected<void, WriteError> replace_file(const std::string& path, std::string_view bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::random_device random;
    std::wstring temporary;
    win32::UniqueHandle file;
    // Names end in ".tmp-" plus six random hex digits. CREATE_NEW fails on a name that already
    // exists, which leads to another name, up to eight; any other error stops the loop at once.
    for (int attempt = 0; attempt < 8 && !file.valid(); ++attempt) {
        std::string suffix = ".tmp-";
        for (int i = 0; i < 6; ++i) suffix += kHex[random() & 0xF];
        temporary = win32::widen(path + suffix);
        file = win32::UniqueHandle(CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr,
                                               CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file.valid() && GetLastError() != ERROR_FILE_EXISTS) break;
    }
    if (!file.valid()) return write_failure();
    // Closes the handle before deleting the file, because it was opened with no sharing.
    auto fail = [&](WriteError error) -> std::expected<void, WriteError> {
        file.reset();
        DeleteFileW(temporary.c_str());
        return std::unexpected(error);
    };
    if (auto wrote = write_all(file.get(), bytes); !wrote) return fail(wrote.error());
    // On disk before the rename, so that a crash leaves the old file or the new one.
    if (!FlushFileBuffers(file.get())) return fail(WriteError{win32::last_error(), false});
    // The handle must be closed before the move, since it was opened with no sharing.
    file.reset();
    // MOVEFILE_WRITE_THROUGH makes the call return only after the move itself is on disk.
    if (!MoveFileExW(temporary.c_str(), win32::widen(path).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return fail(WriteError{win32::last_error(), false});
    return {};
}

// Returns 0 on success, or else ShellExecuteW's error code; success is any result above 32.
int open_url_in_browser(const std::string& url) {
    const std::wstring wide = win32::widen(url);
    const auto result = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOW));
    if (result > 32) return 0;
    // 0 is the system out of memory or resources, which SE_ERR_OOM also says.
    return result == 0 ? SE_ERR_OOM : static_cast<int>(result);
}

}  // namespace kestrilo::platform

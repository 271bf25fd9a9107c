// Read-only files and raw volumes on Windows. Each read names its offset in
// its OVERLAPPED and the handle is opened for overlapped I/O: reads on a
// synchronous handle would be queued one behind the other on the handle's
// file object, so the walk's parallel reads would not overlap. Each read
// waits for itself on an event of its own.
#include "platform/win32_handle.h"

#include <winioctl.h>

#include <algorithm>

namespace kestrilo::platform {
namespace {

ReadFault& read_fault() {
    static ReadFault hook;
    return hook;
}

// An event for one read to wait on. A thread's own event, kept from read to
// read, would need a destructor at the thread's end, which the threads of
// mingw-w64's runtime do not run reliably at the process's end.
win32::UniqueHandle read_event() {
    return win32::UniqueHandle(CreateEventW(nullptr, TRUE, FALSE, nullptr));
}

// ReadFile takes a 32-bit length; a larger buffer is read in pieces.
constexpr DWORD kMaxReadBytes = DWORD{1} << 30;

}  // namespace

void set_read_fault(ReadFault hook) { read_fault() = std::move(hook); }

std::string io_error_text(const IoError& error) {
    if (error.end_of_data) return "failed to fill whole buffer";
    const auto code = static_cast<DWORD>(error.os_code);
    wchar_t* message = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
    std::string text;
    if (length > 0 && message != nullptr) {
        std::wstring_view view(message, length);
        // The system's messages end with a line break.
        while (!view.empty() && (view.back() == L'\r' || view.back() == L'\n')) view.remove_suffix(1);
        text = win32::narrow(view, LoneSurrogates::Replace);
    } else {
        text = "Unknown error";
    }
    if (message != nullptr) LocalFree(message);
    return text + " (os error " + std::to_string(error.os_code) + ")";
}

ReadOnlyFile::ReadOnlyFile(ReadOnlyFile&& other) noexcept
    : handle_(std::exchange(other.handle_, OsHandle{})), path_(std::move(other.path_)) {}

ReadOnlyFile& ReadOnlyFile::operator=(ReadOnlyFile&& other) noexcept {
    if (this != &other) {
        if (handle_.valid()) CloseHandle(win32::native(handle_));
        handle_ = std::exchange(other.handle_, OsHandle{});
        path_ = std::move(other.path_);
    }
    return *this;
}

ReadOnlyFile::~ReadOnlyFile() {
    if (handle_.valid()) CloseHandle(win32::native(handle_));
}

std::expected<ReadOnlyFile, IoError> ReadOnlyFile::open(const std::string& path) {
    // A path with a NUL inside would name a different file once cut at it.
    if (path.find('\0') != std::string::npos)
        return std::unexpected(IoError{ERROR_INVALID_NAME, false});
    const std::wstring wide = win32::widen(path);
    HANDLE handle = CreateFileW(wide.c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return std::unexpected(win32::last_error());
    return ReadOnlyFile(win32::wrap(handle), path);
}

std::expected<void, IoError> ReadOnlyFile::read_exact_at(std::uint64_t offset,
                                                         std::span<std::byte> buffer) const {
    if (const ReadFault& fault = read_fault(); fault) {
        if (auto error = fault(offset, buffer.size())) return std::unexpected(*error);
    }
    const win32::UniqueHandle event = read_event();
    if (!event.valid()) return std::unexpected(win32::last_error());
    std::size_t filled = 0;
    while (filled < buffer.size()) {
        // Offsets past what a file offset can hold cannot name a byte of any file.
        const std::uint64_t at = offset + filled;
        if (at < offset || at > static_cast<std::uint64_t>(INT64_MAX))
            return std::unexpected(IoError{ERROR_INVALID_PARAMETER, false});
        const auto want =
            static_cast<DWORD>(std::min<std::size_t>(buffer.size() - filled, kMaxReadBytes));
        OVERLAPPED place{};
        place.Offset = static_cast<DWORD>(at);
        place.OffsetHigh = static_cast<DWORD>(at >> 32);
        place.hEvent = event.get();
        DWORD got = 0;
        const HANDLE handle = win32::native(handle_);
        if (!ReadFile(handle, buffer.data() + filled, want, nullptr, &place)) {
            const DWORD error = GetLastError();
            if (error == ERROR_HANDLE_EOF) return std::unexpected(IoError{0, true});
            if (error != ERROR_IO_PENDING) return std::unexpected(IoError{static_cast<int>(error), false});
        }
        if (!GetOverlappedResult(handle, &place, &got, TRUE)) {
            const DWORD error = GetLastError();
            if (error == ERROR_HANDLE_EOF) return std::unexpected(IoError{0, true});
            return std::unexpected(IoError{static_cast<int>(error), false});
        }
        if (got == 0) return std::unexpected(IoError{0, true});
        filled += got;
    }
    return {};
}

std::uint64_t ReadOnlyFile::length() const {
    const HANDLE handle = win32::native(handle_);
    LARGE_INTEGER size{};
    if (GetFileSizeEx(handle, &size) && size.QuadPart > 0)
        return static_cast<std::uint64_t>(size.QuadPart);
    // A volume or disk has no file size; its device tells its length.
    GET_LENGTH_INFORMATION device{};
    DWORD returned = 0;
    const win32::UniqueHandle event = read_event();
    if (!event.valid()) return 0;
    OVERLAPPED place{};
    place.hEvent = event.get();
    if (!DeviceIoControl(handle, IOCTL_DISK_GET_LENGTH_INFO, nullptr, 0, &device, sizeof device,
                         nullptr, &place)) {
        if (GetLastError() != ERROR_IO_PENDING) return 0;
    }
    if (!GetOverlappedResult(handle, &place, &returned, TRUE)) return 0;
    if (returned < sizeof device || device.Length.QuadPart < 0) return 0;
    return static_cast<std::uint64_t>(device.Length.QuadPart);
}

}  // namespace kestrilo::platform

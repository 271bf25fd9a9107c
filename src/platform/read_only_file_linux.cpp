/*
 * Implements read-only access on Linux to regular files and block devices: opening a path,
 * positioned reads that must fill a whole buffer, and the length. A process-wide hook installed by
 * set_read_fault is checked before each read and can make that read fail with an error it chooses.
 * Each ReadOnlyFile owns its descriptor. A move leaves the source with an empty handle, and the
 * destructor or a move assignment closes what it holds. Reads use pread at explicit offsets, so
 * they neither depend on nor move the descriptor's file position.
 */
#include "platform/platform.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace kestrilo::platform {
namespace {

// Function-local static, built on first use; it stays empty until set_read_fault installs a hook.
ReadFault& read_fault() {
    static ReadFault hook;
    return hook;
}

}  // namespace

void set_read_fault(ReadFault hook) { read_fault() = std::move(hook); }

std::string io_error_text(const IoError& error) {
    // End-of-data errors carry os_code 0, so they get a fixed text instead of strerror's.
    if (error.end_of_data) return "failed to fill whole buffer";
    return std::string(std::strerror(error.os_code)) + " (os error " +
           std::to_string(error.os_code) + ")";
}

namespace {

int descriptor(OsHandle handle) { return static_cast<int>(handle.value()); }

}  // namespace

ReadOnlyFile::ReadOnlyFile(ReadOnlyFile&& other) noexcept
    : handle_(std::exchange(other.handle_, OsHandle{})), path_(std::move(other.path_)) {}

ReadOnlyFile& ReadOnlyFile::operator=(ReadOnlyFile&& other) noexcept {
    if (this != &other) {
        // The descriptor held so far is closed before the other's is taken; otherwise it would
        // leak.
        if (handle_.valid()) ::close(descriptor(handle_));
        handle_ = std::exchange(other.handle_, OsHandle{});
        path_ = std::move(other.path_);
    }
    return *this;
}

ReadOnlyFile::~ReadOnlyFile() {
    if (handle_.valid()) ::close(descriptor(handle_));
}

bool path_is_absolute(std::string_view path) { return path.starts_with('/'); }

std::expected<ReadOnlyFile, IoError> ReadOnlyFile::open(const std::string& path) {
    // A path with a NUL inside would name a different file once cut at it.
    if (path.find('\0') != std::string::npos) return std::unexpected(IoError{EINVAL, false});
    int fd = -1;
    // Retries when a signal interrupts the open before it completes.
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return std::unexpected(IoError{errno, false});
    return ReadOnlyFile(OsHandle(fd), path);
}

std::expected<void, IoError> ReadOnlyFile::read_exact_at(std::uint64_t offset,
                                                         std::span<std::byte> buffer) const {
    // A set hook sees the offset and length first; when it returns an error, the read fails with
    // it and the file is never touched.
    if (const ReadFault& fault = read_fault(); fault) {
        if (auto error = fault(offset, buffer.size())) return std::unexpected(*error);
    }
    std::size_t filled = 0;
    while (filled < buffer.size()) {
        // Offsets past what off_t can hold cannot name a byte of any file.
        std::uint64_t at = offset + filled;
        // at < offset catches wraparound: an offset of 2^64-10 with 20 bytes filled wraps to 10.
        // Anything above INT64_MAX would turn negative as off_t.
        if (at < offset || at > static_cast<std::uint64_t>(INT64_MAX))
            return std::unexpected(IoError{EINVAL, false});
        ssize_t got = ::pread(descriptor(handle_), buffer.data() + filled, buffer.size() - filled,
                              static_cast<off_t>(at));
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(IoError{errno, false});
        }
        // Zero bytes means the file ended before the buffer filled; it is reported as end of data,
        // not as an OS error.
        if (got == 0) return std::unexpected(IoError{0, true});
        filled += static_cast<std::size_t>(got);
    }
    return {};
}

std::uint64_t ReadOnlyFile::length() const {
    struct stat info {};
    // 0 when fstat fails or the file is neither regular nor a block device, such as a pipe.
    if (::fstat(descriptor(handle_), &info) != 0) return 0;
    if (S_ISREG(info.st_mode)) return static_cast<std::uint64_t>(info.st_size);
    if (S_ISBLK(info.st_mode)) {
        std::uint64_t bytes = 0;
        // A block device's st_size is 0, so its byte size comes from the kernel's ioctl instead.
        if (::ioctl(descriptor(handle_), BLKGETSIZE64, &bytes) == 0) return bytes;
    }
    return 0;
}

}  // namespace kestrilo::platform

// The only code of the program that calls the operating system.
// Everything above this layer is portable C++.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace kestrilo::platform {

// An I/O failure: the operating system's error number, or the end of the data
// reached before a read was filled.
struct IoError {
    int os_code = 0;
    bool end_of_data = false;
};

// "No such file or directory (os error 2)", or "failed to fill whole buffer".
std::string io_error_text(const IoError& error);

// ---------------------------------------------------------------------------
// Read-only files and devices.

// An open file descriptor, read access only, closed when the object goes.
// Reads are positioned (pread) and share no file position, so one object may be
// read from several threads at once.
class ReadOnlyFile {
public:
    ReadOnlyFile() = default;
    ReadOnlyFile(ReadOnlyFile&& other) noexcept;
    ReadOnlyFile& operator=(ReadOnlyFile&& other) noexcept;
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
    ~ReadOnlyFile();

    // Opens an existing file or block device with O_RDONLY | O_CLOEXEC; never creates.
    static std::expected<ReadOnlyFile, IoError> open(const std::string& path);

    // Fills the whole buffer from the absolute offset; a read of 0 bytes before the
    // buffer is full is the end-of-data error. EINTR is retried.
    std::expected<void, IoError> read_exact_at(std::uint64_t offset,
                                               std::span<std::byte> buffer) const;

    // The size of a regular file, or of a block device by its ioctl; 0 when unknown.
    std::uint64_t length() const;

    int descriptor() const { return fd_; }

private:
    explicit ReadOnlyFile(int fd) : fd_(fd) {}
    int fd_ = -1;
};

}  // namespace kestrilo::platform

// The only code of the program that calls the operating system.
// Everything above this layer is portable C++.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#if defined(_WIN32)
#include "platform/native_windows.h"
#else
#include "platform/native_linux.h"
#endif

namespace kestrilo::platform {

// An I/O failure: the operating system's error code, or the end of the data
// reached before a read was filled. `os_code` is errno on Linux and
// GetLastError()'s value on Windows; the platform's own checks that fail
// before any call (a NUL inside a path, a name that is not a plain name) give
// the system's code for an invalid argument (EINVAL, ERROR_INVALID_PARAMETER
// or ERROR_INVALID_NAME).
struct IoError {
    int os_code = 0;
    bool end_of_data = false;
};

// "No such file or directory (os error 2)", or "failed to fill whole buffer".
std::string io_error_text(const IoError& error);

// ---------------------------------------------------------------------------
// Handles.

// An open handle of the operating system as a plain value: a file descriptor
// on Linux, a HANDLE on Windows. -1 is no handle on both (a descriptor is
// never negative, and -1 is INVALID_HANDLE_VALUE). It owns nothing: the object
// that made it closes it.
class OsHandle {
public:
    constexpr OsHandle() = default;
    constexpr explicit OsHandle(std::intptr_t value) : value_(value) {}
    constexpr std::intptr_t value() const { return value_; }
    constexpr bool valid() const { return value_ != -1; }
    bool operator==(const OsHandle&) const = default;

private:
    std::intptr_t value_ = -1;
};

// ---------------------------------------------------------------------------
// Paths as the system writes them.

// Linux: a path that starts with '/'. Windows: an ASCII letter, ':' and a
// separator ('\' or '/') at the start, or two separators at the start (a UNC
// share, a device path or a verbatim path).
bool path_is_absolute(std::string_view path);

// ---------------------------------------------------------------------------
// Read-only files and devices.

// An open file or device, read access only, closed when the object goes.
// Reads are positioned (pread; on Windows a read with the offset in its
// OVERLAPPED) and share no file position, so one object may be read from
// several threads at once.
class ReadOnlyFile {
public:
    ReadOnlyFile() = default;
    ReadOnlyFile(ReadOnlyFile&& other) noexcept;
    ReadOnlyFile& operator=(ReadOnlyFile&& other) noexcept;
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
    ~ReadOnlyFile();

    // Opens an existing file or device for reading; never creates. Linux:
    // O_RDONLY | O_CLOEXEC. Windows: CreateFileW with GENERIC_READ, sharing
    // read, write and delete, OPEN_EXISTING; a raw volume is "\\.\X:".
    static std::expected<ReadOnlyFile, IoError> open(const std::string& path);

    // Fills the whole buffer from the absolute offset; a read of 0 bytes before the
    // buffer is full is the end-of-data error. EINTR is retried.
    std::expected<void, IoError> read_exact_at(std::uint64_t offset,
                                               std::span<std::byte> buffer) const;

    // The size of a regular file, or of a block device or volume by its ioctl
    // (BLKGETSIZE64; IOCTL_DISK_GET_LENGTH_INFO); 0 when unknown.
    std::uint64_t length() const;

    OsHandle handle() const { return handle_; }
    // The path it was opened by: Windows cannot name the volume of a device
    // handle, only of the path that opened it.
    const std::string& path() const { return path_; }

private:
    ReadOnlyFile(OsHandle handle, std::string path) : handle_(handle), path_(std::move(path)) {}
    OsHandle handle_;
    std::string path_;
};

// ---------------------------------------------------------------------------
// The process's standard streams.

// Ignores SIGPIPE for the whole process, so that writing to a pipe whose reader
// has gone fails with EPIPE, which the writer reports, instead of ending the
// process silently. Windows has no such signal: a write to a closed pipe
// fails there anyway.
void ignore_broken_pipe_signal();

// Puts standard output and standard error into binary mode, so that the bytes
// written are the bytes that arrive (Windows' C runtime would otherwise turn
// each "\n" into "\r\n"); Linux has no other mode.
void use_binary_standard_streams();

// The program's arguments as UTF-8 texts. Linux: the bytes the system passed,
// unchanged, whether or not they are UTF-8. Windows: the UTF-16 command line
// (GetCommandLineW, split by CommandLineToArgvW) turned into UTF-8, a lone
// surrogate kept in the generalized form that wide_to_utf8 describes.
std::vector<std::string> command_line_arguments(int argc, char** argv);

// ---------------------------------------------------------------------------
// Fault injection for tests.

// When set, every ReadOnlyFile::read_exact_at asks the hook first, with the
// read's offset and length, and fails with the error it returns. Tests set it
// to make chosen sectors unreadable; the program never does. Set it only
// while no read is running.
using ReadFault = std::function<std::optional<IoError>(std::uint64_t offset, std::size_t length)>;
void set_read_fault(ReadFault hook);

// ---------------------------------------------------------------------------
// Files and folders for recovered output.
//
// Recovery writes only into a folder the user picked, which must not lie on
// anything the source backs: new files there could overwrite the very
// clusters that hold the deleted data, or the image being read.

// Where a folder lies and what a recovery reads, as the system tells them
// apart: comparable values whose content only the platform's files read.
// Linux: the device numbers and inode of fstat. Windows: the volume GUID path
// of the volume that holds it (GetVolumePathNameW and
// GetVolumeNameForVolumeMountPointW) and the file index
// (GetFileInformationByHandle). See native_linux.h and native_windows.h.
//   FolderIdentity   the file system (volume) a folder is on
//   SourceIdentity   a raw device, or a file and the volume it is on
//   SystemRoots      where the system's own views are read; tests point them
//                    at fake trees (Windows has none to point)

std::optional<SourceIdentity> identify_source(const ReadOnlyFile& file);

// The file system that holds `path`, or that would hold it once created: that
// of its nearest existing ancestor, symbolic links resolved.
std::optional<FolderIdentity> folder_identity(const std::string& path);

// True when writing into the folder could change the source: the folder is on
// the source's own file system or device, or on one that the source backs.
// Linux: the rules of device_backed_by_source. Windows: the folder's volume
// is the source's volume, or (for a raw volume or disk source) lies on one of
// the source's disks.
bool folder_backed_by_source(const FolderIdentity& folder, const SourceIdentity& source,
                             const SystemRoots& roots = {});

// A failed write: the operating system's error, or a write that took no bytes.
struct WriteError {
    IoError io;
    bool wrote_nothing = false;
};

// "No space left on device (os error 28)", or "failed to write whole buffer".
std::string write_error_text(const WriteError& error);

// The start of the name that an output file has while it is written: hidden,
// and without the '_' that every output name of a recovery holds ("{id}_…"),
// so no result ever takes such a name and a file that a dead process left
// behind is never taken for one.
inline constexpr std::string_view PARTIAL_FILE_PREFIX = ".kestrilo-partial-";

// A file being written for recovered bytes, write access only. It is made under
// a temporary name in its folder (PARTIAL_FILE_PREFIX and random letters) and
// takes its final name only in OutputFolder::commit, once its bytes are on the
// disk; an object that goes before that closes and removes the file, so a
// recovery cut short never leaves a file under a final name that looks whole.
class OutputFile {
public:
    OutputFile() = default;
    OutputFile(OutputFile&& other) noexcept;
    OutputFile& operator=(OutputFile&& other) noexcept;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();

    // Writes all bytes at the current position; EINTR is retried.
    std::expected<void, WriteError> write_all(std::span<const std::byte> bytes);

    // Moves on by `count` bytes without writing them: they read as zeros and,
    // where the file system can, take no space (a hole).
    std::expected<void, WriteError> skip(std::uint64_t count);

    // The name the file takes when it is committed.
    const std::string& final_name() const { return final_name_; }
    // The name it has until then.
    const std::string& temporary_name() const { return temporary_name_; }

private:
    friend class OutputFolder;
    void discard();

    OsHandle handle_;
    OsHandle folder_handle_;  // Linux: a descriptor of its own on the folder
    std::string folder_path_; // Windows: the folder's full path, names are made by path
    std::string temporary_name_;
    std::string final_name_;
    std::uint64_t position_ = 0;
    bool ends_in_hole_ = false;
};

// Asked for each folder that recovery would write into (a folder about to be
// created in it, or the final folder): true when writing there is allowed.
using FolderGuard = std::function<bool(const FolderIdentity& folder)>;

// A failed opening of the output folder: an I/O error, or a folder the guard
// refused.
struct FolderError {
    IoError io{};
    bool refused = false;
};

// An existing folder held open, so that every file made through it lands
// directly inside it whatever happens to the path's components meanwhile.
class OutputFolder {
public:
    OutputFolder() = default;
    OutputFolder(OutputFolder&& other) noexcept;
    OutputFolder& operator=(OutputFolder&& other) noexcept;
    OutputFolder(const OutputFolder&) = delete;
    OutputFolder& operator=(const OutputFolder&) = delete;
    ~OutputFolder();

    // Opens the folder at `path`, creating missing folders like mkdir -p, one
    // component at a time through the folders already open, so that ".." and
    // symbolic links are followed as the kernel follows them. The guard is
    // asked with the device of each open folder before a folder is made in it,
    // and of the final folder once it is open; a refusal ends the call before
    // anything is made there. A failure inside a refused folder is a refusal
    // too. An existing non-folder at the end is EEXIST, on the way ENOTDIR.
    static std::expected<OutputFolder, FolderError> make(const std::string& path,
                                                         const FolderGuard& may_write);

    // The bytes that an unprivileged writer may still put into the folder's
    // file system (f_bavail × f_frsize); nothing when unknown.
    std::optional<std::uint64_t> free_bytes() const;

    // A fresh empty file that will take the name `name` in this folder when it
    // is committed, mode 0644 before the umask; until then it stands under a
    // temporary name, made with O_EXCL | O_NOFOLLOW, and whatever stands at
    // `name` stays as it is. A name that is empty, "." or "..", or holds '/' or
    // NUL is EINVAL.
    std::expected<OutputFile, IoError> create_file(const std::string& name) const;

    // Finishes the files and gives each its final name: a file that ends in
    // skipped bytes gets its full length, the bytes of all of them are put on
    // the disk with one flush of the folder's file system (so that a power
    // loss never leaves a final name over bytes that were not written), then
    // each is closed and renamed over its final name. Whatever stands at that
    // name (a file, a symbolic or hard link, a device node) is replaced, never
    // opened or followed. One outcome per file, in order; a file whose step
    // fails is removed. The files are spent either way.
    std::vector<std::expected<void, WriteError>> commit(std::span<OutputFile> files) const;

    std::expected<void, IoError> remove_file(const std::string& name) const;

private:
    OutputFolder(OsHandle handle, std::string path) : handle_(handle), path_(std::move(path)) {}
    OsHandle handle_;
    std::string path_;  // Windows: the full path the folder was opened by
};

// ---------------------------------------------------------------------------
// Working memory.

// Memory for large working buffers, mapped on its own in whole 2 MiB pieces
// on 2 MiB boundaries and advised to be backed by huge pages where the kernel
// allows: a scan touches fresh memory all the time, and a first touch of a
// huge page costs a fraction of the 512 ordinary pages it replaces. Null when
// the mapping fails. The memory starts zeroed.
void* map_working_memory(std::size_t bytes);
void unmap_working_memory(void* at, std::size_t bytes);
// Advises that the whole 2 MiB pieces inside a block allocated the usual way
// be backed by huge pages where the kernel allows, for a large list that is
// reserved once and then filled: the same gain without a list type of its
// own. Only advice; nothing where the system has no such advice.
void advise_huge_pages(void* at, std::size_t bytes);

// Allocates large blocks (a megabyte or more) as working memory and smaller
// ones as usual, so that large buffers and lists can hold it.
template <class T>
struct WorkingMemoryAllocator {
    using value_type = T;
    static constexpr std::size_t kLargeBytes = std::size_t{1} << 20;

    WorkingMemoryAllocator() = default;
    template <class U>
    WorkingMemoryAllocator(const WorkingMemoryAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) {
        if (n > SIZE_MAX / sizeof(T)) throw std::bad_array_new_length();
        if (n * sizeof(T) < kLargeBytes) return std::allocator<T>().allocate(n);
        void* at = map_working_memory(n * sizeof(T));
        if (at == nullptr) throw std::bad_alloc();
        return static_cast<T*>(at);
    }

    void deallocate(T* at, std::size_t n) noexcept {
        if (n * sizeof(T) < kLargeBytes) {
            std::allocator<T>().deallocate(at, n);
        } else {
            unmap_working_memory(at, n * sizeof(T));
        }
    }

    template <class U>
    bool operator==(const WorkingMemoryAllocator<U>&) const noexcept {
        return true;
    }
};

// A byte buffer from working memory (by the allocator's rule above) for data
// that is always written before it is read: a batch of records read from the
// volume, a chunk that parts are copied into. Its bytes are not set when it
// is made. A vector over the allocator would zero-fill it element by element
// and pass over every element again when it ends, loops that only an
// optimiser without instrumentation turns into one memset or nothing.
// Move-only.
class WorkingBytes {
public:
    WorkingBytes() = default;
    explicit WorkingBytes(std::size_t size)
        : data_(size == 0 ? nullptr : WorkingMemoryAllocator<std::byte>().allocate(size)),
          size_(size) {}
    WorkingBytes(WorkingBytes&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
    WorkingBytes& operator=(WorkingBytes&& other) noexcept {
        if (this != &other) {
            release();
            data_ = std::exchange(other.data_, nullptr);
            size_ = std::exchange(other.size_, 0);
        }
        return *this;
    }
    WorkingBytes(const WorkingBytes&) = delete;
    WorkingBytes& operator=(const WorkingBytes&) = delete;
    ~WorkingBytes() { release(); }

    std::byte* data() { return data_; }
    const std::byte* data() const { return data_; }
    std::size_t size() const { return size_; }

private:
    void release() {
        if (data_ != nullptr) WorkingMemoryAllocator<std::byte>().deallocate(data_, size_);
        data_ = nullptr;
        size_ = 0;
    }

    std::byte* data_ = nullptr;
    std::size_t size_ = 0;
};

// ---------------------------------------------------------------------------
// Threads and the process.

// Runs `work` on a new thread whose stack is `stack_bytes` long and waits for
// it to end. False when the thread could not be created (then `work` did not
// run). The standard library's threads cannot be given a stack size.
bool run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& work);

// Flushes standard output and standard error and ends the process at once with
// `status`: no destructors, no atexit handlers, no waiting for other threads.
[[noreturn]] void exit_now(int status);

}  // namespace kestrilo::platform

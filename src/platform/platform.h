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

// ---------------------------------------------------------------------------
// The process's standard streams.

// Ignores SIGPIPE for the whole process, so that writing to a pipe whose reader
// has gone fails with EPIPE, which the writer reports, instead of ending the
// process silently.
void ignore_broken_pipe_signal();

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

// A device number as major:minor.
struct DeviceId {
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    bool operator==(const DeviceId&) const = default;
};

// What a recovery reads, as the open handle tells (fstat): a block device by
// its own number; any other file by the device of its file system and its
// inode there.
struct SourceIdentity {
    DeviceId device;
    bool block_device = false;
    std::uint64_t inode = 0;  // meaningful when not a block device
};

std::optional<SourceIdentity> identify_source(const ReadOnlyFile& file);

// The device of the file system that holds `path`, or that would hold it once
// created: that of its nearest existing ancestor, symbolic links resolved.
std::optional<DeviceId> folder_device(const std::string& path);

// Where the kernel's views of devices and mounts are read; tests point these
// at fake trees.
inline constexpr const char* SYSFS_ROOT = "/sys";

struct SystemRoots {
    std::string sysfs = SYSFS_ROOT;
    std::string mountinfo = "/proc/self/mountinfo";
    std::string proc = "/proc";  // the processes, for the servers of FUSE mounts
};

// The whole disks a block device lives on, as sysfs under `sysfs_root` tells:
// /dev/block/MAJ:MIN resolves to the device's folder; a device stacked on
// others (device mapper, RAID) lists them under "slaves" and lives on their
// disks; a partition's folder holds a "partition" file and its parent's "dev"
// names the disk; any other device is its own disk. Sorted by number; empty
// when sysfs does not know the device.
std::vector<DeviceId> disks_of(DeviceId device, const std::string& sysfs_root = SystemRoots{}.sysfs);


// True when writing into the file system on `device` could change the source:
// it is the source's own file system or device; for a block-device source, it
// lies on the same disk or is stacked on it; or it is built on the source
// through a loop device (sysfs loop/backing_file names the source image, or a
// file or device that is itself on the source) or a mount (FUSE and the like)
// whose source is the image or such a device. A FUSE mount also counts when
// a process that serves FUSE holds the source open: the mount table keeps the
// image's path as it was at mount time, so an image renamed after mounting is
// known only by its server.
bool device_backed_by_source(DeviceId device, const SourceIdentity& source,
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

    int fd_ = -1;
    int folder_fd_ = -1;  // a descriptor of its own on the folder
    std::string temporary_name_;
    std::string final_name_;
    std::uint64_t position_ = 0;
    bool ends_in_hole_ = false;
};

// Asked for each folder that recovery would write into (a folder about to be
// created in it, or the final folder): true when writing there is allowed.
using FolderGuard = std::function<bool(DeviceId folder_device)>;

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
    explicit OutputFolder(int fd) : fd_(fd) {}
    int fd_ = -1;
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

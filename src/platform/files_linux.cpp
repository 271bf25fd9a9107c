// Files and folders for recovered output, and the device questions that keep a
// recovery off anything its source backs.
//
// Which file systems a source backs is asked of the kernel's own views: sysfs
// for disks, partitions, stacked devices and loop devices, mountinfo for the
// sources of mounts (FUSE mounts of an image have a device number of their
// own, so only their source names the image). The answer is asked again for
// every folder recovery would write into, of the open folder itself.
#include "platform/platform.h"
#include "platform/system.h"
#include "platform/system_linux.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fcntl.h>
#include <memory>
#include <string_view>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <unistd.h>
#include <utility>

namespace kestrilo::platform {
namespace {

bool has_nul(const std::string& path) { return path.find('\0') != std::string::npos; }

DeviceId device_of(dev_t device) {
    return DeviceId{static_cast<std::uint32_t>(major(device)),
                    static_cast<std::uint32_t>(minor(device))};
}

// The path without its last component, by text alone: "/a/b/" gives "/a", "a"
// gives ".", "/" stays "/".
std::string lexical_parent(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    path.resize(slash);
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// "8:1" with an optional line end, as sysfs "dev" files hold it.
std::optional<DeviceId> parse_device_text(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
    const auto colon = text.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    DeviceId id;
    const char* major_end = text.data() + colon;
    const char* end = text.data() + text.size();
    if (auto r = std::from_chars(text.data(), major_end, id.major);
        r.ec != std::errc{} || r.ptr != major_end)
        return std::nullopt;
    if (auto r = std::from_chars(major_end + 1, end, id.minor); r.ec != std::errc{} || r.ptr != end)
        return std::nullopt;
    return id;
}

// A text file of the kernel's (sysfs, mountinfo), read whole up to a bound
// that no sound one reaches.
std::optional<std::string> read_text_file(const std::string& path) {
    constexpr std::size_t kMaxBytes = std::size_t{16} << 20;
    int fd = -1;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return std::nullopt;
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (got == 0 || text.size() >= kMaxBytes) break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return text;
}

std::optional<std::string> real_path(const std::string& path) {
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                         &std::free);
    if (!resolved) return std::nullopt;
    return std::string(resolved.get());
}

std::optional<DeviceId> device_in_file(const std::string& path) {
    const auto text = read_text_file(path);
    return text ? parse_device_text(*text) : std::nullopt;
}

// Device-mapper and RAID stacks are a few levels deep at most; the bound only
// guards against a sysfs that loops.
constexpr int kMaxStackDepth = 16;

void add_disks_of_folder(const std::string& folder, int depth, std::vector<DeviceId>& disks) {
    if (depth > kMaxStackDepth) return;
    std::error_code error;
    bool stacked = false;
    for (std::filesystem::directory_iterator it(folder + "/slaves", error), end;
         !error && it != end; it.increment(error)) {
        if (const auto slave = real_path(it->path().string())) {
            stacked = true;
            add_disks_of_folder(*slave, depth + 1, disks);
        }
    }
    if (stacked) return;
    const bool partition = ::access((folder + "/partition").c_str(), F_OK) == 0;
    const auto disk = device_in_file((partition ? lexical_parent(folder) : folder) + "/dev");
    if (disk && std::find(disks.begin(), disks.end(), *disk) == disks.end()) disks.push_back(*disk);
}

bool valid_entry_name(const std::string& name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find('/') == std::string::npos && !has_nul(name);
}

int descriptor(OsHandle handle) { return static_cast<int>(handle.value()); }

void close_descriptor(OsHandle& handle) {
    if (handle.valid()) ::close(descriptor(handle));
    handle = OsHandle{};
}

// A loop device over a file that sits on another loop device and so on; real
// stacks are a few levels deep, the bound guards against a loop of them.
constexpr int kMaxBackingDepth = 8;

// Follows what a file system is built on back towards the source.
class SourceTrace {
public:
    SourceTrace(const SourceIdentity& source, const SystemRoots& roots)
        : source_(source), roots_(roots) {
        if (source.block_device) source_disks_ = disks_of(source.device, roots.sysfs);
        if (const auto text = read_text_file(roots.mountinfo)) mounts_ = parse_mountinfo(*text);
    }

    bool device_reaches(DeviceId device, int depth) const {
        if (depth > kMaxBackingDepth) return false;
        if (device == source_.device) return true;
        std::vector<DeviceId> disks = disks_of(device, roots_.sysfs);
        for (const DeviceId disk : disks) {
            if (std::find(source_disks_.begin(), source_disks_.end(), disk) != source_disks_.end())
                return true;
        }
        // A loop device may be the device itself or the disk under a partition
        // or a stack; its backing file is what it writes into.
        if (std::find(disks.begin(), disks.end(), device) == disks.end()) disks.push_back(device);
        for (const DeviceId disk : disks) {
            auto backing = read_text_file(roots_.sysfs + "/dev/block/" + device_text(disk) +
                                          "/loop/backing_file");
            if (!backing) continue;
            if (backing->ends_with('\n')) backing->pop_back();
            if (path_reaches(*backing, disk, depth)) return true;
        }
        for (const MountEntry& mount : mounts_) {
            if (mount.device != device) continue;
            if (mount.source.starts_with('/') && path_reaches(mount.source, device, depth))
                return true;
            // An overlay writes into its upper folder, on a file system of its own.
            if (mount.type == "overlay" && upper_folder_reaches(mount.options, device, depth))
                return true;
            if (is_fuse(mount.type) && fuse_server_holds_source()) return true;
        }
        return false;
    }

private:
    static bool is_fuse(std::string_view type) {
        return type == "fuse" || type == "fuseblk" || type.starts_with("fuse.") ||
               type.starts_with("fuseblk.");
    }

    bool is_source(const struct stat& info) const {
        if (source_.block_device)
            return S_ISBLK(info.st_mode) && device_of(info.st_rdev) == source_.device;
        return S_ISREG(info.st_mode) && device_of(info.st_dev) == source_.device &&
               static_cast<std::uint64_t>(info.st_ino) == source_.inode;
    }

    // Some process holds both /dev/fuse (it serves a FUSE file system) and the
    // source open. Which of the FUSE mounts it serves cannot be told from
    // outside, so every FUSE mount counts then; asked once per trace.
    bool fuse_server_holds_source() const {
        if (!fuse_server_) fuse_server_ = find_fuse_server();
        return *fuse_server_;
    }

    bool find_fuse_server() const {
        // /dev/fuse is the misc character device 10:229 on every Linux.
        constexpr DeviceId kFuseDevice{10, 229};
        std::error_code error;
        for (std::filesystem::directory_iterator it(roots_.proc, error), end;
             !error && it != end; it.increment(error)) {
            const std::string pid = it->path().filename().string();
            if (pid.empty() || !std::all_of(pid.begin(), pid.end(),
                                            [](char c) { return c >= '0' && c <= '9'; }))
                continue;
            bool serves_fuse = false;
            bool holds_source = false;
            std::error_code fd_error;
            for (std::filesystem::directory_iterator fd(it->path() / "fd", fd_error), fd_end;
                 !fd_error && fd != fd_end; fd.increment(fd_error)) {
                struct stat info {};
                if (::stat(fd->path().c_str(), &info) != 0) continue;
                if (S_ISCHR(info.st_mode) && device_of(info.st_rdev) == kFuseDevice)
                    serves_fuse = true;
                else if (is_source(info))
                    holds_source = true;
                if (serves_fuse && holds_source) return true;
            }
        }
        return false;
    }

    // The file or device at `path` backs a file system on `via`.
    bool path_reaches(const std::string& path, DeviceId via, int depth) const {
        struct stat info {};
        if (has_nul(path) || ::stat(path.c_str(), &info) != 0) return false;
        if (S_ISBLK(info.st_mode)) {
            const DeviceId device = device_of(info.st_rdev);
            return device != via && device_reaches(device, depth + 1);
        }
        if (is_source(info)) return true;
        return S_ISREG(info.st_mode) && device_reaches(device_of(info.st_dev), depth + 1);
    }

    // The overlay's "upperdir=" (and its "workdir=") among its options lies
    // on a file system that the source backs.
    bool upper_folder_reaches(std::string_view options, DeviceId via, int depth) const {
        while (!options.empty()) {
            const auto comma = options.find(',');
            const std::string_view option = options.substr(0, comma);
            options.remove_prefix(comma == std::string_view::npos ? options.size() : comma + 1);
            for (const std::string_view key : {"upperdir=", "workdir="}) {
                if (!option.starts_with(key)) continue;
                const std::string folder(option.substr(key.size()));
                struct stat info {};
                if (has_nul(folder) || ::stat(folder.c_str(), &info) != 0) continue;
                const DeviceId holder = device_of(info.st_dev);
                if (holder != via && device_reaches(holder, depth + 1)) return true;
            }
        }
        return false;
    }

    static std::string device_text(DeviceId device) {
        return std::to_string(device.major) + ":" + std::to_string(device.minor);
    }

    const SourceIdentity& source_;
    const SystemRoots& roots_;
    std::vector<DeviceId> source_disks_;
    std::vector<MountEntry> mounts_;
    mutable std::optional<bool> fuse_server_;
};

// The device of an open folder; nothing when fstat fails.
std::optional<DeviceId> device_of_descriptor(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return std::nullopt;
    return device_of(info.st_dev);
}

// The folder at `fd` may be written into; an unknown device may not.
bool guard_allows(int fd, const FolderGuard& may_write) {
    const auto device = device_of_descriptor(fd);
    return device && may_write(FolderIdentity{*device});
}

std::expected<int, IoError> open_folder_at(int dir, const std::string& name) {
    int fd = -1;
    do {
        fd = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return std::unexpected(IoError{errno, false});
    return fd;
}

}  // namespace

std::optional<SourceIdentity> identify_source(const ReadOnlyFile& file) {
    struct stat info {};
    if (::fstat(descriptor(file.handle()), &info) != 0) return std::nullopt;
    if (S_ISBLK(info.st_mode)) return SourceIdentity{device_of(info.st_rdev), true, 0};
    return SourceIdentity{device_of(info.st_dev), false, static_cast<std::uint64_t>(info.st_ino)};
}

std::optional<DeviceId> folder_device(const std::string& path) {
    if (has_nul(path) || path.empty()) return std::nullopt;
    std::string at = path;
    for (;;) {
        struct stat info {};
        if (::stat(at.c_str(), &info) == 0) return device_of(info.st_dev);
        std::string parent = lexical_parent(at);
        if (parent == at) return std::nullopt;
        at = std::move(parent);
    }
}

std::optional<FolderIdentity> folder_identity(const std::string& path) {
    const auto device = folder_device(path);
    if (!device) return std::nullopt;
    return FolderIdentity{*device};
}

bool folder_backed_by_source(const FolderIdentity& folder, const SourceIdentity& source,
                             const SystemRoots& roots) {
    return device_backed_by_source(folder.device, source, roots);
}

std::vector<DeviceId> disks_of(DeviceId device, const std::string& sysfs_root) {
    const std::string link = sysfs_root + "/dev/block/" + std::to_string(device.major) + ":" +
                             std::to_string(device.minor);
    std::vector<DeviceId> disks;
    if (const auto folder = real_path(link)) add_disks_of_folder(*folder, 0, disks);
    std::sort(disks.begin(), disks.end(), [](DeviceId a, DeviceId b) {
        return a.major != b.major ? a.major < b.major : a.minor < b.minor;
    });
    return disks;
}

bool device_backed_by_source(DeviceId device, const SourceIdentity& source,
                             const SystemRoots& roots) {
    return SourceTrace(source, roots).device_reaches(device, 0);
}

// ---------------------------------------------------------------------------

// Closes the file and, when it never took its final name, removes it.
void OutputFile::discard() {
    close_descriptor(handle_);
    if (folder_handle_.valid() && !temporary_name_.empty())
        (void)::unlinkat(descriptor(folder_handle_), temporary_name_.c_str(), 0);  // nothing more to do on failure
    close_descriptor(folder_handle_);
    temporary_name_.clear();
}

std::expected<void, WriteError> OutputFile::write_all(std::span<const std::byte> bytes) {
    if (!handle_.valid()) return std::unexpected(WriteError{IoError{EBADF, false}, false});
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t put = ::write(descriptor(handle_), bytes.data() + done, bytes.size() - done);
        if (put < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(WriteError{IoError{errno, false}, false});
        }
        if (put == 0) return std::unexpected(WriteError{IoError{}, true});
        done += static_cast<std::size_t>(put);
        position_ += static_cast<std::uint64_t>(put);
        ends_in_hole_ = false;
    }
    return {};
}

std::expected<void, WriteError> OutputFile::skip(std::uint64_t count) {
    if (!handle_.valid()) return std::unexpected(WriteError{IoError{EBADF, false}, false});
    if (count == 0) return {};
    // A file offset is an off_t: a length beyond it is too large for any file.
    constexpr auto kMaxOffset = static_cast<std::uint64_t>(INT64_MAX);
    if (position_ > kMaxOffset || count > kMaxOffset - position_)
        return std::unexpected(WriteError{IoError{EFBIG, false}, false});
    const std::uint64_t target = position_ + count;
    if (::lseek(descriptor(handle_), static_cast<off_t>(target), SEEK_SET) < 0)
        return std::unexpected(WriteError{IoError{errno, false}, false});
    position_ = target;
    ends_in_hole_ = true;
    return {};
}

OutputFolder::OutputFolder(OutputFolder&& other) noexcept
    : handle_(std::exchange(other.handle_, OsHandle{})), path_(std::move(other.path_)) {}

OutputFolder& OutputFolder::operator=(OutputFolder&& other) noexcept {
    if (this != &other) {
        close_descriptor(handle_);
        handle_ = std::exchange(other.handle_, OsHandle{});
        path_ = std::move(other.path_);
    }
    return *this;
}

OutputFolder::~OutputFolder() { close_descriptor(handle_); }

std::expected<OutputFolder, FolderError> OutputFolder::make(const std::string& path,
                                                            const FolderGuard& may_write) {
    if (has_nul(path)) return std::unexpected(FolderError{IoError{EINVAL, false}});
    if (path.empty()) return std::unexpected(FolderError{IoError{ENOENT, false}});
    auto start = open_folder_at(AT_FDCWD, path.starts_with('/') ? "/" : ".");
    if (!start) return std::unexpected(FolderError{start.error()});
    OutputFolder folder(OsHandle(*start), {});

    std::vector<std::string> components;
    for (std::string_view rest = path; !rest.empty();) {
        const auto slash = rest.find('/');
        const std::string_view component = rest.substr(0, slash);
        rest.remove_prefix(slash == std::string_view::npos ? rest.size() : slash + 1);
        if (!component.empty() && component != ".") components.emplace_back(component);
    }
    for (std::size_t i = 0; i < components.size(); ++i) {
        const std::string& name = components[i];
        auto next = open_folder_at(descriptor(folder.handle_), name);
        if (!next && next.error().os_code == ENOENT) {
            // Only here is anything made, and only in a folder the guard allows.
            if (!guard_allows(descriptor(folder.handle_), may_write))
                return std::unexpected(FolderError{{}, true});
            if (::mkdirat(descriptor(folder.handle_), name.c_str(), 0777) != 0 && errno != EEXIST)
                return std::unexpected(FolderError{IoError{errno, false}});
            next = open_folder_at(descriptor(folder.handle_), name);
        }
        if (!next) {
            if (!guard_allows(descriptor(folder.handle_), may_write)) return std::unexpected(FolderError{{}, true});
            IoError error = next.error();
            // As mkdir -p: a non-folder at the end exists already.
            if (error.os_code == ENOTDIR && i + 1 == components.size()) error.os_code = EEXIST;
            return std::unexpected(FolderError{error});
        }
        folder = OutputFolder(OsHandle(*next), {});
    }
    if (!guard_allows(descriptor(folder.handle_), may_write)) return std::unexpected(FolderError{{}, true});
    return folder;
}

std::optional<std::uint64_t> OutputFolder::free_bytes() const {
    // fstatfs, not fstatvfs: the latter also looks up the mount's flags, which
    // costs several more calls for every file recovered.
    struct statfs info {};
    if (::fstatfs(descriptor(handle_), &info) != 0) return std::nullopt;
    std::uint64_t bytes = 0;
    if (__builtin_mul_overflow(static_cast<std::uint64_t>(info.f_bavail),
                               static_cast<std::uint64_t>(info.f_frsize), &bytes))
        return UINT64_MAX;
    return bytes;
}

namespace {

// A random start for this process's temporary names.
std::uint64_t partial_name_seed() {
    std::uint64_t random = 0;
    if (::getrandom(&random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
        // No randomness: the clock and the process still tell runs apart, and
        // O_EXCL settles the rest.
        random = static_cast<std::uint64_t>(::getpid()) << 32 ^
                 static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    }
    return random;
}

// PARTIAL_FILE_PREFIX and 16 hexadecimal digits: the process's random start
// and a count, so that no two names of one process meet.
std::string partial_file_name() {
    static const std::uint64_t seed = partial_name_seed();
    static std::atomic<std::uint64_t> count{0};
    const std::uint64_t value = seed + count.fetch_add(1) * 0x9E3779B97F4A7C15ull;
    static constexpr char kHex[] = "0123456789abcdef";
    std::string name(PARTIAL_FILE_PREFIX);
    for (int shift = 60; shift >= 0; shift -= 4) name += kHex[(value >> shift) & 0xF];
    return name;
}

std::unexpected<WriteError> write_failure(int code) {
    return std::unexpected(WriteError{IoError{code, false}, false});
}

}  // namespace

// A fresh temporary name made with O_EXCL | O_NOFOLLOW: nothing that stands at
// a name (a symbolic link, a hard link to a file elsewhere, a device node, a
// FIFO) can redirect the bytes or block the open.
std::expected<OutputFile, IoError> OutputFolder::create_file(const std::string& name) const {
    if (!valid_entry_name(name)) return std::unexpected(IoError{EINVAL, false});
    OutputFile file;
    file.final_name_ = name;
    int folder_copy = -1;
    do {
        folder_copy = ::fcntl(descriptor(handle_), F_DUPFD_CLOEXEC, 0);
    } while (folder_copy < 0 && errno == EINTR);
    if (folder_copy < 0) return std::unexpected(IoError{errno, false});
    file.folder_handle_ = OsHandle(folder_copy);
    constexpr int kAttempts = 8;
    int error = 0;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const std::string temporary = partial_file_name();
        int fd = -1;
        do {
            fd = ::openat(descriptor(handle_), temporary.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        } while (fd < 0 && errno == EINTR);
        if (fd >= 0) {
            file.handle_ = OsHandle(fd);
            file.temporary_name_ = temporary;
            return file;
        }
        error = errno;
        if (error != EEXIST) break;
    }
    return std::unexpected(IoError{error, false});
}

std::vector<std::expected<void, WriteError>> OutputFolder::commit(std::span<OutputFile> files) const {
    std::vector<std::expected<void, WriteError>> outcomes(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        OutputFile& file = files[i];
        if (!file.handle_.valid()) {
            outcomes[i] = write_failure(EBADF);
        } else if (file.ends_in_hole_) {
            int result = 0;
            do {
                result = ::ftruncate(descriptor(file.handle_), static_cast<off_t>(file.position_));
            } while (result != 0 && errno == EINTR);
            if (result != 0) outcomes[i] = write_failure(errno);
        }
    }
    // One flush for the whole batch: a flush per file costs a disk cache flush
    // each, which on a USB stick is many milliseconds per small file.
    if (::syncfs(descriptor(handle_)) != 0) {
        const int error = errno;
        for (auto& outcome : outcomes)
            if (outcome) outcome = write_failure(error);
    }
    for (std::size_t i = 0; i < files.size(); ++i) {
        OutputFile& file = files[i];
        if (outcomes[i] && file.handle_.valid()) {
            const int closed = ::close(descriptor(std::exchange(file.handle_, OsHandle{})));
            if (closed != 0 && errno != EINTR) outcomes[i] = write_failure(errno);
        }
        if (outcomes[i] && ::renameat(descriptor(handle_), file.temporary_name_.c_str(), descriptor(handle_),
                                      file.final_name_.c_str()) != 0)
            outcomes[i] = write_failure(errno);
        if (outcomes[i]) file.temporary_name_.clear();  // it has its name: nothing to remove
        file.discard();
    }
    // The names on the disk too. A failure here leaves them in the cache,
    // where every reader sees them; the bytes under them are on the disk.
    (void)::fsync(descriptor(handle_));
    return outcomes;
}

std::expected<void, IoError> OutputFolder::remove_file(const std::string& name) const {
    if (!valid_entry_name(name)) return std::unexpected(IoError{EINVAL, false});
    if (::unlinkat(descriptor(handle_), name.c_str(), 0) != 0) return std::unexpected(IoError{errno, false});
    return {};
}

}  // namespace kestrilo::platform

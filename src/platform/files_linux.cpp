// Files and folders for recovered output, and the device questions that keep a
// recovery off the disk it reads from.
#include "platform/platform.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <fcntl.h>
#include <memory>
#include <string_view>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <unistd.h>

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

bool is_directory(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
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

std::optional<std::string> read_small_file(const std::string& path) {
    int fd = -1;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return std::nullopt;
    char buffer[64];
    ssize_t got = 0;
    do {
        got = ::read(fd, buffer, sizeof buffer);
    } while (got < 0 && errno == EINTR);
    ::close(fd);
    if (got < 0) return std::nullopt;
    return std::string(buffer, static_cast<std::size_t>(got));
}

std::optional<std::string> real_path(const std::string& path) {
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                         &std::free);
    if (!resolved) return std::nullopt;
    return std::string(resolved.get());
}

std::optional<DeviceId> device_in_file(const std::string& path) {
    const auto text = read_small_file(path);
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

void close_descriptor(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace

std::optional<SourceDevice> source_device(const std::string& path) {
    // Up to a NUL, as opening the source reads the path too.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    if (S_ISBLK(info.st_mode)) return SourceDevice{device_of(info.st_rdev), true};
    return SourceDevice{device_of(info.st_dev), false};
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

std::expected<void, IoError> create_folders(const std::string& path) {
    if (has_nul(path)) return std::unexpected(IoError{EINVAL, false});
    if (path.empty()) return {};
    if (::mkdir(path.c_str(), 0777) == 0) return {};
    int error = errno;
    if (error == ENOENT) {
        const std::string parent = lexical_parent(path);
        if (parent != path) {
            if (auto made = create_folders(parent); !made) return made;
        }
        if (::mkdir(path.c_str(), 0777) == 0) return {};
        error = errno;
    }
    if (is_directory(path)) return {};
    return std::unexpected(IoError{error, false});
}

std::string write_error_text(const WriteError& error) {
    if (error.wrote_nothing) return "failed to write whole buffer";
    return io_error_text(error.io);
}

// ---------------------------------------------------------------------------

OutputFile::OutputFile(OutputFile&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
    if (this != &other) {
        close_descriptor(fd_);
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

OutputFile::~OutputFile() { close_descriptor(fd_); }

std::expected<void, WriteError> OutputFile::write_all(std::span<const std::byte> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t put = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (put < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(WriteError{IoError{errno, false}, false});
        }
        if (put == 0) return std::unexpected(WriteError{IoError{}, true});
        done += static_cast<std::size_t>(put);
    }
    return {};
}

OutputFolder::OutputFolder(OutputFolder&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

OutputFolder& OutputFolder::operator=(OutputFolder&& other) noexcept {
    if (this != &other) {
        close_descriptor(fd_);
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

OutputFolder::~OutputFolder() { close_descriptor(fd_); }

std::expected<OutputFolder, IoError> OutputFolder::open(const std::string& path) {
    if (has_nul(path)) return std::unexpected(IoError{EINVAL, false});
    int fd = -1;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return std::unexpected(IoError{errno, false});
    return OutputFolder(fd);
}

// The old entry is unlinked and a fresh file made with O_EXCL | O_NOFOLLOW, so
// nothing that stands at the name (a symbolic link, a hard link to a file
// elsewhere, a device node, a FIFO) can redirect the bytes or block the open.
std::expected<OutputFile, IoError> OutputFolder::create_file(const std::string& name) const {
    if (!valid_entry_name(name)) return std::unexpected(IoError{EINVAL, false});
    constexpr int kAttempts = 4;
    int error = 0;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (::unlinkat(fd_, name.c_str(), 0) != 0 && errno != ENOENT)
            return std::unexpected(IoError{errno, false});
        int fd = -1;
        do {
            fd = ::openat(fd_, name.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        } while (fd < 0 && errno == EINTR);
        if (fd >= 0) return OutputFile(fd);
        error = errno;
        // Something else made the name again between the unlink and the open.
        if (error != EEXIST) break;
    }
    return std::unexpected(IoError{error, false});
}

std::expected<void, IoError> OutputFolder::remove_file(const std::string& name) const {
    if (!valid_entry_name(name)) return std::unexpected(IoError{EINVAL, false});
    if (::unlinkat(fd_, name.c_str(), 0) != 0) return std::unexpected(IoError{errno, false});
    return {};
}

}  // namespace kestrilo::platform

// Files and folders for recovered output on Windows, and the volume questions
// that keep a recovery off anything its source backs.
//
// A volume is known by its volume GUID path, asked of the volume path that
// holds a folder or file (GetVolumePathNameW, GetVolumeNameForVolumeMountPointW),
// so that a folder reached through a drive letter, a mounted folder or a
// verbatim path ("\\?\D:\…") is known to lie on the same volume. A raw source
// also counts every volume on its disks.
//
// Windows makes files by path, not relative to a folder's handle, so the
// output folder is made one component at a time by full path, each folder
// held open while the next is opened, and the final folder stays open for the
// folder's whole life without sharing delete access: while it is open it
// cannot be renamed or removed, nor can any folder above it, so the path of
// every file made in it keeps naming that folder.
#include "platform/win32_handle.h"

#include <winioctl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>
#include <vector>

#include "platform/system.h"

namespace kestrilo::platform {
namespace {

bool separator(wchar_t c) { return c == L'\\' || c == L'/'; }

bool has_nul(const std::string& text) { return text.find('\0') != std::string::npos; }

std::string ascii_upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// The full form of a path as the system would resolve it ("." and ".."
// applied, relative paths made absolute); verbatim paths stay as they are.
std::wstring full_path(const std::wstring& path) {
    std::wstring out(MAX_PATH, L'\0');
    for (int attempt = 0; attempt < 4; ++attempt) {
        const DWORD length = GetFullPathNameW(path.c_str(), static_cast<DWORD>(out.size()),
                                              out.data(), nullptr);
        if (length == 0) return path;
        if (length < out.size()) {
            out.resize(length);
            return out;
        }
        out.resize(length + 1);
    }
    return path;
}

// The root of the volume that holds `path` ("C:\", "C:\mnt\other\",
// "\\server\share\"); the path need not exist.
std::optional<std::wstring> volume_path_of(const std::wstring& path) {
    std::wstring root(std::max<std::size_t>(path.size() + 2, MAX_PATH), L'\0');
    if (!GetVolumePathNameW(path.c_str(), root.data(), static_cast<DWORD>(root.size())))
        return std::nullopt;
    root.resize(std::wcslen(root.c_str()));
    if (!root.empty() && !separator(root.back())) root += L'\\';
    return root;
}

// The volume GUID path of the volume mounted at `root`, or the root itself
// upper-cased where the system has none (a network share).
VolumeName volume_name_of_root(const std::wstring& root) {
    wchar_t guid[MAX_PATH] = {};
    if (GetVolumeNameForVolumeMountPointW(root.c_str(), guid, MAX_PATH))
        return VolumeName{win32::narrow(guid)};
    return VolumeName{ascii_upper(win32::narrow(root))};
}

// The physical disks that a volume lies on, by the volume's device ("\\.\C:"
// or "\\?\Volume{…}" without its final backslash) opened with no access.
std::vector<std::uint32_t> disks_of_volume(HANDLE volume) {
    std::vector<std::uint32_t> disks;
    std::vector<std::byte> buffer(sizeof(VOLUME_DISK_EXTENTS) + 31 * sizeof(DISK_EXTENT));
    DWORD returned = 0;
    if (!DeviceIoControl(volume, IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, nullptr, 0, buffer.data(),
                         static_cast<DWORD>(buffer.size()), &returned, nullptr))
        return disks;
    const auto* extents = reinterpret_cast<const VOLUME_DISK_EXTENTS*>(buffer.data());
    const DWORD count = std::min<DWORD>(extents->NumberOfDiskExtents, 32);
    for (DWORD i = 0; i < count; ++i) {
        const auto disk = static_cast<std::uint32_t>(extents->Extents[i].DiskNumber);
        if (std::find(disks.begin(), disks.end(), disk) == disks.end()) disks.push_back(disk);
    }
    std::sort(disks.begin(), disks.end());
    return disks;
}

std::vector<std::uint32_t> disks_of_volume_name(const VolumeName& volume) {
    std::wstring device = win32::widen(volume.path);
    if (!device.starts_with(L"\\\\?\\Volume")) return {};
    while (!device.empty() && separator(device.back())) device.pop_back();
    win32::UniqueHandle handle(CreateFileW(device.c_str(), 0,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                           nullptr, OPEN_EXISTING, 0, nullptr));
    if (!handle.valid()) return {};
    return disks_of_volume(handle.get());
}

FolderIdentity identity_of_root(const std::wstring& root) {
    FolderIdentity identity{volume_name_of_root(root), {}};
    identity.disks = disks_of_volume_name(identity.volume);
    return identity;
}

// The path that an open file or folder has now, as a plain full path ("C:\…",
// "\\server\share\…"): the system gives it verbatim ("\\?\C:\…",
// "\\?\UNC\server\share\…"), and its volume is asked by the plain form, as
// for any other path.
std::optional<std::wstring> final_path_of(HANDLE handle) {
    std::wstring path(MAX_PATH, L'\0');
    for (int attempt = 0; attempt < 4; ++attempt) {
        const DWORD length = GetFinalPathNameByHandleW(handle, path.data(),
                                                       static_cast<DWORD>(path.size()),
                                                       FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0) return std::nullopt;
        if (length < path.size()) {
            path.resize(length);
            if (path.starts_with(L"\\\\?\\UNC\\")) return L"\\\\" + path.substr(8);
            if (path.starts_with(L"\\\\?\\")) return path.substr(4);
            return path;
        }
        path.resize(length + 1);
    }
    return std::nullopt;
}

std::optional<FolderIdentity> identity_of_handle(HANDLE handle) {
    const auto path = final_path_of(handle);
    if (!path) return std::nullopt;
    const auto root = volume_path_of(*path);
    if (!root) return std::nullopt;
    return identity_of_root(*root);
}

// "\\.\X:", "\\?\X:", "\\.\PhysicalDrive0", "\\?\Volume{…}": a device path
// with no file below it.
bool raw_device_path(std::wstring_view path) {
    if (path.size() < 5 || !separator(path[0]) || !separator(path[1]) ||
        (path[2] != L'.' && path[2] != L'?') || !separator(path[3]))
        return false;
    std::wstring_view rest = path.substr(4);
    while (!rest.empty() && separator(rest.back())) rest.remove_suffix(1);
    return !rest.empty() && std::none_of(rest.begin(), rest.end(), separator);
}

bool drive_letter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

std::optional<SourceIdentity> identify_raw_device(HANDLE handle, std::wstring_view path) {
    SourceIdentity identity;
    identity.raw_device = true;
    std::wstring_view rest = path.substr(4);
    while (!rest.empty() && separator(rest.back())) rest.remove_suffix(1);
    if (rest.size() == 2 && drive_letter(rest[0]) && rest[1] == L':') {
        identity.volume = volume_name_of_root(std::wstring(rest) + L"\\");
        identity.disks = disks_of_volume(handle);
    } else if (rest.starts_with(L"Volume{")) {
        identity.volume = VolumeName{win32::narrow(std::wstring(L"\\\\?\\") + std::wstring(rest) + L"\\")};
        identity.disks = disks_of_volume(handle);
    } else {
        // A whole disk: every volume on it counts, none is its own.
        STORAGE_DEVICE_NUMBER number{};
        DWORD returned = 0;
        if (DeviceIoControl(handle, IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &number,
                            sizeof number, &returned, nullptr) &&
            number.DeviceType == FILE_DEVICE_DISK)
            identity.disks.push_back(static_cast<std::uint32_t>(number.DeviceNumber));
    }
    // A device that tells neither its volume nor its disks cannot be kept apart.
    if (identity.volume.path.empty() && identity.disks.empty()) return std::nullopt;
    return identity;
}

// The length of the root at the start of a full path: "C:\", "\\server\share\",
// "\\?\C:\", "\\?\UNC\server\share\", "\\.\C:\", "\\?\Volume{…}\".
std::size_t root_length(std::wstring_view path) {
    const auto next_separator = [&path](std::size_t from) {
        std::size_t i = from;
        while (i < path.size() && !separator(path[i])) ++i;
        return i;
    };
    const auto past = [&path](std::size_t i) { return std::min(i + 1, path.size()); };
    if (path.size() >= 3 && drive_letter(path[0]) && path[1] == L':' && separator(path[2])) return 3;
    if (path.size() >= 2 && separator(path[0]) && separator(path[1])) {
        if (path.size() >= 4 && (path[2] == L'?' || path[2] == L'.') && separator(path[3])) {
            const std::wstring_view rest = path.substr(4);
            if (rest.size() >= 4 && (rest.starts_with(L"UNC\\") || rest.starts_with(L"unc\\") ||
                                     rest.starts_with(L"UNC/"))) {
                const std::size_t server = next_separator(8);
                return past(next_separator(past(server)));
            }
            return past(next_separator(4));
        }
        const std::size_t server = next_separator(2);
        return past(next_separator(past(server)));
    }
    return 0;
}

// A folder opened for its identity and to pin its path: no delete sharing, so
// nobody renames or removes it, or a folder above it, while it is open.
std::expected<win32::UniqueHandle, IoError> open_folder(const std::wstring& path) {
    win32::UniqueHandle handle(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!handle.valid()) return std::unexpected(win32::last_error());
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle.get(), &info)) return std::unexpected(win32::last_error());
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
        return std::unexpected(IoError{ERROR_DIRECTORY, false});
    return handle;
}

bool guard_allows(HANDLE folder, const FolderGuard& may_write) {
    const auto identity = identity_of_handle(folder);
    return identity && may_write(*identity);
}

bool not_found(const IoError& error) {
    return error.os_code == ERROR_FILE_NOT_FOUND || error.os_code == ERROR_PATH_NOT_FOUND;
}

// Names that the folder holds directly: no separators, no stream (':'), none
// of the characters Windows refuses in a name, and not "." or "..".
bool valid_entry_name(const std::string& name) {
    if (name.empty() || name == "." || name == ".." || has_nul(name)) return false;
    return std::none_of(name.begin(), name.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x20 || std::string_view("\\/:*?\"<>|").find(c) !=
                                                            std::string_view::npos;
    });
}

std::unexpected<WriteError> write_failure(DWORD code) {
    return std::unexpected(WriteError{IoError{static_cast<int>(code), false}, false});
}

// A random start for this process's temporary names.
std::uint64_t partial_name_seed() {
    std::uint64_t random = 0;
    try {
        std::random_device device;
        random = (static_cast<std::uint64_t>(device()) << 32) ^ device();
    } catch (...) {
        // No randomness: the clock and the process still tell runs apart,
        // and CREATE_NEW settles the rest.
    }
    return random ^ (static_cast<std::uint64_t>(GetCurrentProcessId()) << 32) ^
           static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
}

// PARTIAL_FILE_PREFIX and 16 hexadecimal digits, as on Linux.
std::string partial_file_name() {
    static const std::uint64_t seed = partial_name_seed();
    static std::atomic<std::uint64_t> count{0};
    const std::uint64_t value = seed + count.fetch_add(1) * 0x9E3779B97F4A7C15ull;
    static constexpr char kHex[] = "0123456789abcdef";
    std::string name(PARTIAL_FILE_PREFIX);
    for (int shift = 60; shift >= 0; shift -= 4) name += kHex[(value >> shift) & 0xF];
    return name;
}

}  // namespace

bool path_is_absolute(std::string_view path) {
    const auto sep = [](char c) { return c == '\\' || c == '/'; };
    const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    if (path.size() >= 3 && letter(path[0]) && path[1] == ':' && sep(path[2])) return true;
    return path.size() >= 2 && sep(path[0]) && sep(path[1]);
}

std::optional<SourceIdentity> identify_source(const ReadOnlyFile& file) {
    const HANDLE handle = win32::native(file.handle());
    const std::wstring path = win32::widen(file.path());
    if (raw_device_path(path)) return identify_raw_device(handle, path);
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle, &info)) return std::nullopt;
    const auto folder = identity_of_handle(handle);
    if (!folder) return std::nullopt;
    SourceIdentity identity;
    identity.volume = folder->volume;
    identity.file_index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return identity;
}

std::optional<FolderIdentity> folder_identity(const std::string& path) {
    if (path.empty() || has_nul(path)) return std::nullopt;
    const auto root = volume_path_of(full_path(win32::widen(path)));
    if (!root) return std::nullopt;
    return identity_of_root(*root);
}

bool folder_backed_by_source(const FolderIdentity& folder, const SourceIdentity& source,
                             const SystemRoots&) {
    if (!source.volume.path.empty() && folder.volume == source.volume) return true;
    if (!source.raw_device) return false;
    return std::any_of(folder.disks.begin(), folder.disks.end(), [&](std::uint32_t disk) {
        return std::find(source.disks.begin(), source.disks.end(), disk) != source.disks.end();
    });
}

// ---------------------------------------------------------------------------

// Closes the file and, when it never took its final name, removes it.
void OutputFile::discard() {
    if (handle_.valid()) CloseHandle(win32::native(handle_));
    handle_ = OsHandle{};
    if (!temporary_name_.empty())
        (void)DeleteFileW(win32::widen(folder_path_ + temporary_name_).c_str());  // nothing more to do
    temporary_name_.clear();
}

std::expected<void, WriteError> OutputFile::write_all(std::span<const std::byte> bytes) {
    if (!handle_.valid()) return write_failure(ERROR_INVALID_HANDLE);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const auto want = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, DWORD{1} << 30));
        DWORD put = 0;
        if (!WriteFile(win32::native(handle_), bytes.data() + done, want, &put, nullptr))
            return write_failure(GetLastError());
        if (put == 0) return std::unexpected(WriteError{IoError{}, true});
        done += put;
        position_ += put;
        ends_in_hole_ = false;
    }
    return {};
}

// The first skip marks the file sparse; each skip then sets the file's end
// past the hole, which on a sparse file takes no clusters, and moves there.
std::expected<void, WriteError> OutputFile::skip(std::uint64_t count) {
    if (!handle_.valid()) return write_failure(ERROR_INVALID_HANDLE);
    if (count == 0) return {};
    constexpr auto kMaxOffset = static_cast<std::uint64_t>(INT64_MAX);
    if (position_ > kMaxOffset || count > kMaxOffset - position_)
        return write_failure(ERROR_FILE_TOO_LARGE);
    const HANDLE handle = win32::native(handle_);
    DWORD returned = 0;
    // A file system without sparse files (FAT) gets the zeros written by the
    // system when the end moves; that is only slower.
    (void)DeviceIoControl(handle, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr);
    const std::uint64_t target = position_ + count;
    LARGE_INTEGER at{};
    at.QuadPart = static_cast<LONGLONG>(target);
    if (!SetFilePointerEx(handle, at, nullptr, FILE_BEGIN) || !SetEndOfFile(handle))
        return write_failure(GetLastError());
    position_ = target;
    ends_in_hole_ = true;
    return {};
}

OutputFolder::OutputFolder(OutputFolder&& other) noexcept
    : handle_(std::exchange(other.handle_, OsHandle{})), path_(std::move(other.path_)) {}

OutputFolder& OutputFolder::operator=(OutputFolder&& other) noexcept {
    if (this != &other) {
        if (handle_.valid()) CloseHandle(win32::native(handle_));
        handle_ = std::exchange(other.handle_, OsHandle{});
        path_ = std::move(other.path_);
    }
    return *this;
}

OutputFolder::~OutputFolder() {
    if (handle_.valid()) CloseHandle(win32::native(handle_));
}

std::expected<OutputFolder, FolderError> OutputFolder::make(const std::string& path,
                                                            const FolderGuard& may_write) {
    if (has_nul(path)) return std::unexpected(FolderError{IoError{ERROR_INVALID_NAME, false}});
    if (path.empty()) return std::unexpected(FolderError{IoError{ERROR_PATH_NOT_FOUND, false}});
    const std::wstring full = full_path(win32::widen(path));
    const std::size_t root = root_length(full);
    if (root == 0) return std::unexpected(FolderError{IoError{ERROR_INVALID_NAME, false}});

    std::wstring at = full.substr(0, root);
    auto folder = open_folder(at);
    if (!folder) return std::unexpected(FolderError{folder.error()});

    std::vector<std::wstring> components;
    for (std::size_t i = root; i < full.size();) {
        std::size_t end = i;
        while (end < full.size() && !separator(full[end])) ++end;
        if (end > i && full.compare(i, end - i, L".") != 0) components.push_back(full.substr(i, end - i));
        i = end + 1;
    }
    for (std::size_t i = 0; i < components.size(); ++i) {
        const std::wstring next_path = at + components[i];
        auto next = open_folder(next_path);
        if (!next && not_found(next.error())) {
            // Only here is anything made, and only in a folder the guard allows.
            if (!guard_allows(folder->get(), may_write)) return std::unexpected(FolderError{{}, true});
            if (!CreateDirectoryW(next_path.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
                return std::unexpected(FolderError{win32::last_error()});
            next = open_folder(next_path);
        }
        if (!next) {
            if (!guard_allows(folder->get(), may_write)) return std::unexpected(FolderError{{}, true});
            IoError error = next.error();
            // As mkdir -p: a non-folder at the end exists already.
            if (error.os_code == ERROR_DIRECTORY && i + 1 == components.size())
                error.os_code = ERROR_ALREADY_EXISTS;
            return std::unexpected(FolderError{error});
        }
        folder = std::move(next);
        at = next_path + L"\\";
    }
    if (!guard_allows(folder->get(), may_write)) return std::unexpected(FolderError{{}, true});
    return OutputFolder(win32::wrap(folder->release()), win32::narrow(at));
}

std::optional<std::uint64_t> OutputFolder::free_bytes() const {
    ULARGE_INTEGER available{};
    if (!GetDiskFreeSpaceExW(win32::widen(path_).c_str(), &available, nullptr, nullptr))
        return std::nullopt;
    return static_cast<std::uint64_t>(available.QuadPart);
}

// A fresh temporary name made with CREATE_NEW: nothing that stands at a name
// (a file, a link) is opened or followed. Others may read, write and delete
// the file while it is written.
std::expected<OutputFile, IoError> OutputFolder::create_file(const std::string& name) const {
    if (!valid_entry_name(name)) return std::unexpected(IoError{ERROR_INVALID_NAME, false});
    OutputFile file;
    file.final_name_ = name;
    file.folder_path_ = path_;
    constexpr int kAttempts = 8;
    DWORD error = 0;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const std::string temporary = partial_file_name();
        HANDLE handle = CreateFileW(win32::widen(path_ + temporary).c_str(), GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            file.handle_ = win32::wrap(handle);
            file.temporary_name_ = temporary;
            return file;
        }
        error = GetLastError();
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) break;
    }
    return std::unexpected(IoError{static_cast<int>(error), false});
}

// Windows has no flush of a whole file system that an ordinary user may ask
// for, so each file's bytes go to the disk with its own flush before its
// rename, which is written through.
std::vector<std::expected<void, WriteError>> OutputFolder::commit(std::span<OutputFile> files) const {
    std::vector<std::expected<void, WriteError>> outcomes(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        OutputFile& file = files[i];
        if (!file.handle_.valid()) {
            outcomes[i] = write_failure(ERROR_INVALID_HANDLE);
        } else if (!FlushFileBuffers(win32::native(file.handle_))) {
            outcomes[i] = write_failure(GetLastError());
        }
        if (outcomes[i]) {
            const BOOL closed = CloseHandle(win32::native(std::exchange(file.handle_, OsHandle{})));
            if (!closed) outcomes[i] = write_failure(GetLastError());
        }
        if (outcomes[i] &&
            !MoveFileExW(win32::widen(path_ + file.temporary_name_).c_str(),
                         win32::widen(path_ + file.final_name_).c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            outcomes[i] = write_failure(GetLastError());
        if (outcomes[i]) file.temporary_name_.clear();  // it has its name: nothing to remove
        file.discard();
    }
    return outcomes;
}

std::expected<void, IoError> OutputFolder::remove_file(const std::string& name) const {
    if (!valid_entry_name(name)) return std::unexpected(IoError{ERROR_INVALID_NAME, false});
    if (!DeleteFileW(win32::widen(path_ + name).c_str())) return std::unexpected(win32::last_error());
    return {};
}

}  // namespace kestrilo::platform

// The environment, the password database, the clock, the program's small
// files and the desktop's URL handler on Linux.
#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/system.h"
#include "platform/system_linux.h"

extern char** environ;

namespace kestrilo::platform {
namespace {

// write may take fewer bytes than asked, so the rest is written until none remain; EINTR retries.
// A zero return has no errno, so it is reported through WriteError's second field with an empty
// IoError.
std::expected<void, WriteError> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
        if (wrote < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(WriteError{IoError{errno, false}, false});
        }
        if (wrote == 0) return std::unexpected(WriteError{IoError{}, true});
        bytes.remove_prefix(static_cast<std::size_t>(wrote));
    }
    return {};
}

// Closes a descriptor when it goes.
struct Descriptor {
    // -1 means no descriptor. replace_file sets it to -1 after its own close, so the destructor
    // never closes the descriptor twice.
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

std::optional<std::string> environment_value(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

std::optional<std::string> account_home() {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when it suggests no size; 16384 bytes is used then.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    while (true) {
        const int error = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
        // ERANGE means the buffer was too small. It doubles while under 1 MiB, so 16384 grows to
        // 1048576 in six steps; an ERANGE at that size falls through to nothing.
        if (error == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        // A null found means the password database has no entry for this user id.
        if (error != 0 || found == nullptr || entry.pw_dir == nullptr) return std::nullopt;
        return std::string(entry.pw_dir);
    }
}

std::int64_t now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::expected<std::string, IoError> read_whole_file(const std::string& path) {
    Descriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0) return std::unexpected(IoError{errno, false});
    std::string content;
    // Reads 64 KiB at a time until read returns 0, so the file's size is never needed in advance.
    char buffer[65536];
    while (true) {
        const ssize_t got = ::read(file.fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(IoError{errno, false});
        }
        if (got == 0) return content;
        content.append(buffer, static_cast<std::size_t>(got));
    }
}

std::expected<void, WriteError> write_whole_file(const std::string& path, std::string_view bytes) {
    Descriptor file{::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)};
    if (file.fd < 0) return std::unexpected(WriteError{IoError{errno, false}, false});
    return write_all(file.fd, bytes);
}

std::expected<void, WriteError> replace_file(const std::string& path, std::string_view bytes) {
    // mkostemp replaces the six X's in place, so temporary then names the created file. It lies
    // beside path, so the rename stays on one file system.
    std::string temporary = path + ".tmp-XXXXXX";
    Descriptor file{::mkostemp(temporary.data(), O_CLOEXEC)};
    if (file.fd < 0) return std::unexpected(WriteError{IoError{errno, false}, false});
    // Each failure after the temporary exists goes through this, removing the temporary.
    auto fail = [&](WriteError error) -> std::expected<void, WriteError> {
        ::unlink(temporary.c_str());
        return std::unexpected(error);
    };
    if (auto wrote = write_all(file.fd, bytes); !wrote) return fail(wrote.error());
    // On disk before the rename, so that a crash leaves the old file or the new one.
    if (::fsync(file.fd) != 0) return fail(WriteError{IoError{errno, false}, false});
    // close is checked because a write error can first show at close. fd becomes -1 before the
    // check, so the destructor does not close it again.
    const int closed = ::close(file.fd);
    file.fd = -1;
    if (closed != 0) return fail(WriteError{IoError{errno, false}, false});
    if (::rename(temporary.c_str(), path.c_str()) != 0)
        return fail(WriteError{IoError{errno, false}, false});
    return {};
}

IoError run_program_beside_self(const std::string& name, const std::vector<std::string>& args) {
    std::string self(PATH_MAX, '\0');
    const ssize_t length = ::readlink("/proc/self/exe", self.data(), self.size());
    if (length < 0) return IoError{errno, false};
    // readlink writes no terminating NUL; a length that fills the whole buffer may be cut short,
    // so it is refused.
    if (static_cast<std::size_t>(length) >= self.size()) return IoError{ENAMETOOLONG, false};
    self.resize(static_cast<std::size_t>(length));
    // rfind('/') + 1 keeps the folder with its slash: "/usr/bin/tool" and name "x" give
    // "/usr/bin/x".
    const std::string program = self.substr(0, self.rfind('/') + 1) + name;

    // execv takes non-const char pointers, so the arguments are copied into writable strings; the
    // list ends with the null execv requires.
    std::vector<std::string> copies = args;
    std::vector<char*> argv;
    for (std::string& arg : copies) argv.push_back(arg.data());
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    // execv returns only when it fails, with errno set.
    return IoError{errno, false};
}

int open_url_in_browser(const std::string& url) {
    // Writable copies, because the spawn takes an array of non-const char pointers.
    std::string program = "xdg-open";
    std::string argument = url;
    char* argv[] = {program.data(), argument.data(), nullptr};

    posix_spawnattr_t attributes;
    if (int error = ::posix_spawnattr_init(&attributes); error != 0) return error;
    // The handler starts with no signal blocked whatever this thread blocks.
    sigset_t none;
    sigemptyset(&none);
    ::posix_spawnattr_setsigmask(&attributes, &none);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    pid_t child = 0;
    // posix_spawnp looks up xdg-open on PATH and passes this process's environment. It returns an
    // error number instead of setting errno.
    const int error = ::posix_spawnp(&child, program.c_str(), nullptr, &attributes, argv, environ);
    ::posix_spawnattr_destroy(&attributes);
    if (error != 0) return error;

    // Reaped on a thread of its own, so no zombie stays and nobody waits.
    try {
        std::thread([child] {
            int status = 0;
            // Retries the wait when a signal interrupts it, until the child has been reaped.
            while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (const std::system_error&) {
        // No thread: the child stays unreaped until the process ends.
    }
    return 0;
}

}  // namespace kestrilo::platform

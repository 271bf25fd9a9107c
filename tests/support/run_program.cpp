#include "support/run_program.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/image_builder.h"

extern char** environ;

namespace kestrilo::testing {
namespace {

std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Closes the descriptor when the object goes.
struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

// The high-water mark of the resident memory of the process's own image, in
// KiB; 0 once it has gone. (ru_maxrss would also count the memory of the
// process that started it, which Linux carries across exec.)
std::uint64_t own_peak_kib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6));
    return 0;
}

// Waits for the child, killing it once the deadline has passed; fills the
// run's ending and its peak memory, read every few milliseconds while it
// runs (the mark only grows, so only what the last few milliseconds add is
// missed).
void wait_for(pid_t pid, const RunLimits& limits, ProgramRun& run) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    int raw = 0;
    for (;;) {
        const std::uint64_t peak = own_peak_kib(pid);
        const pid_t done = ::waitpid(pid, &raw, WNOHANG);
        if (done == pid) break;
        if (done < 0 && errno != EINTR) throw std::runtime_error("waitpid failed");
        run.peak_memory_kib = std::max(run.peak_memory_kib, peak);
        if (limits.timeout.count() > 0 && Clock::now() - start > limits.timeout && !run.timed_out) {
            run.timed_out = true;
            ::kill(pid, SIGKILL);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    run.took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    run.signal = WIFSIGNALED(raw) ? WTERMSIG(raw) : 0;
}

}  // namespace

ProgramRun run_program(const std::string& program, const std::vector<std::string>& args,
                       StandardOutput output, const RunLimits& limits) {
    TempDir dir;
    const std::string out_path = (dir / "out").string();
    const std::string err_path = (dir / "err").string();

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    Descriptor pipe_end;
    switch (output) {
    case StandardOutput::Captured:
        posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        break;
    case StandardOutput::Full:
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/full", O_WRONLY, 0);
        break;
    case StandardOutput::ClosedPipe: {
        int ends[2];
        if (::pipe(ends) != 0) throw std::runtime_error("pipe failed");
        ::close(ends[0]);  // no reader from the start: every write meets a closed pipe
        pipe_end.fd = ends[1];
        posix_spawn_file_actions_adddup2(&actions, pipe_end.fd, 1);
        posix_spawn_file_actions_addclose(&actions, pipe_end.fd);
        break;
    }
    }
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    ProgramRun run;
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) throw std::runtime_error("cannot start " + program);
    if (limits.address_space_bytes > 0) {
        // Set from outside just after the start: the program's first steps
        // (loading its libraries) allocate far less than any limit worth setting.
        const rlimit bound{limits.address_space_bytes, limits.address_space_bytes};
        if (::prlimit(pid, RLIMIT_AS, &bound, nullptr) != 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            throw std::runtime_error("cannot bound the memory of " + program);
        }
    }
    wait_for(pid, limits, run);
    run.out = slurp(out_path);
    run.err = slurp(err_path);
    return run;
}

}  // namespace kestrilo::testing

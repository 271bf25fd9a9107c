// The command layer the page talks to: one dispatcher over the program's named
// commands, the two pieces of state they share, and the seams through which
// replies and events leave the back end. Nothing here knows about a window:
// the shell implements the seams, and tests implement them with recorders.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/reply.h"
#include "platform/system.h"
#include "scan/scan.h"

namespace kestrilo::app {

// Sends events to the page. Events and replies posted from one thread reach the
// page in the order they were posted: the shell delivers both through one queue.
class EventSink {
public:
    virtual ~EventSink() = default;
    virtual void emit(std::string_view name, std::string payload_json) = 0;
};

// The application-wide cancel flag; false at start. Each stop asked for is
// also counted, so that a scan whose call arrived before a stop keeps it when
// it clears the flag at its start, however late that start comes.
struct AppCancel {
    std::atomic<bool> flag{false};
    std::atomic<std::uint64_t> requests{0};
};

// The last progress step behind a lock; empty at start. `poisoned` marks the
// lock broken after a holder failed while holding it.
struct AppProgress {
    std::mutex lock;
    std::optional<scan::ScanProgress> last{};
    bool poisoned = false;
};

// The seams through which the commands reach the system. The defaults are
// the real ones; tests replace them with fakes and fake trees.
struct BackendOptions {
    // The raw value of an environment variable, when it exists.
    std::function<std::optional<std::string>(const std::string& name)> environment =
        platform::environment_value;
    // The account's home folder from the password database.
    std::function<std::optional<std::string>()> account_home = platform::account_home;
    // Whole milliseconds since 1970-01-01 00:00:00 UTC; negative before it.
    std::function<std::int64_t()> now_ms = platform::now_ms;
    // Hands a URL to the desktop's handler without waiting for it; 0 or errno.
    std::function<int(const std::string& url)> open_url = platform::open_url_in_browser;
    // Where the volume list looks (Linux: sysfs, udev database, mount table,
    // /dev), and how it reads file-system identities.
    platform::VolumeSources volume_sources{};
    // Where the guard of our own files reads the system's views (Linux:
    // sysfs, mountinfo, /proc).
    platform::SystemRoots system_roots{};
    // Threads of the pool for previews and recoveries.
    std::size_t pool_threads = 4;
    // Threads for scans: each scan has one of its own, never waiting behind a
    // preview or a recovery; 0 leaves scans without a thread.
    std::size_t scan_threads = 64;
};

// Everything a command may touch, made once at start-up.
struct Backend;

// A back end whose events go to `events`; it owns its state and its pool.
// Destroying it never waits for running work: work still running keeps the
// shared state alive and ends on its own, its events dropped. A process that
// exits while a scan runs therefore exits at once.
std::unique_ptr<Backend, void (*)(Backend*)> make_backend(EventSink& events);
std::unique_ptr<Backend, void (*)(Backend*)> make_backend(EventSink& events,
                                                          BackendOptions options);

// The two shared states, for the shell and for tests.
AppCancel& app_cancel(Backend& backend);
AppProgress& app_progress(Backend& backend);

// Handles the call when `name` is one of the program's commands and returns
// true; the reply comes through `reply`, now or later, exactly once. Returns
// false for any other name without touching `reply`; the caller then answers
// "Command {} not found". `arguments_json` is the call's argument object as
// JSON text, handed over whole: a command that reads it on a pool's thread
// keeps this very string there, so that a recovery's tens of MB of rows are
// never held twice.
bool dispatch_command(Backend& backend, std::string_view name, std::string arguments_json,
                      ReplyHandle& reply);

// Before the process exits: asks every recovery under way to stop at its next
// piece of data, removing the file it was writing (which never takes its
// name), and waits until they have ended, at most `bound`. Recoveries that
// start later stop at once. True when none runs any more. Scans only read:
// they end with the process.
bool stop_work_before_exit(Backend& backend, std::chrono::milliseconds bound);

// "Command {} not found" with the name in the slot.
std::string command_not_found_text(std::string_view name);

}  // namespace kestrilo::app

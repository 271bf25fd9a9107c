// The command layer the page talks to: one dispatcher over the program's named
// commands, the two pieces of state they share, and the seams through which
// replies and events leave the back end. Nothing here knows about a window:
// the shell implements the seams, and tests implement them with recorders.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "scan/scan.h"

namespace kestrilo::app {

// One answer to one command call: compact JSON, or the bare error text that
// the page shows as it is.
struct Reply {
    bool is_error = false;
    std::string text{};
};

// Accepts exactly one reply; movable, callable from any thread. The function
// it wraps is the shell's delivery (or a test's recorder). A handle that is
// dropped without a reply answers with an error, so the page never waits
// forever on a promise.
class ReplyHandle {
public:
    using Deliver = std::function<void(Reply)>;
    explicit ReplyHandle(Deliver deliver);
    ReplyHandle(ReplyHandle&& other) noexcept;
    ReplyHandle& operator=(ReplyHandle&& other) noexcept;
    ReplyHandle(const ReplyHandle&) = delete;
    ReplyHandle& operator=(const ReplyHandle&) = delete;
    ~ReplyHandle();

    void resolve(std::string json);
    void reject(std::string error);
    bool answered() const { return !deliver_; }

private:
    Deliver deliver_;
};

// Sends events to the page. Events and replies posted from one thread reach the
// page in the order they were posted: the shell delivers both through one queue.
class EventSink {
public:
    virtual ~EventSink() = default;
    virtual void emit(std::string_view name, std::string payload_json) = 0;
};

// The application-wide cancel flag; false at start.
struct AppCancel {
    std::atomic<bool> flag{false};
};

// The last progress step behind a lock; empty at start. `poisoned` marks the
// lock broken after a holder failed while holding it.
struct AppProgress {
    std::mutex lock;
    std::optional<scan::ScanProgress> last{};
    bool poisoned = false;
};

// Runs blocking work (a scan, a preview, a recovery) off the thread that
// delivered the call. Returns false when no thread could be started.
class BlockingPool {
public:
    virtual ~BlockingPool() = default;
    virtual bool submit(std::uint64_t task_number, std::function<void()> work) = 0;
};

// Everything a command may touch, made once at start-up.
struct Backend;

// A back end whose events go to `events`; it owns its state and its pool.
std::unique_ptr<Backend, void (*)(Backend*)> make_backend(EventSink& events);

// Handles the call when `name` is one of the program's commands and returns
// true; the reply comes through `reply`, now or later, exactly once. Returns
// false for any other name without touching `reply`; the caller then answers
// "Command {} not found". `arguments_json` is the call's argument object as
// JSON text.
bool dispatch_command(Backend& backend, std::string_view name, std::string_view arguments_json,
                      ReplyHandle& reply);

// "Command {} not found" with the name in the slot.
std::string command_not_found_text(std::string_view name);

}  // namespace kestrilo::app

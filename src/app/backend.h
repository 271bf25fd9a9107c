// Inside the command layer: the back end's shared state, the pool for blocking
// work, the reading of a call's arguments, and the registry of the sources
// that work has opened.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/commands.h"
#include "ntfs/ntfs.h"
#include "platform/platform.h"

namespace kestrilo::app {

// ---------------------------------------------------------------------------
// The pool for blocking work (blocking_pool.cpp)
//
// Up to a fixed number of threads, started when work arrives and none is idle,
// ended after a while without work. The threads are detached and hold only the
// pool's own state: nothing ever joins them, so neither the back end's end nor
// the process's exit waits for a scan. Closing the pool drops the work still
// queued (its destructors run, which answers their calls) and lets idle threads
// end; work that runs goes on to its end.
class ThreadPool final : public BlockingPool {
public:
    explicit ThreadPool(std::size_t max_threads);
    ~ThreadPool() override;
    bool submit(std::uint64_t task_number, std::function<void()> work) override;
    void close();

    struct State;

private:
    std::shared_ptr<State> state_;
};

// ---------------------------------------------------------------------------
// Shared state

// The event sink, detached when the back end goes so that work still running
// does not send into a sink that no longer exists. Scans that overlap send
// at once; only the detach waits for the sends under way.
struct EventGate {
    std::shared_mutex lock;
    EventSink* sink = nullptr;
    void emit(std::string_view name, std::string payload);
    void detach();
};

// The sources that running work has open, as their open handles tell them
// apart (fstat: the device, and the inode of an image): a file of ours is never
// written onto a device that one of them backs. A handle that could not be
// examined is held as unknown, and while it is open no file of ours is written.
class OpenedSources {
public:
    using Identity = std::optional<platform::SourceIdentity>;
    std::uint64_t add(Identity identity);
    void remove(std::uint64_t key);
    std::vector<Identity> identities();

private:
    std::mutex lock_;
    std::uint64_t next_key_ = 0;
    std::map<std::uint64_t, Identity> open_;
};

// Holds an opened source in the registry for as long as it lives.
class OpenedSource {
public:
    OpenedSource(OpenedSources& registry, const platform::ReadOnlyFile& file);
    OpenedSource(OpenedSource&& other) noexcept;
    OpenedSource& operator=(OpenedSource&&) = delete;
    OpenedSource(const OpenedSource&) = delete;
    OpenedSource& operator=(const OpenedSource&) = delete;
    ~OpenedSource();

private:
    OpenedSources* registry_;  // null once moved from
    std::uint64_t key_;
};

// A source opened read-only for a command, held in the registry from before
// its first read until after it is closed.
struct HeldVolume {
    OpenedSource held;
    ntfs::OpenedVolume opened;  // a later member: closed first
};

// The recoveries under way, and the stop that the process's exit asks of them.
class RecoveryWatch {
public:
    const std::atomic<bool>& stop() const { return stop_; }
    // Sets the stop and waits until no recovery runs, at most `bound`; true
    // when none runs.
    bool stop_and_wait(std::chrono::milliseconds bound);

    // Counts one recovery as running for as long as it lives.
    class Running {
    public:
        explicit Running(RecoveryWatch& watch);
        Running(const Running&) = delete;
        Running& operator=(const Running&) = delete;
        ~Running();

    private:
        RecoveryWatch& watch_;
    };

private:
    std::atomic<bool> stop_{false};
    std::mutex lock_;
    std::condition_variable ended_;
    std::size_t running_ = 0;
};

struct SharedState : std::enable_shared_from_this<SharedState> {
    explicit SharedState(EventSink& events, BackendOptions options_in);

    BackendOptions options;
    AppCancel cancel;
    AppProgress progress;
    EventGate events;
    OpenedSources sources;
    RecoveryWatch recoveries;
    std::atomic<std::uint64_t> next_task{1};
    ThreadPool pool;        // previews and recoveries
    ThreadPool scan_pool;   // scans, a thread each

    // An environment variable that counts as set: present, not empty and valid UTF-8.
    std::optional<std::string> env_text(const std::string& name) const;
};

struct Backend {
    std::shared_ptr<SharedState> shared;
};

// Opens `path` read-only, holds it in the registry of opened sources, then
// reads its boot sector and, when asked, its $MFT layout.
std::expected<HeldVolume, ntfs::OpenError> open_held_volume(SharedState& shared,
                                                            const std::string& path,
                                                            ntfs::LayoutNeed need);

// ---------------------------------------------------------------------------
// Running work off the calling thread (blocking_pool.cpp)

// What a piece of blocking work answers: JSON, or the error text.
using Outcome = std::expected<std::string, std::string>;

// Runs `body` on a thread of `pool` and answers `reply` with its outcome; a
// body that throws answers "task {} panicked…", work dropped before it ran
// "task {} was cancelled", and a pool that cannot start a thread the not-started
// text at once.
void run_blocking(SharedState& shared, ThreadPool& pool, ReplyHandle& reply,
                  std::function<Outcome()> body);


// ---------------------------------------------------------------------------
// Reading a call's arguments (arguments.cpp)

// The call's argument object, parsed once; each reader names the key and the
// command in its error text. Arguments that are not JSON fail every read with
// the parser's message; a value that is not an object holds no key.
class Arguments {
public:
    Arguments(std::string_view command, std::string_view json_text);
    // The same, except that the value under `rows_key` is read as rows while
    // the text is parsed and never built as a tree (row_arguments.cpp): the
    // rows of a recovery run to tens of MB of text.
    Arguments(std::string_view command, std::string_view json_text, const char* rows_key,
              scan::FoundFileEvents::Shape shape);
    // The rows under the rows key; fails as `value` does when the key is
    // absent, and with the reader's reason when a row does not read.
    std::expected<std::vector<scan::FoundFile>, std::string> rows();

    std::expected<std::string, std::string> text(const char* key) const;
    // The value under the key, which must be present (null included).
    std::expected<const nlohmann::json*, std::string> value(const char* key) const;
    // The value under the key, or nullptr when it is absent or null.
    std::expected<const nlohmann::json*, std::string> optional(const char* key) const;
    // An optional unsigned integer: absent or null gives nothing; a float in
    // any form is refused.
    std::expected<std::optional<std::uint64_t>, std::string> optional_u64(const char* key) const;

    // The argument error for `key` with the reader's reason.
    std::string error(const char* key, std::string_view reason) const;

private:
    // The parser's message without its "[json.exception.parse_error.101] " tag.
    static std::string parse_message(const nlohmann::json::parse_error& error);

    std::string command_;
    nlohmann::json value_;
    std::optional<std::string> parse_error_;
    const char* rows_key_ = nullptr;
    // What the last value under the rows key read as; none when it is absent.
    std::optional<std::expected<std::vector<scan::FoundFile>, std::string>> rows_;
};

}  // namespace kestrilo::app

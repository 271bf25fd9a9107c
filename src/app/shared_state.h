// Everything the commands share, made once when the back end is made: the
// seams to the system, the two states of the page's calls (the cancel flag
// and the last progress step), the way to the event sink, the registry of
// opened sources, the recoveries under way and the two pools.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/commands.h"
#include "app/detachable_event_sink.h"
#include "app/opened_sources.h"
#include "app/recovery_watch.h"
#include "app/thread_pool.h"

namespace kestrilo::app {

// Work still running holds it through a reference of its own
// (shared_from_this), so it outlives the back end until that work ends.
struct SharedState : std::enable_shared_from_this<SharedState> {
    explicit SharedState(EventSink& sink, BackendOptions options_in);

    BackendOptions options;
    AppCancel cancel;
    AppProgress progress;
    DetachableEventSink events;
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

}  // namespace kestrilo::app

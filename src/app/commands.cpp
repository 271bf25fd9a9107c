// The command dispatch: the table of the program's commands, the back end's
// shared state, and the short command bodies (probe, home_dir,
// last_progress, cancel_scan). Each command answers its reply handle exactly
// once; scan_volume, preview_file and recover_files answer later, from a
// thread of the pool for blocking work (scan_command.cpp, file_commands.cpp).
#include <algorithm>
#include <array>
#include <utility>

#include "app/backend.h"
#include "app/command_bodies.h"
#include "app/messages.h"
#include "ntfs/ntfs.h"
#include "text/json_writer.h"
#include "text/text.h"

namespace kestrilo::app {

// ---------------------------------------------------------------------------
// Reply handle

ReplyHandle::ReplyHandle(Deliver deliver) : deliver_(std::move(deliver)) {}

ReplyHandle::ReplyHandle(ReplyHandle&& other) noexcept : deliver_(std::move(other.deliver_)) {
    other.deliver_ = nullptr;
}

ReplyHandle& ReplyHandle::operator=(ReplyHandle&& other) noexcept {
    if (this != &other) {
        if (deliver_) deliver_(Reply{true, messages::kNoReply});
        deliver_ = std::move(other.deliver_);
        other.deliver_ = nullptr;
    }
    return *this;
}

ReplyHandle::~ReplyHandle() {
    if (deliver_) deliver_(Reply{true, messages::kNoReply});
}

void ReplyHandle::resolve(std::string json) {
    if (!deliver_) return;
    Deliver deliver = std::exchange(deliver_, nullptr);
    deliver(Reply{false, std::move(json)});
}

void ReplyHandle::reject(std::string error) {
    if (!deliver_) return;
    Deliver deliver = std::exchange(deliver_, nullptr);
    deliver(Reply{true, std::move(error)});
}

// ---------------------------------------------------------------------------
// Shared state

void EventGate::emit(std::string_view name, std::string payload) {
    std::shared_lock hold(lock);
    if (sink != nullptr) sink->emit(name, std::move(payload));
}

void EventGate::detach() {
    std::lock_guard hold(lock);
    sink = nullptr;
}

std::uint64_t OpenedSources::add(Identity identity) {
    std::lock_guard hold(lock_);
    const std::uint64_t key = next_key_++;
    open_.emplace(key, identity);
    return key;
}

void OpenedSources::remove(std::uint64_t key) {
    std::lock_guard hold(lock_);
    open_.erase(key);
}

std::vector<OpenedSources::Identity> OpenedSources::identities() {
    std::lock_guard hold(lock_);
    std::vector<Identity> identities;
    for (const auto& [key, identity] : open_) identities.push_back(identity);
    return identities;
}

OpenedSource::OpenedSource(OpenedSources& registry, const platform::ReadOnlyFile& file)
    : registry_(&registry), key_(registry.add(platform::identify_source(file))) {}

OpenedSource::OpenedSource(OpenedSource&& other) noexcept
    : registry_(std::exchange(other.registry_, nullptr)), key_(other.key_) {}

OpenedSource::~OpenedSource() {
    if (registry_) registry_->remove(key_);
}

std::expected<HeldVolume, ntfs::OpenError> open_held_volume(SharedState& shared,
                                                            const std::string& path,
                                                            ntfs::LayoutNeed need) {
    auto volume = ntfs::open_volume(path);
    if (!volume) return std::unexpected(ntfs::OpenError{ntfs::OpenStep::Open, std::move(volume.error())});
    OpenedSource held(shared.sources, volume->file);
    auto opened = ntfs::open_ntfs_volume(std::move(*volume), path, need);
    if (!opened) return std::unexpected(std::move(opened.error()));
    return HeldVolume{std::move(held), std::move(*opened)};
}

SharedState::SharedState(EventSink& sink, BackendOptions options_in)
    : options(std::move(options_in)),
      pool(options.pool_threads),
      scan_pool(options.scan_threads) {
    events.sink = &sink;
}

RecoveryWatch::Running::Running(RecoveryWatch& watch) : watch_(watch) {
    std::lock_guard hold(watch_.lock_);
    ++watch_.running_;
}

RecoveryWatch::Running::~Running() {
    {
        std::lock_guard hold(watch_.lock_);
        --watch_.running_;
    }
    watch_.ended_.notify_all();
}

bool RecoveryWatch::stop_and_wait(std::chrono::milliseconds bound) {
    stop_.store(true);
    std::unique_lock hold(lock_);
    return ended_.wait_for(hold, bound, [this] { return running_ == 0; });
}

std::optional<std::string> SharedState::env_text(const std::string& name) const {
    auto value = options.environment ? options.environment(name) : std::nullopt;
    if (!value || value->empty() || !text::is_valid_utf8(*value)) return std::nullopt;
    return value;
}

platform::FolderGuard opened_sources_guard(SharedState& shared) {
    platform::SystemRoots roots;
    roots.sysfs = shared.options.sysfs_root;
    return [identities = shared.sources.identities(), roots](platform::DeviceId device) {
        return std::ranges::none_of(identities, [&](const OpenedSources::Identity& source) {
            return !source || platform::device_backed_by_source(device, *source, roots);
        });
    };
}

bool lands_on_opened_source(SharedState& shared, const std::string& path) {
    const auto device = platform::folder_device(path);
    // A path whose device cannot be found fails its own write; with a source
    // open it is not tried at all.
    if (!device) return !shared.sources.identities().empty();
    return !opened_sources_guard(shared)(*device);
}

namespace {

void destroy_backend(Backend* backend) {
    // Work still running keeps the state alive through its own reference and
    // ends on its own; its events go nowhere from here on.
    backend->shared->events.detach();
    backend->shared->pool.close();
    delete backend;
}

std::string json_string(std::string_view text) {
    std::string out;
    text::append_json_string(out, text);
    return out;
}

// ---------------------------------------------------------------------------
// Short commands

void probe(SharedState& shared, std::string_view arguments, ReplyHandle& reply) {
    const Arguments args("probe", arguments);
    auto tag = args.text("tag");
    if (!tag) return reply.reject(std::move(tag.error()));
    const auto path = shared.env_text("KESTRILO_PROBE_FILE");
    // Nothing of ours is written onto a volume that is being read for recovery.
    if (path && !lands_on_opened_source(shared, *path)) {
        if (auto wrote = platform::write_whole_file(*path, *tag); !wrote)
            return reply.reject(platform::write_error_text(wrote.error()));
    }
    reply.resolve("null");
}

void home_dir(SharedState& shared, std::string_view, ReplyHandle& reply) {
    std::optional<std::string> home = shared.env_text("USERPROFILE");
    if (!home) home = shared.env_text("HOME");
    if (!home && shared.options.account_home) {
        home = shared.options.account_home();
        if (home && (home->empty() || !text::is_valid_utf8(*home))) home.reset();
    }
    reply.resolve(json_string(home ? *home : "/"));
}

void last_progress(SharedState& shared, std::string_view, ReplyHandle& reply) {
    std::optional<scan::ScanProgress> copy;
    {
        std::lock_guard hold(shared.progress.lock);
        if (!shared.progress.poisoned) {
            try {
                copy = shared.progress.last;
            } catch (...) {
                shared.progress.poisoned = true;
                copy.reset();
            }
        }
    }
    reply.resolve(copy ? scan::serialize_scan_progress(*copy) : "null");
}

void cancel_scan(SharedState& shared, std::string_view, ReplyHandle& reply) {
    shared.cancel.requests.fetch_add(1);
    shared.cancel.flag.store(true);
    reply.resolve("null");
}

using Command = void (*)(SharedState&, std::string_view arguments, ReplyHandle&);

struct CommandEntry {
    std::string_view name;
    Command body;
};

constexpr std::array kCommands{
    CommandEntry{"list_volumes", list_volumes},
    CommandEntry{"scan_volume", scan_volume},
    CommandEntry{"cancel_scan", cancel_scan},
    CommandEntry{"last_progress", last_progress},
    CommandEntry{"preview_file", preview_file},
    CommandEntry{"recover_files", recover_files},
    CommandEntry{"probe", probe},
    CommandEntry{"home_dir", home_dir},
    CommandEntry{"activation_server", activation_server},
    CommandEntry{"load_ads_cache", load_ads_cache},
    CommandEntry{"save_ads_cache", save_ads_cache},
    CommandEntry{"open_ad", open_ad},
};

}  // namespace

std::unique_ptr<Backend, void (*)(Backend*)> make_backend(EventSink& events) {
    return make_backend(events, BackendOptions{});
}

std::unique_ptr<Backend, void (*)(Backend*)> make_backend(EventSink& events,
                                                          BackendOptions options) {
    auto* backend = new Backend{std::make_shared<SharedState>(events, std::move(options))};
    return {backend, destroy_backend};
}

AppCancel& app_cancel(Backend& backend) { return backend.shared->cancel; }
AppProgress& app_progress(Backend& backend) { return backend.shared->progress; }

bool dispatch_command(Backend& backend, std::string_view name, std::string_view arguments_json,
                      ReplyHandle& reply) {
    for (const CommandEntry& command : kCommands) {
        if (command.name == name) {
            command.body(*backend.shared, arguments_json, reply);
            return true;
        }
    }
    return false;
}

bool stop_work_before_exit(Backend& backend, std::chrono::milliseconds bound) {
    return backend.shared->recoveries.stop_and_wait(bound);
}

std::string command_not_found_text(std::string_view name) {
    return text::fill_slots(messages::kCommandNotFound, {name});
}

}  // namespace kestrilo::app

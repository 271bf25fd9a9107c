// The registry of opened sources: a key per open source, under a lock, and
// the guard made from the identities open at the time it is made. A source
// enters the registry before its first read and leaves it after it is closed.
#include "app/opened_sources.h"

#include <algorithm>
#include <utility>

#include "app/shared_state.h"

namespace kestrilo::app {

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

platform::FolderGuard opened_sources_guard(SharedState& shared) {
    return [identities = shared.sources.identities(),
            roots = shared.options.system_roots](const platform::FolderIdentity& folder) {
        return std::ranges::none_of(identities, [&](const OpenedSources::Identity& source) {
            return !source || platform::folder_backed_by_source(folder, *source, roots);
        });
    };
}

bool lands_on_opened_source(SharedState& shared, const std::string& path) {
    const auto folder = platform::folder_identity(path);
    // A path whose file system cannot be found fails its own write; with a
    // source open it is not tried at all.
    if (!folder) return !shared.sources.identities().empty();
    return !opened_sources_guard(shared)(*folder);
}

}  // namespace kestrilo::app

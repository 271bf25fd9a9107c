// The registry of the sources that running work has open, and the guard that
// keeps a file of ours off every device one of them backs.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ntfs/ntfs.h"
#include "platform/platform.h"

namespace kestrilo::app {

struct SharedState;

// The sources that running work has open, as their open handles tell them
// apart (the device, or an image's file system and its place there): a file of ours is never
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

// Opens `path` read-only, holds it in the registry of opened sources, then
// reads its boot sector and, when asked, its $MFT layout.
std::expected<HeldVolume, ntfs::OpenError> open_held_volume(SharedState& shared,
                                                            const std::string& path,
                                                            ntfs::LayoutNeed need);

// Says for a folder's file system whether a file of ours may be written there:
// not when a source that running work has open backs it (platform::
// folder_backed_by_source), nor while an open source
// could not be examined. The sources are those open when it is made.
platform::FolderGuard opened_sources_guard(SharedState& shared);
// The same for a file at `path` whose folder exists, by the file system of the
// nearest existing folder on its path.
bool lands_on_opened_source(SharedState& shared, const std::string& path);

}  // namespace kestrilo::app

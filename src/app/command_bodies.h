// The command bodies that the dispatch table names, each in the file of its
// subject. Every body answers `reply` exactly once, now or from the pool.
#pragma once

#include <string>
#include <string_view>

#include "app/backend.h"

namespace kestrilo::app {

// scan_command.cpp
void scan_volume(SharedState& shared, std::string_view arguments, ReplyHandle& reply);
// Stores the step in AppProgress and sends it as "scan-progress"; never fails.
void emit_progress(SharedState& shared, scan::ScanProgress step);

// file_commands.cpp
void preview_file(SharedState& shared, std::string_view arguments, ReplyHandle& reply);
void recover_files(SharedState& shared, std::string_view arguments, ReplyHandle& reply);
// Their arguments as read, or the argument error of the first that fails.
struct PreviewArguments {
    std::string path;
    scan::FoundFile file;
    std::optional<std::uint64_t> max;
};
std::expected<PreviewArguments, std::string> read_preview_arguments(std::string_view json_text);
struct RecoverArguments {
    std::string path;
    std::vector<scan::FoundFile> files;
    std::string target;
};
std::expected<RecoverArguments, std::string> read_recover_arguments(std::string_view json_text);
// The most bytes a preview returns, whatever `max` the call gives.
inline constexpr std::uint64_t PREVIEW_MAX_CAP = 1'048'576;

// volume_list.cpp
std::string serialize_volume_list(const std::vector<platform::BlockVolume>& volumes);
void list_volumes(SharedState& shared, std::string_view arguments, ReplyHandle& reply);

// ad_commands.cpp
void activation_server(SharedState& shared, std::string_view arguments, ReplyHandle& reply);
void load_ads_cache(SharedState& shared, std::string_view arguments, ReplyHandle& reply);
void save_ads_cache(SharedState& shared, std::string_view arguments, ReplyHandle& reply);
void open_ad(SharedState& shared, std::string_view arguments, ReplyHandle& reply);

// commands.cpp
// Says for a folder's device whether a file of ours may be written there: not
// when the device is (or, for a block device, lies on the disk of, or is
// stacked on) a source that running work has open, nor while an open source
// could not be examined. The sources are those open when it is made.
platform::FolderGuard opened_sources_guard(SharedState& shared);
// The same for a file at `path` whose folder exists, by the device of the
// nearest existing folder on its path.
bool lands_on_opened_source(SharedState& shared, const std::string& path);

}  // namespace kestrilo::app

// The command bodies that the dispatch table names, one file per group of
// commands, and what they share: the shared state, the reading of arguments,
// blocking work on a pool, the registry of opened sources. Every body answers
// `reply` exactly once, now or from the pool.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/arguments.h"
#include "app/blocking_task.h"
#include "app/opened_sources.h"
#include "app/shared_state.h"

namespace kestrilo::app {

// scan_commands.cpp
void scan_volume(SharedState& shared, std::string arguments, ReplyHandle& reply);
void cancel_scan(SharedState& shared, std::string arguments, ReplyHandle& reply);
void last_progress(SharedState& shared, std::string arguments, ReplyHandle& reply);
// Stores the step in AppProgress and sends it as "scan-progress"; never fails.
void emit_progress(SharedState& shared, scan::ScanProgress step);

// file_commands.cpp
void preview_file(SharedState& shared, std::string arguments, ReplyHandle& reply);
void recover_files(SharedState& shared, std::string arguments, ReplyHandle& reply);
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

// volume_commands.cpp
std::string serialize_volume_list(const std::vector<platform::VolumeEntry>& volumes);
void list_volumes(SharedState& shared, std::string arguments, ReplyHandle& reply);

// ad_commands.cpp
void activation_server(SharedState& shared, std::string arguments, ReplyHandle& reply);
void load_ads_cache(SharedState& shared, std::string arguments, ReplyHandle& reply);
void save_ads_cache(SharedState& shared, std::string arguments, ReplyHandle& reply);
void open_ad(SharedState& shared, std::string arguments, ReplyHandle& reply);

// short_commands.cpp
void probe(SharedState& shared, std::string arguments, ReplyHandle& reply);
void home_dir(SharedState& shared, std::string arguments, ReplyHandle& reply);

}  // namespace kestrilo::app

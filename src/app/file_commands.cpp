// preview_file and recover_files. Both run as a task of the pool for blocking
// work, so that a long recovery leaves the window responsive: the task reads
// the arguments (the rows may be many), opens the source read-only with its
// boot sector, hands it to the recovery library and replies once. The source
// stays in the registry of opened sources while it is open.
#include <algorithm>
#include <utility>
#include <vector>

#include "app/command_bodies.h"
#include "recover/recover.h"
#include "text/json_writer.h"

namespace kestrilo::app {
namespace {

// The calls of the recovery library, one each.
std::vector<std::byte> read_preview(const ntfs::OpenedVolume& source, const scan::FoundFile& file,
                                    std::uint64_t max) {
    return recover::preview_bytes(source, file, max);
}

std::expected<recover::RecoverReport, std::string> recover_into(
    const ntfs::OpenedVolume& source, std::span<const scan::FoundFile> files,
    const std::string& target, const std::atomic<bool>& stop) {
    return recover::recover_to_dir(source, files, target, {}, stop);
}

std::expected<HeldVolume, std::string> open_source(SharedState& shared, const std::string& path) {
    auto opened = open_held_volume(shared, path, ntfs::LayoutNeed::BootOnly);
    if (!opened) return std::unexpected(ntfs::open_error_text(opened.error()));
    return std::move(*opened);
}

std::string byte_array(std::span<const std::byte> bytes) {
    std::string out;
    out.reserve(bytes.size() * 4 + 2);
    text::JsonWriter(out, text::JsonStyle::Compact).u64_array(bytes);
    return out;
}

Outcome preview_call(SharedState& shared, const std::string& arguments) {
    const Arguments args("preview_file", arguments);
    auto path = args.text("path");
    if (!path) return std::unexpected(std::move(path.error()));
    auto file_value = args.value("file");
    if (!file_value) return std::unexpected(std::move(file_value.error()));
    auto file = scan::deserialize_found_files(**file_value);
    if (!file) return std::unexpected(args.error("file", file.error()));
    auto max = args.optional_u64("max");
    if (!max) return std::unexpected(std::move(max.error()));
    // A larger request reads as the cap, so that no call can exhaust memory.
    const std::uint64_t length =
        std::min(max->value_or(recover::PREVIEW_MAX_DEFAULT), PREVIEW_MAX_CAP);

    auto source = open_source(shared, *path);
    if (!source) return std::unexpected(std::move(source.error()));
    return byte_array(read_preview(source->opened, *file, length));
}

Outcome recover_call(SharedState& shared, const std::string& arguments) {
    const Arguments args("recover_files", arguments);
    auto path = args.text("path");
    if (!path) return std::unexpected(std::move(path.error()));
    auto files_value = args.value("files");
    if (!files_value) return std::unexpected(std::move(files_value.error()));
    const nlohmann::json& list = **files_value;
    if (!list.is_array())
        return std::unexpected(args.error("files", scan::json_invalid_type(list, "a sequence")));
    std::vector<scan::FoundFile> files;
    files.reserve(list.size());
    for (const nlohmann::json& element : list) {
        auto file = scan::deserialize_found_files(element);
        if (!file) return std::unexpected(args.error("files", file.error()));
        files.push_back(std::move(*file));
    }
    auto target = args.text("target");
    if (!target) return std::unexpected(std::move(target.error()));

    const RecoveryWatch::Running running(shared.recoveries);
    auto source = open_source(shared, *path);
    if (!source) return std::unexpected(std::move(source.error()));
    auto report = recover_into(source->opened, files, *target, shared.recoveries.stop());
    if (!report) return std::unexpected(std::move(report.error()));
    return recover::serialize_recover_report(*report);
}

}  // namespace

void preview_file(SharedState& shared, std::string_view arguments, ReplyHandle& reply) {
    run_blocking(shared, shared.pool, reply,
                 [state = shared.shared_from_this(), text = std::string(arguments)] {
        return preview_call(*state, text);
    });
}

void recover_files(SharedState& shared, std::string_view arguments, ReplyHandle& reply) {
    run_blocking(shared, shared.pool, reply,
                 [state = shared.shared_from_this(), text = std::string(arguments)] {
        return recover_call(*state, text);
    });
}

}  // namespace kestrilo::app

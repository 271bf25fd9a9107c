// preview_file and recover_files. Both run as a task of the pool for blocking
// work, so that a long recovery leaves the window responsive: the task reads
// the arguments, opens the source read-only with its boot sector, hands it to
// the recovery library and replies once. The source stays in the registry of
// opened sources while it is open. The rows (`file`, `files`) are read into
// records as the argument text is parsed, with no tree of values between: a
// recovery's rows may be tens of MB of text, and its text is let go once read.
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
    auto args = read_preview_arguments(arguments);
    if (!args) return std::unexpected(std::move(args.error()));
    // A larger request reads as the cap, so that no call can exhaust memory.
    const std::uint64_t length =
        std::min(args->max.value_or(recover::PREVIEW_MAX_DEFAULT), PREVIEW_MAX_CAP);

    auto source = open_source(shared, args->path);
    if (!source) return std::unexpected(std::move(source.error()));
    return byte_array(read_preview(source->opened, args->file, length));
}

// The text of the arguments goes once they are read: only the records stay
// for the recovery.
Outcome recover_call(SharedState& shared, std::string arguments) {
    auto args = read_recover_arguments(arguments);
    arguments = std::string();
    if (!args) return std::unexpected(std::move(args.error()));

    const RecoveryWatch::Running running(shared.recoveries);
    auto source = open_source(shared, args->path);
    if (!source) return std::unexpected(std::move(source.error()));
    auto report = recover_into(source->opened, args->files, args->target, shared.recoveries.stop());
    if (!report) return std::unexpected(std::move(report.error()));
    return recover::serialize_recover_report(*report);
}

}  // namespace

// The rows are read as the text is parsed, never as a tree of values (see
// row_arguments.cpp); the other arguments in their order, before and after.
std::expected<PreviewArguments, std::string> read_preview_arguments(std::string_view json_text) {
    Arguments args("preview_file", json_text, "file", scan::FoundFileEvents::Shape::One);
    auto path = args.text("path");
    if (!path) return std::unexpected(std::move(path.error()));
    auto file = args.rows();
    if (!file) return std::unexpected(std::move(file.error()));
    auto max = args.optional_u64("max");
    if (!max) return std::unexpected(std::move(max.error()));
    return PreviewArguments{std::move(*path), std::move(file->front()), *max};
}

std::expected<RecoverArguments, std::string> read_recover_arguments(std::string_view json_text) {
    Arguments args("recover_files", json_text, "files", scan::FoundFileEvents::Shape::List);
    auto path = args.text("path");
    if (!path) return std::unexpected(std::move(path.error()));
    auto files = args.rows();
    if (!files) return std::unexpected(std::move(files.error()));
    auto target = args.text("target");
    if (!target) return std::unexpected(std::move(target.error()));
    return RecoverArguments{std::move(*path), std::move(*files), std::move(*target)};
}

void preview_file(SharedState& shared, std::string arguments, ReplyHandle& reply) {
    run_blocking(shared, shared.pool, reply,
                 [state = shared.shared_from_this(), text = std::move(arguments)] {
        return preview_call(*state, text);
    });
}

void recover_files(SharedState& shared, std::string arguments, ReplyHandle& reply) {
    run_blocking(shared, shared.pool, reply,
                 [state = shared.shared_from_this(), text = std::move(arguments)]() mutable {
        return recover_call(*state, std::move(text));
    });
}

}  // namespace kestrilo::app

// scan_volume and the progress sink. The whole call runs as one task of the
// pool for blocking work: it reads its arguments there (so an argument error
// comes back after dispatch returned), clears the cancel flag only once they
// were read, scans, and replies from the same thread after the scan's last
// progress event, so that the shell's one queue delivers the reply last.
#include <utility>

#include "app/command_bodies.h"
#include "app/messages.h"

namespace kestrilo::app {
namespace {

// The one call of the scanner: opens the source with its $MFT layout, scans,
// and writes the reply's JSON straight from the outcome's rows.
Outcome scan_into_json(SharedState& shared, const std::string& path, bool deep,
                       const std::optional<scan::ScanFilter>& filter,
                       const std::atomic<bool>& cancel, const scan::ProgressSink& progress) {
    auto source = open_held_volume(shared, path, ntfs::LayoutNeed::WithMftLayout);
    if (!source) return std::unexpected(ntfs::scan_open_error_text(source.error()));
    auto outcome = scan::run_scan(source->opened, deep, filter.value_or(scan::ScanFilter{}),
                                  cancel, progress);
    if (!outcome) return std::unexpected(std::move(outcome.error()));
    std::string json;
    auto written = scan::write_scan_result(*outcome, scan::JsonStyle::Compact,
                                           [&json](std::string_view piece) { json += piece; });
    if (!written) return std::unexpected(std::move(written.error()));
    return json;
}

Outcome scan_call(const std::shared_ptr<SharedState>& state, const std::string& arguments) {
    const Arguments args("scan_volume", arguments);
    auto path = args.text("path");
    if (!path) return std::unexpected(std::move(path.error()));
    auto mode = args.text("mode");
    if (!mode) return std::unexpected(std::move(mode.error()));
    auto filter_value = args.optional("filter");
    if (!filter_value) return std::unexpected(std::move(filter_value.error()));
    auto filter = scan::deserialize_scan_filter(*filter_value);
    if (!filter) return std::unexpected(args.error("filter", filter.error()));

    const bool deep = *mode == "deep";
    state->cancel.flag.store(false, std::memory_order_relaxed);
    const scan::ProgressSink sink = [&state](scan::ScanProgress step) {
        emit_progress(*state, std::move(step));
    };
    return scan_into_json(*state, *path, deep, *filter, state->cancel.flag, sink);
}

}  // namespace

void scan_volume(SharedState& shared, std::string_view arguments, ReplyHandle& reply) {
    run_blocking(shared, reply,
                 [state = shared.shared_from_this(), text = std::string(arguments)] {
                     return scan_call(state, text);
                 });
}

void emit_progress(SharedState& shared, scan::ScanProgress step) {
    {
        std::lock_guard hold(shared.progress.lock);
        if (!shared.progress.poisoned) {
            try {
                shared.progress.last = step;
            } catch (...) {
                // Failed while holding the lock: the store is broken from here on.
                shared.progress.poisoned = true;
            }
        }
    }
    // The outcome of sending is ignored; the scan goes on in every case.
    try {
        shared.events.emit(messages::kScanProgressEvent, scan::serialize_scan_progress(step));
    } catch (...) {
    }
}

}  // namespace kestrilo::app

// The scan's commands: scan_volume with its progress sink, cancel_scan and
// last_progress. The cancel flag and the last progress step are the two
// states that the page's calls share.
//
// scan_volume's whole call runs on a thread of its own (the scans' pool,
// which never makes a scan wait behind a preview or a recovery): it reads its
// arguments there (so an argument error comes back after dispatch returned),
// clears the cancel flag only once they were read, and only of stops asked for
// before the call arrived, scans, and replies from the same thread after the
// scan's last progress event, so that the shell's one queue delivers the reply
// last. cancel_scan and last_progress answer in the call.
#include <mutex>
#include <optional>
#include <utility>

#include "app/command_bodies.h"
#include "app/messages.h"
#include "scan/json.h"
#include "text/json_writer.h"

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
    auto written = scan::write_scan_result(*outcome, text::JsonStyle::Compact,
                                           [&json](std::string_view piece) { json += piece; });
    if (!written) return std::unexpected(std::move(written.error()));
    return json;
}

// Clears the cancel flag at a scan's start, unless a stop was asked for after
// the scan's call arrived (`requests_at_arrival`): that stop is this scan's.
// The flag is cleared first and the count read after, so that a stop counted
// after the read sets the flag again after the clear.
void clear_stop_from_before(AppCancel& cancel, std::uint64_t requests_at_arrival) {
    cancel.flag.store(false);
    if (cancel.requests.load() != requests_at_arrival) cancel.flag.store(true);
}

Outcome scan_call(const std::shared_ptr<SharedState>& state, const std::string& arguments,
                  std::uint64_t requests_at_arrival) {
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
    clear_stop_from_before(state->cancel, requests_at_arrival);
    const scan::ProgressSink sink = [&state](scan::ScanProgress step) {
        emit_progress(*state, std::move(step));
    };
    return scan_into_json(*state, *path, deep, *filter, state->cancel.flag, sink);
}

}  // namespace

void scan_volume(SharedState& shared, std::string arguments, ReplyHandle& reply) {
    const std::uint64_t requests = shared.cancel.requests.load();
    run_blocking(shared, shared.scan_pool, reply,
                 [state = shared.shared_from_this(), text = std::move(arguments), requests] {
                     return scan_call(state, text, requests);
                 });
}

void cancel_scan(SharedState& shared, std::string, ReplyHandle& reply) {
    shared.cancel.requests.fetch_add(1);
    shared.cancel.flag.store(true);
    reply.resolve("null");
}

void last_progress(SharedState& shared, std::string, ReplyHandle& reply) {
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

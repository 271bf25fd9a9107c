// --dump-image: one scan with no progress and a cancel flag nobody sets,
// printed as indented JSON with one line feed.
#include <atomic>

#include "app/app.h"
#include "scan/json.h"
#include "text/json_writer.h"

namespace kestrilo::app {

std::expected<void, std::string> dump_image(const std::string& path, const std::string& mode,
                                            const scan::ScanFilter& filter, std::ostream& out) {
    const bool deep = mode == "deep";
    const std::atomic<bool> never_canceled{false};
    std::expected<scan::ScanOutcome, std::string> outcome = std::unexpected(std::string());
    {
        auto opened = ntfs::open_ntfs_volume(path, ntfs::LayoutNeed::WithMftLayout);
        if (!opened) return std::unexpected(ntfs::scan_open_error_text(opened.error()));
        outcome = scan::run_scan(*opened, deep, filter, never_canceled, scan::ProgressSink{});
    }  // the volume is closed: the rows need nothing more from it
    if (!outcome) return std::unexpected(std::move(outcome.error()));
    // The rows are built piece by piece as their text goes out, so neither the
    // rows nor the text stand whole in memory. The scan is finished before
    // anything goes out, so a failed scan leaves the stream untouched.
    auto written = scan::write_scan_result(
        *outcome, text::JsonStyle::Indented, [&out](std::string_view piece) {
            out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
        });
    if (!written) return std::unexpected(std::move(written.error()));
    out.put('\n');
    out.flush();
    return {};
}

}  // namespace kestrilo::app

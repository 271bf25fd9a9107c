// The scanner's side of --dump-image: one scan with no progress and a cancel
// flag nobody sets, printed as indented JSON.
#include <atomic>

#include "scan/scan.h"
#include "scan/scan_then_rows.h"

namespace kestrilo::scan {

std::expected<void, std::string> dump_image(const std::string& path, const std::string& mode,
                                            ScanFilter filter, std::ostream& out) {
    const bool deep = mode == "deep";
    const std::atomic<bool> never_canceled{false};
    // The rows are built piece by piece as their text goes out, so neither
    // the rows nor the text stand whole in memory. The scan is finished before
    // anything goes out, so a failed scan leaves the stream untouched.
    auto scanned = scan_then_rows(
        path, deep, std::optional<ScanFilter>(std::move(filter)), never_canceled, ProgressSink{},
        [&out](ScanResult& result, std::size_t row_count, const RowBuilder& build_rows) {
            auto rows = [&build_rows](std::size_t first, std::size_t count,
                                      std::vector<FoundFile>& scratch) {
                scratch.resize(count);
                build_rows(first, scratch);
                return std::span<const FoundFile>(scratch);
            };
            write_scan_text(result, row_count, rows, JsonStyle::Indented,
                            [&out](std::string_view piece) {
                                out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
                            });
            out.put('\n');
            out.flush();
        });
    if (!scanned) return std::unexpected(std::move(scanned.error()));
    return {};
}

}  // namespace kestrilo::scan

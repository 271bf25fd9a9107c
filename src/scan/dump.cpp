// The scanner's side of --dump-image: one scan with no progress and a cancel
// flag nobody sets, printed as indented JSON.
#include <atomic>

#include "scan/scan.h"

namespace kestrilo::scan {

std::expected<void, std::string> dump_image(const std::string& path, const std::string& mode,
                                            ScanFilter filter, std::ostream& out) {
    const bool deep = mode == "deep";
    const std::atomic<bool> never_canceled{false};
    auto result = scan_task(path, deep, std::optional<ScanFilter>(std::move(filter)),
                            never_canceled, ProgressSink{});
    if (!result) return std::unexpected(std::move(result.error()));

    // The scan is whole before its text goes out, so a failed scan leaves the
    // stream untouched.
    write_scan_result(*result, JsonStyle::Indented, [&out](std::string_view piece) {
        out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
    });
    out.put('\n');
    out.flush();
    return {};
}

}  // namespace kestrilo::scan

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

    // The whole text is made first, so a failed scan leaves the stream untouched.
    const std::string text = serialize_scan_result(*result, JsonStyle::Indented);
    // The line feed goes out on its own: appending it could copy the whole text.
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.put('\n');
    out.flush();
    return {};
}

}  // namespace kestrilo::scan

// JSON writers for the scan's records, through the one JsonWriter: a scan's
// reply can hold 20,000 rows with their runs and resident bytes, so the rows'
// text is made in pieces, on several threads for a long list.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <new>
#include <span>
#include <string>
#include <string_view>

#include "scan/internal/json_parts.h"
#include "scan/internal/ordered_tasks.h"
#include "scan/json.h"
#include "text/json_writer.h"

namespace kestrilo::scan {
namespace {

using text::append_json_u64;
using text::JsonStyle;
using text::JsonWriter;

void write_boot(JsonWriter& w, const BootInfo& boot) {
    w.open('{');
    w.member("bytes_per_sector", std::uint64_t{boot.bytes_per_sector});
    w.member("sectors_per_cluster", std::uint64_t{boot.sectors_per_cluster});
    w.member("cluster_size", boot.cluster_size);
    w.member("total_clusters", boot.total_clusters);
    w.member("mft_lcn", boot.mft_lcn);
    w.member("mft_record_size", std::uint64_t{boot.mft_record_size});
    w.member("volume_serial", boot.volume_serial);
    w.close('}');
}

void write_runs(JsonWriter& w, const std::vector<DataRun>& runs) {
    w.array(runs, [&w](const DataRun& run) {
        w.open('{');
        w.key("lcn");
        if (run.lcn) {
            append_json_u64(w.out(), *run.lcn);
        } else {
            w.out().append("null");
        }
        w.member("clusters", run.clusters);
        w.close('}');
    });
}

void write_bytes(JsonWriter& w, const std::optional<std::vector<std::byte>>& bytes) {
    if (!bytes) {
        w.out().append("null");
        return;
    }
    w.u64_array(*bytes);
}

void write_found_file(JsonWriter& w, const FoundFile& file) {
    w.open('{');
    w.member("id", file.id);
    w.member("volume", file.volume);
    w.member("name", file.name);
    w.member("parent", file.parent);
    w.member("size", file.size);
    w.nullable_member("modified", file.modified);
    w.member("deleted", file.deleted);
    w.member("method", method_word(file.method));
    w.nullable_member("signature", file.signature);
    w.key("runs");
    write_runs(w, file.runs);
    w.key("resident");
    write_bytes(w, file.resident);
    w.member("head_offset", file.head_offset);
    w.member("selected", file.selected);
    w.close('}');
}


// Rough size of some rows' text, so that a text grows a few times at most.
std::size_t estimated_size(std::span<const FoundFile> files, JsonStyle style) {
    std::size_t per_row = style == JsonStyle::Indented ? 420 : 300;
    std::size_t total = 1024;
    for (const FoundFile& file : files) {
        total += per_row + file.name.size() + file.parent.size() + file.volume.size() +
                 file.runs.size() * (style == JsonStyle::Indented ? 100 : 40);
        if (file.resident) {
            total += file.resident->size() * (style == JsonStyle::Indented ? 12 : 4);
        }
    }
    return total;
}

// Rows per piece of text when a reply's rows are written on several threads,
// and the fewest rows for which that is worth starting them.
constexpr std::size_t kRowsPerPiece = 128;
constexpr std::size_t kRowsForThreads = 16 * kRowsPerPiece;

// Hands out `count` rows from `first` on: rows held elsewhere, or rows built
// into `scratch` (which keeps its storage from one call to the next). Called
// from several threads at once for pieces that do not overlap.
using RowPieces = std::function<std::span<const FoundFile>(std::size_t first, std::size_t count,
                                                           std::vector<FoundFile>& scratch)>;

// The text of `result` with its `row_count` rows taken from `rows` (result.files
// is not read), handed to `sink` in consecutive pieces.
std::expected<void, std::string> write_scan_text(const ScanResult& result, std::size_t row_count,
                                                 const RowPieces& rows, JsonStyle style,
                                                 const std::function<void(std::string_view)>& sink) {
    std::string text;
    JsonWriter w(text, style, 0);
    w.open('{');
    w.member("volume", result.volume);
    w.member("mode", result.mode);
    w.key("boot");
    write_boot(w, result.boot);
    w.key("files");
    if (row_count == 0) {
        text.append("[]");
    } else {
        w.open('[');
        sink(text);
        // The rows' text is made in pieces, on several threads for a long
        // list, and handed on in order. A few slots are used in turn, so the
        // text never stands whole in memory and little fresh memory is touched.
        struct Slot {
            std::vector<FoundFile> scratch;
            std::string text;
        };
        const std::size_t pieces = (row_count + kRowsPerPiece - 1) / kRowsPerPiece;
        const unsigned threads = row_count >= kRowsForThreads ? task_threads() : 1;
        const std::size_t window = 2 * std::size_t{threads};
        std::vector<Slot> slots(window);
        auto make = [&](std::size_t k, unsigned) {
            Slot& slot = slots[k % window];
            const std::size_t first = k * kRowsPerPiece;
            const std::span<const FoundFile> piece =
                rows(first, std::min(kRowsPerPiece, row_count - first), slot.scratch);
            slot.text.clear();
            slot.text.reserve(estimated_size(piece, style));
            JsonWriter pw(slot.text, style, w.depth(), first);
            for (const FoundFile& file : piece) {
                pw.element();
                write_found_file(pw, file);
            }
        };
        auto take = [&](std::size_t k) {
            sink(slots[k % window].text);
            return TakeNext::Go;
        };
        auto written = run_tasks_in_order(
            TaskPlan{.count = pieces, .helpers = threads - 1, .window = window}, make, take);
        if (!written) return std::unexpected(std::move(written.error()));
        text.clear();
        w.close(']');
    }
    w.member("scanned_records", result.scanned_records);
    w.member("scanned_bytes", result.scanned_bytes);
    w.member("canceled", result.canceled);
    // The diag member brings its own key: start its line, then append it whole.
    w.element();
    text.append(serialize_scan_diag(result.diag, style, w.depth()));
    w.close('}');
    sink(text);
    return {};
}

}  // namespace

std::expected<void, std::string> write_scan_result(
    const ScanOutcome& outcome, JsonStyle style, const std::function<void(std::string_view)>& sink) {
    auto rows = [&outcome](std::size_t first, std::size_t count, std::vector<FoundFile>& scratch) {
        scratch.resize(count);
        outcome.build_rows(first, scratch);
        return std::span<const FoundFile>(scratch);
    };
    return write_scan_text(outcome.result(), outcome.row_count(), rows, style, sink);
}

std::string serialize_scan_result(const ScanResult& result, JsonStyle style) {
    std::string out;
    out.reserve(estimated_size(result.files, style));
    const std::span<const FoundFile> files(result.files);
    auto written = write_scan_text(
        result, files.size(),
        [files](std::size_t first, std::size_t count, std::vector<FoundFile>&) {
            return files.subspan(first, count);
        },
        style, [&out](std::string_view piece) { out.append(piece); });
    // Making text fails only when memory runs out, as it would on one thread.
    if (!written) throw std::bad_alloc();
    return out;
}

std::string_view method_word(RowMethod method) {
    switch (method) {
        case RowMethod::Mft: return "mft";
        case RowMethod::MftEmpty: return "mft-empty";
        case RowMethod::Carve: return "carve";
        case RowMethod::Other: break;
    }
    return "";
}

RowMethod row_method(std::string_view word) {
    for (const RowMethod method : {RowMethod::Mft, RowMethod::MftEmpty, RowMethod::Carve})
        if (word == method_word(method)) return method;
    return RowMethod::Other;
}

std::string serialize_scan_diag(const ScanDiag& diag, JsonStyle style, int indent) {
    std::string out;
    JsonWriter w(out, style, indent);
    // The caller has already started the line that holds the key.
    out.append(style == JsonStyle::Indented ? "\"diag\": " : "\"diag\":");
    w.open('{');
    w.member("mft_runs", diag.mft_runs);
    w.member("parsed", diag.parsed);
    w.member("in_use", diag.in_use);
    w.member("is_dir", diag.is_dir);
    w.member("base_ref", diag.base_ref);
    w.member("no_name", diag.no_name);
    w.member("system_name", diag.system_name);
    w.member("no_data", diag.no_data);
    w.member("listed", diag.listed);
    w.member("matched", diag.matched);
    w.member("truncated", diag.truncated);
    w.member("text", diag.text);
    w.close('}');
    return out;
}

std::string serialize_scan_progress(const ScanProgress& progress) {
    std::string out;
    JsonWriter w(out, JsonStyle::Compact, 0);
    w.open('{');
    w.member("done", progress.done);
    w.member("total", progress.total);
    w.member("found", progress.found);
    w.member("phase", progress.phase);
    w.close('}');
    return out;
}

}  // namespace kestrilo::scan

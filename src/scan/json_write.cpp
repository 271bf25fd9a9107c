// JSON writers for the scan's records. They write straight into one growing
// text, member by member in the records' fixed order, with no tree of JSON
// values in between: a scan's reply can hold 20,000 rows with their runs and
// resident bytes.
//
// Compact style has no white space at all. Indented style puts every member
// and array element on its own line, two spaces deeper than the line that
// opened its bracket, joins keys and values with ": ", and writes an empty
// array as [] on its key's line.
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "scan/ordered_tasks.h"
#include "scan/scan.h"
#include "scan/scan_then_rows.h"

namespace kestrilo::scan {
namespace {

void append_u64(std::string& out, std::uint64_t value) {
    char digits[20];
    const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
    (void)ec;  // 20 digits always suffice for a u64
    out.append(digits, end);
}

void append_bool(std::string& out, bool value) { out.append(value ? "true" : "false"); }

// Appends a text value, or null when there is none.
void append_optional_string(std::string& out, const std::optional<std::string>& text) {
    if (text) {
        append_json_string(out, *text);
    } else {
        out.append("null");
    }
}

// Writes the punctuation between members and elements for one style. Objects
// and arrays opened through it always get at least one member; empty arrays
// are written by the caller as [].
class Writer {
public:
    Writer(std::string& out, JsonStyle style, int indent)
        : out_(out), indented_(style == JsonStyle::Indented), depth_(indent) {}

    // A writer that goes on with the elements of a list that has `written`
    // elements already, at the indentation of its elements.
    Writer(std::string& out, JsonStyle style, int indent, std::size_t written)
        : Writer(out, style, indent) {
        first_ = written == 0;
    }

    void open(char bracket) {
        out_.push_back(bracket);
        depth_ += 2;
        first_ = true;
    }

    void close(char bracket) {
        depth_ -= 2;
        if (indented_) {
            new_line();
        }
        out_.push_back(bracket);
        first_ = false;
    }

    // Starts an array element: separator and indentation.
    void element() {
        if (!first_) {
            out_.push_back(',');
        }
        if (indented_) {
            new_line();
        }
        first_ = false;
    }

    // Starts an object member: separator, indentation, key and colon.
    void key(std::string_view name) {
        element();
        out_.push_back('"');
        out_.append(name);  // member names are plain ASCII and need no escapes
        out_.append(indented_ ? "\": " : "\":");
    }

    void member(std::string_view name, std::uint64_t value) {
        key(name);
        append_u64(out_, value);
    }
    void member(std::string_view name, std::string_view value) {
        key(name);
        append_json_string(out_, value);
    }
    void member(std::string_view name, bool value) {
        key(name);
        append_bool(out_, value);
    }
    void nullable_member(std::string_view name, const std::optional<std::string>& value) {
        key(name);
        append_optional_string(out_, value);
    }
    // Keeps string literals from choosing the bool overload.
    void member(std::string_view name, const char* value) {
        member(name, std::string_view(value));
    }

    std::string& out() { return out_; }
    bool indented() const { return indented_; }
    int depth() const { return depth_; }

private:
    void new_line() {
        out_.push_back('\n');
        out_.append(static_cast<std::size_t>(depth_), ' ');
    }

    std::string& out_;
    bool indented_;
    int depth_;  // indentation, in spaces, of the current members' lines
    bool first_ = true;
};

void write_boot(Writer& w, const BootInfo& boot) {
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

void write_runs(Writer& w, const std::vector<DataRun>& runs) {
    if (runs.empty()) {
        w.out().append("[]");
        return;
    }
    w.open('[');
    for (const DataRun& run : runs) {
        w.element();
        w.open('{');
        w.key("lcn");
        if (run.lcn) {
            append_u64(w.out(), *run.lcn);
        } else {
            w.out().append("null");
        }
        w.member("clusters", run.clusters);
        w.close('}');
    }
    w.close(']');
}

void write_bytes(Writer& w, const std::optional<std::vector<std::byte>>& bytes) {
    if (!bytes) {
        w.out().append("null");
        return;
    }
    if (bytes->empty()) {
        w.out().append("[]");
        return;
    }
    w.open('[');
    for (std::byte b : *bytes) {
        w.element();
        append_u64(w.out(), std::to_integer<std::uint64_t>(b));
    }
    w.close(']');
}

void write_found_file(Writer& w, const FoundFile& file) {
    w.open('{');
    w.member("id", file.id);
    w.member("volume", file.volume);
    w.member("name", file.name);
    w.member("parent", file.parent);
    w.member("size", file.size);
    w.nullable_member("modified", file.modified);
    w.member("deleted", file.deleted);
    w.member("method", file.method);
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

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out.push_back('"');
    std::size_t plain_from = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') {
            continue;
        }
        out.append(text.substr(plain_from, i - plain_from));
        plain_from = i + 1;
        out.push_back('\\');
        switch (c) {
            case '"': out.push_back('"'); break;
            case '\\': out.push_back('\\'); break;
            case '\b': out.push_back('b'); break;
            case '\t': out.push_back('t'); break;
            case '\n': out.push_back('n'); break;
            case '\f': out.push_back('f'); break;
            case '\r': out.push_back('r'); break;
            default:
                out.append("u00");
                out.push_back(kHex[c >> 4]);
                out.push_back(kHex[c & 0x0F]);
                break;
        }
    }
    out.append(text.substr(plain_from));
    out.push_back('"');
}

void write_scan_text(const ScanResult& result, std::size_t row_count, const RowSource& rows,
                     JsonStyle style, const std::function<void(std::string_view)>& sink) {
    std::string text;
    Writer w(text, style, 0);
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
        auto make = [&](std::size_t k) {
            Slot& slot = slots[k % window];
            const std::size_t first = k * kRowsPerPiece;
            const std::span<const FoundFile> piece =
                rows(first, std::min(kRowsPerPiece, row_count - first), slot.scratch);
            slot.text.clear();
            slot.text.reserve(estimated_size(piece, style));
            Writer pw(slot.text, style, w.depth(), first);
            for (const FoundFile& file : piece) {
                pw.element();
                write_found_file(pw, file);
            }
        };
        run_tasks_in_order(pieces, threads, make,
                           [&](std::size_t k) { sink(slots[k % window].text); }, window);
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
}

void write_scan_result(const ScanResult& result, JsonStyle style,
                       const std::function<void(std::string_view)>& sink) {
    const std::span<const FoundFile> files(result.files);
    write_scan_text(result, files.size(),
                    [files](std::size_t first, std::size_t count, std::vector<FoundFile>&) {
                        return files.subspan(first, count);
                    },
                    style, sink);
}

std::string serialize_scan_result(const ScanResult& result, JsonStyle style) {
    std::string out;
    out.reserve(estimated_size(result.files, style));
    write_scan_result(result, style, [&out](std::string_view piece) { out.append(piece); });
    return out;
}

std::string serialize_scan_diag(const ScanDiag& diag, JsonStyle style, int indent) {
    std::string out;
    Writer w(out, style, indent);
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
    Writer w(out, JsonStyle::Compact, 0);
    w.open('{');
    w.member("done", progress.done);
    w.member("total", progress.total);
    w.member("found", progress.found);
    w.member("phase", progress.phase);
    w.close('}');
    return out;
}

}  // namespace kestrilo::scan

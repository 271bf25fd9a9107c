// --diagnose: how many $MFT records survive each step of the scan's choice of
// deleted files. Records are located one by one by the fragment map; runs of
// consecutive records inside one fragment are read with one read, and when
// such a read fails its records are read one at a time, so the counts are
// those of single-record reads.
#include "app/app.h"

namespace kestrilo::app {
namespace {

constexpr std::uint64_t kDiagnoseBatch = 1024;

void count_record(const ntfs::MftRecord& record, DiagnoseCounters& counters) {
    if (record.in_use) return;
    ++counters.deleted;
    if (record.is_dir) return;
    ++counters.not_dir;
    if (record.base_ref != 0) return;
    ++counters.no_base_ref;
    if (!record.name) return;
    ++counters.has_name;
    const std::string& name = *record.name;
    if (scan::is_system_name(name)) return;
    ++counters.name_ok;
    if (scan::has_data(record)) ++counters.has_data;
    ++counters.final_files;
    if (counters.samples.size() < DIAGNOSE_MAX_SAMPLES) {
        counters.samples.push_back(name + " | size=" + std::to_string(record.data_size) +
                                   " | runs=" + std::to_string(record.runs.size()) +
                                   " | resident=" + (record.resident ? "true" : "false"));
    }
}

void parse_and_count(std::span<std::byte> bytes, std::uint64_t number, std::uint32_t record_size,
                     DiagnoseCounters& counters) {
    auto header = ntfs::parse_record_header(bytes, record_size);
    if (!header) {
        ++counters.parse_errors;
        return;
    }
    ++counters.parsed;
    // A record in use counts no further: its attributes are never read.
    if (header->in_use) return;
    count_record(ntfs::read_record(bytes, number, *header), counters);
}

}  // namespace

std::expected<DiagnoseCounters, std::string> diagnose_volume(const std::string& path) {
    auto volume = ntfs::open_volume(path);
    if (!volume) return std::unexpected(std::move(volume.error()));

    std::vector<std::byte> sector(512);
    if (auto read = ntfs::read_exact_at(*volume, 0, sector); !read)
        return std::unexpected(ntfs::io_error_text(read.error()));
    auto boot = ntfs::parse_boot_sector(sector);
    if (!boot) return std::unexpected(std::move(boot.error()));
    auto layout = ntfs::load_mft_layout(*volume, *boot);
    if (!layout) return std::unexpected(ntfs::io_error_text(layout.error()));

    DiagnoseCounters counters;
    counters.total_records = layout->record_count;
    counters.mft_runs = layout->runs.size();

    const std::uint32_t rs = boot->mft_record_size;
    const std::uint64_t total = layout->record_count;
    const auto& map = layout->fragments;
    std::vector<std::byte> batch(kDiagnoseBatch * rs);
    std::size_t hint = 0;
    for (std::uint64_t n = 0; n < total;) {
        ntfs::RecordLocation at = ntfs::locate_mft_record(map, n, rs, hint);
        if (at.kind == ntfs::RecordLocation::Kind::End) break;
        hint = at.fragment;
        const ntfs::MftFragment& fragment = map[at.fragment];
        // Records n.. whose first byte lies in this fragment; the last one may run
        // past the fragment's end and is still read as one span.
        std::uint64_t fragment_end = ntfs::saturating_add(fragment.mft_offset, fragment.length);
        std::uint64_t past = std::min(total, (fragment_end - 1) / rs + 1);
        std::uint64_t count = std::min(past - n, kDiagnoseBatch);
        if (at.kind == ntfs::RecordLocation::Kind::Skip) {
            n = past;
            continue;
        }
        auto bytes = std::span(batch).first(count * rs);
        if (ntfs::read_exact_at(*volume, at.volume_offset, bytes)) {
            for (std::uint64_t k = 0; k < count; ++k)
                parse_and_count(bytes.subspan(k * rs, rs), n + k, rs, counters);
        } else {
            for (std::uint64_t k = 0; k < count; ++k) {
                auto one = bytes.subspan(k * rs, rs);
                if (ntfs::read_exact_at(*volume, at.volume_offset + k * rs, one))
                    parse_and_count(one, n + k, rs, counters);
            }
        }
        n += count;
    }
    return counters;
}

std::string serialize_diagnose(const DiagnoseCounters& c) {
    std::string out = "{\n";
    auto member = [&](const char* key, std::uint64_t value) {
        out += "  \"";
        out += key;
        out += "\": ";
        out += std::to_string(value);
        out += ",\n";
    };
    member("total_records", c.total_records);
    member("parsed", c.parsed);
    member("parse_errors", c.parse_errors);
    member("deleted", c.deleted);
    member("not_dir", c.not_dir);
    member("no_base_ref", c.no_base_ref);
    member("has_name", c.has_name);
    member("name_ok", c.name_ok);
    member("has_data", c.has_data);
    member("final_files", c.final_files);
    member("mft_runs", c.mft_runs);
    out += "  \"samples\": ";
    if (c.samples.empty()) {
        out += "[]";
    } else {
        out += "[\n";
        for (std::size_t i = 0; i < c.samples.size(); ++i) {
            out += "    ";
            scan::append_json_string(out, c.samples[i]);
            out += i + 1 < c.samples.size() ? ",\n" : "\n";
        }
        out += "  ]";
    }
    out += "\n}";
    return out;
}

}  // namespace kestrilo::app

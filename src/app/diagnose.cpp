// --diagnose: how many $MFT records survive each step of the scan's choice of
// deleted files (classify_record, the scan's own definition). Records are
// located one by one by the fragment map; runs of consecutive records inside
// one fragment are read with one read, and when such a read fails its records
// are read one at a time (as the scan does), so the counts are those of
// single-record reads.
#include "app/app.h"
#include "text/json_writer.h"

namespace kestrilo::app {
namespace {

using scan::RecordClass;

void count_record(const ntfs::MftRecord& record, DiagnoseCounters& counters) {
    // Each class has passed every test of the chain before its own.
    const RecordClass cls = scan::classify_record(record);
    if (cls == RecordClass::InUse) return;
    ++counters.deleted;
    if (cls == RecordClass::DeletedFolder) return;
    ++counters.not_dir;
    if (cls == RecordClass::Extension) return;
    ++counters.no_base_ref;
    if (cls == RecordClass::NoName) return;
    ++counters.has_name;
    if (cls == RecordClass::SystemName) return;
    ++counters.name_ok;
    if (scan::has_data(record)) ++counters.has_data;
    ++counters.final_files;
    if (counters.samples.size() < DIAGNOSE_MAX_SAMPLES) {
        counters.samples.push_back(*record.name + " | size=" + std::to_string(record.data_size) +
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

DiagnoseCounters diagnose_volume(const ntfs::OpenedVolume& opened, const scan::ScanLimits& limits) {
    const ntfs::MftLayout& layout = opened.layout;
    DiagnoseCounters counters;
    counters.total_records = layout.record_count;
    counters.mft_runs = layout.runs.size();

    const std::uint32_t rs = opened.boot.mft_record_size;
    const std::uint64_t total = layout.record_count;
    const std::uint64_t per_read = std::max<std::uint64_t>(1, limits.records_per_batch);
    const auto& map = layout.fragments;
    // No read takes more records than the walk has.
    std::vector<std::byte> batch(std::min(per_read, total) * rs);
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
        std::uint64_t count = std::min(past - n, per_read);
        if (at.kind == ntfs::RecordLocation::Kind::Skip) {
            n = past;
            continue;
        }
        auto bytes = std::span(batch).first(count * rs);
        for (const ntfs::RecordStretch& read :
             ntfs::read_mft_batch(opened.volume, at.volume_offset, bytes, count, rs)) {
            for (std::uint64_t k = read.first; k < read.first + read.count; ++k)
                parse_and_count(bytes.subspan(k * rs, rs), n + k, rs, counters);
        }
        n += count;
    }
    return counters;
}

std::expected<DiagnoseCounters, std::string> diagnose_path(const std::string& path) {
    auto opened = ntfs::open_ntfs_volume(path, ntfs::LayoutNeed::WithMftLayout);
    if (!opened) return std::unexpected(ntfs::open_error_text(opened.error()));
    return diagnose_volume(*opened);
}

std::string serialize_diagnose(const DiagnoseCounters& c) {
    std::string out;
    text::JsonWriter w(out, text::JsonStyle::Indented);
    w.open('{');
    w.member("total_records", c.total_records);
    w.member("parsed", c.parsed);
    w.member("parse_errors", c.parse_errors);
    w.member("deleted", c.deleted);
    w.member("not_dir", c.not_dir);
    w.member("no_base_ref", c.no_base_ref);
    w.member("has_name", c.has_name);
    w.member("name_ok", c.name_ok);
    w.member("has_data", c.has_data);
    w.member("final_files", c.final_files);
    w.member("mft_runs", c.mft_runs);
    w.key("samples");
    w.string_array(c.samples);
    w.close('}');
    return out;
}

}  // namespace kestrilo::app

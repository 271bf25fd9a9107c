// --diagnose: the path opened with its $MFT layout, the counters of the walk
// (scan::diagnose_mft, which walks the $MFT as the scan does) and their
// indented JSON.
#include "app/app.h"
#include "text/json_writer.h"

namespace kestrilo::app {

std::expected<DiagnoseCounters, std::string> diagnose_path(const std::string& path) {
    auto opened = ntfs::open_ntfs_volume(path, ntfs::LayoutNeed::WithMftLayout);
    if (!opened) return std::unexpected(ntfs::open_error_text(opened.error()));
    return scan::diagnose_mft(*opened);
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

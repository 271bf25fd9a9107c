// A whole volume of any bytes, as a user would meet a damaged disk: the quick
// scan of --dump-image and of the window (which must agree), the deep scan,
// and the preview and recovery of every row the deep scan lists, read back
// from its JSON as the page sends it. The volume lies in an in-memory file,
// the recovery goes into a temporary folder that is emptied after each input.
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "fuzz/harness.h"
#include "ntfs/ntfs.h"
#include "recover/recover.h"
#include "scan/scan.h"

namespace kestrilo::fuzz {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A row whose runs claim more than this (up to its size) is scanned and
// previewed but not recovered: every byte of it would be written, and a
// mutated size reaches 2^64.
constexpr std::uint64_t kMaxRecoveredBytes = 16u << 20;

// The volume as a memory file reached by its /proc path, and the target folder.
class Workspace {
public:
    Workspace() {
        fd_ = memfd_create("kestrilo-fuzz-volume", MFD_CLOEXEC);
        if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "memfd_create");
        volume_path_ = "/proc/self/fd/" + std::to_string(fd_);
        std::string pattern = (fs::temp_directory_path() / "kestrilo-fuzz-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
            throw std::system_error(errno, std::generic_category(), "mkdtemp");
        root_ = pattern;
        target_ = root_ / "restore";
    }
    ~Workspace() {
        close(fd_);
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    Workspace(const Workspace&) = delete;
    Workspace& operator=(const Workspace&) = delete;

    void hold(Input bytes) {
        if (ftruncate(fd_, 0) != 0) throw std::system_error(errno, std::generic_category());
        std::size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = pwrite(fd_, bytes.data() + done, bytes.size() - done,
                               static_cast<off_t>(done));
            if (n <= 0) throw std::system_error(errno, std::generic_category(), "pwrite");
            done += static_cast<std::size_t>(n);
        }
    }

    std::vector<std::byte> held() const {
        std::vector<std::byte> bytes(static_cast<std::size_t>(lseek(fd_, 0, SEEK_END)));
        if (pread(fd_, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()))
            bytes.clear();
        return bytes;
    }

    const std::string& volume_path() const { return volume_path_; }
    const fs::path& target() const { return target_; }

private:
    int fd_ = -1;
    std::string volume_path_;
    fs::path root_;
    fs::path target_;
};

Workspace& workspace() {
    static Workspace space;
    return space;
}

// The bytes that recovering a row would walk: its runs up to its size.
std::uint64_t claimed_bytes(const scan::FoundFile& row, std::uint64_t cluster_size) {
    if (row.resident) return row.resident->size();
    const std::uint64_t limit = ntfs::saturating_add(row.head_offset, row.size);
    std::uint64_t n = 0;
    for (const auto& run : row.runs) {
        const std::uint64_t take =
            std::min(limit - n, ntfs::saturating_mul(run.clusters, cluster_size));
        if (take == 0) break;
        n += take;
    }
    return n;
}

json parsed(const std::string& text) { return json::parse(text, nullptr, false); }

void check_scan(const scan::ScanResult& result) {
    FUZZ_CHECK(result.files.size() == result.diag.listed);
    FUZZ_CHECK(result.scanned_records == result.diag.parsed);
    FUZZ_CHECK(result.diag.listed <= result.diag.matched);
    FUZZ_CHECK(!parsed(scan::serialize_scan_result(result, scan::JsonStyle::Indented))
                    .is_discarded());
}

// Every row the way the page sends it back: read from the scan's JSON.
std::vector<scan::FoundFile> rows_from_json(const scan::ScanResult& result) {
    const json reply = parsed(scan::serialize_scan_result(result, scan::JsonStyle::Compact));
    FUZZ_CHECK(!reply.is_discarded());
    std::vector<scan::FoundFile> rows;
    if (reply.is_discarded()) return rows;
    for (const json& element : reply["files"]) {
        auto row = scan::deserialize_found_files(element);
        FUZZ_CHECK(row.has_value());
        if (row) rows.push_back(std::move(*row));
    }
    FUZZ_CHECK(rows == result.files);
    return rows;
}

void recover_rows(const std::string& path, const std::vector<scan::FoundFile>& rows) {
    auto opened = ntfs::open_ntfs_volume(path, ntfs::LayoutNeed::BootOnly);
    FUZZ_CHECK(opened.has_value());  // the scans opened it
    if (!opened) return;
    const ntfs::BootInfo& boot = opened->boot;

    std::vector<scan::FoundFile> chosen;
    for (const auto& row : rows) {
        const auto preview =
            recover::preview_bytes(*opened, row, recover::PREVIEW_MAX_DEFAULT);
        FUZZ_CHECK(preview.size() <= recover::PREVIEW_MAX_DEFAULT);
        if (claimed_bytes(row, boot.cluster_size) <= kMaxRecoveredBytes) chosen.push_back(row);
    }

    const fs::path& target = workspace().target();
    auto report = recover::recover_to_dir(*opened, chosen, target.string());
    FUZZ_CHECK(report.has_value());
    if (report) {
        FUZZ_CHECK(report->checks.size() == chosen.size());
        FUZZ_CHECK(report->written + report->errors.size() == chosen.size());
        FUZZ_CHECK(!parsed(recover::serialize_recover_report(*report)).is_discarded());
        std::uint64_t files = 0;
        std::uint64_t bytes = 0;
        for (const auto& entry : fs::directory_iterator(target)) {
            ++files;
            bytes += entry.file_size();
        }
        FUZZ_CHECK(files <= report->written);  // two rows may share an output name
        if (files == report->written) FUZZ_CHECK(bytes <= report->bytes);
    }
    std::error_code ignored;
    fs::remove_all(target, ignored);
}

}  // namespace

void whole_image(Input input) {
    Workspace& space = workspace();
    space.hold(input);
    const std::string& path = space.volume_path();
    const std::atomic<bool> never{false};

    // --dump-image's road and the window's road give the same quick scan.
    std::ostringstream dumped;
    auto dump = app::dump_image(path, "quick", {}, dumped);
    auto quick = scan::scan_task(path, false, std::nullopt, never, {});
    FUZZ_CHECK(dump.has_value() == quick.has_value());
    if (!quick) {
        FUZZ_CHECK(dumped.str().empty());
        FUZZ_CHECK(space.held() == std::vector<std::byte>(input.begin(), input.end()));
        return;
    }
    check_scan(*quick);
    FUZZ_CHECK(parsed(dumped.str()) ==
               parsed(scan::serialize_scan_result(*quick, scan::JsonStyle::Indented)));

    // The walk's steps stay within its record count; the carving's last step
    // may report more than the volume's length.
    auto progress = [](const scan::ScanProgress& step) {
        const std::string_view phase = step.phase;
        FUZZ_CHECK(!phase.empty());
        if (phase == "MFT") FUZZ_CHECK(step.done < step.total);
        if (phase == "整理结果") FUZZ_CHECK(step.done == step.total);
    };
    auto deep = scan::scan_task(path, true, std::nullopt, never, progress);
    FUZZ_CHECK(deep.has_value());
    if (deep) {
        check_scan(*deep);
        recover_rows(path, rows_from_json(*deep));
    }
    FUZZ_CHECK(space.held() == std::vector<std::byte>(input.begin(), input.end()));
}

}  // namespace kestrilo::fuzz

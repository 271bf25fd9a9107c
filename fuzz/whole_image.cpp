// A whole volume of any bytes, as a user would meet a damaged disk: the quick
// scan of --dump-image and of the window (which must agree), --diagnose (whose
// counts must agree with the quick scan's), the deep scan, and the preview and
// recovery of every row the deep scan lists, read back from its JSON as the
// page sends it. The volume lies in an in-memory file, the recovery goes into
// a temporary folder on another file system (the recovery refuses a target on
// the source's own), emptied after each input.
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "fuzz/harness.h"
#include "ntfs/ntfs.h"
#include "recover/recover.h"
#include "scan/json.h"
#include "text/json_writer.h"

namespace kestrilo::fuzz {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

dev_t device_of(const fs::path& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0)
        throw std::system_error(errno, std::generic_category(), "stat " + path.string());
    return info.st_dev;
}

// The target's parent: a RAM-backed folder when there is one (every input
// writes its rows), else the temporary folder.
fs::path target_parent() {
    std::error_code error;
    if (fs::is_directory("/dev/shm", error) && access("/dev/shm", W_OK) == 0) return "/dev/shm";
    return fs::temp_directory_path();
}

// The volume as a memory file reached by its /proc path, and the target folder.
class Workspace {
public:
    Workspace() {
        fd_ = memfd_create("kestrilo-fuzz-volume", MFD_CLOEXEC);
        if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "memfd_create");
        volume_path_ = "/proc/self/fd/" + std::to_string(fd_);
        std::string pattern = (target_parent() / "kestrilo-fuzz-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
            throw std::system_error(errno, std::generic_category(), "mkdtemp");
        root_ = pattern;
        target_ = root_ / "restore";
        // A target on the volume's file system is refused, and every input
        // would test the refusal alone.
        struct stat volume {};
        if (fstat(fd_, &volume) != 0) throw std::system_error(errno, std::generic_category(), "fstat");
        if (volume.st_dev == device_of(root_))
            throw std::runtime_error("the volume and the recovery target " + root_.string() +
                                     " lie on one file system");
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

json parsed(const std::string& text) { return json::parse(text, nullptr, false); }

void check_scan(const scan::ScanResult& result) {
    FUZZ_CHECK(result.files.size() == result.diag.listed);
    FUZZ_CHECK(result.scanned_records == result.diag.parsed);
    FUZZ_CHECK(result.diag.listed <= result.diag.matched);
    FUZZ_CHECK(!parsed(scan::serialize_scan_result(result, text::JsonStyle::Indented))
                    .is_discarded());
}

// Every row the way the page sends it back: the scan's JSON rows read by the
// reader that the commands read rows with.
std::vector<scan::FoundFile> rows_from_json(const scan::ScanResult& result) {
    const json reply = parsed(scan::serialize_scan_result(result, text::JsonStyle::Compact));
    FUZZ_CHECK(!reply.is_discarded());
    if (reply.is_discarded()) return {};
    auto rows = scan::read_found_files(reply["files"].dump(), scan::FoundFileEvents::Shape::List);
    FUZZ_CHECK(rows.has_value());
    if (!rows) return {};
    FUZZ_CHECK(*rows == result.files);
    return std::move(*rows);
}

void recover_rows(const std::string& path, const std::vector<scan::FoundFile>& rows) {
    auto opened = ntfs::open_ntfs_volume(path, ntfs::LayoutNeed::BootOnly);
    FUZZ_CHECK(opened.has_value());  // the scans opened it
    if (!opened) return;

    for (const auto& row : rows) {
        const auto preview = recover::preview_bytes(*opened, row, recover::PREVIEW_MAX_DEFAULT);
        FUZZ_CHECK(preview.size() <= recover::PREVIEW_MAX_DEFAULT);
    }

    const fs::path& target = workspace().target();
    auto report = recover::recover_to_dir(*opened, rows, target.string());
    if (!report) {
        // The workspace keeps the target off the volume's file system: a
        // refusal here means that no input tests the recovery at all.
        std::fprintf(stderr, "recovery refused: %s\n", report.error().c_str());
        FUZZ_CHECK(report.has_value());
        return;
    }
    FUZZ_CHECK(report->checks.size() == rows.size());
    FUZZ_CHECK(report->written + report->errors.size() == rows.size());
    FUZZ_CHECK(!parsed(recover::serialize_recover_report(*report)).is_discarded());
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
    for (const auto& entry : fs::directory_iterator(target)) {
        ++files;
        bytes = ntfs::saturating_add(bytes, entry.file_size());  // as the report sums
    }
    FUZZ_CHECK(files <= report->written);  // two rows may share an output name
    if (files == report->written) FUZZ_CHECK(bytes == report->bytes);
    std::error_code ignored;
    fs::remove_all(target, ignored);
}

// Runs a command-line mode as the program's entry would; its exit status.
struct CommandRun {
    int status = 0;
    std::string out;
    std::string err;
};

CommandRun run_cli(const std::vector<std::string>& args) {
    std::ostringstream out;
    std::ostringstream err;
    const int status = app::run_command_line(app::parse_command_line(args), out, err);
    return {status, out.str(), err.str()};
}

// --diagnose walks the same records as the quick scan, one by one, and its
// chain of counts is the scan's choice of deleted files: each counter is the
// one before it less what the scan counts at that step. Exact while no
// candidate list is trimmed, which takes far more records than a fuzzing
// input holds.
void check_diagnose(const CommandRun& run, const scan::ScanResult& quick) {
    FUZZ_CHECK(run.status == 0);
    FUZZ_CHECK(run.err.empty());
    FUZZ_CHECK(run.out.ends_with('\n'));
    const json counters = parsed(run.out);
    FUZZ_CHECK(counters.is_object());
    if (!counters.is_object()) return;
    auto count = [&](const char* key) { return counters.value(key, std::uint64_t{0}); };
    const scan::ScanDiag& d = quick.diag;
    FUZZ_CHECK(count("parsed") == d.parsed);
    FUZZ_CHECK(count("parsed") - count("deleted") == d.in_use);
    FUZZ_CHECK(count("deleted") - count("not_dir") == d.is_dir);
    FUZZ_CHECK(count("not_dir") - count("no_base_ref") == d.base_ref);
    FUZZ_CHECK(count("no_base_ref") - count("has_name") == d.no_name);
    FUZZ_CHECK(count("has_name") - count("name_ok") == d.system_name);
    FUZZ_CHECK(count("final_files") == count("name_ok"));
    FUZZ_CHECK(count("final_files") - count("has_data") == d.no_data);
    FUZZ_CHECK(count("final_files") == d.matched);
    FUZZ_CHECK(count("mft_runs") == d.mft_runs);
    FUZZ_CHECK(counters["samples"].size() ==
               std::min<std::uint64_t>(count("final_files"), app::DIAGNOSE_MAX_SAMPLES));
}

}  // namespace

void whole_image(Input input) {
    Workspace& space = workspace();
    space.hold(input);
    const std::string& path = space.volume_path();

    // --dump-image's road and the window's road give the same quick scan.
    const CommandRun dump = run_cli({"kestrilo", "--dump-image", path, "quick"});
    const CommandRun diagnose = run_cli({"kestrilo", "--diagnose", path});
    auto quick = scan_image(path, false, {});
    FUZZ_CHECK((dump.status == 0) == quick.has_value());
    if (!quick) {
        for (const CommandRun* failed : {&dump, &diagnose}) {
            FUZZ_CHECK(failed->status == 1);
            FUZZ_CHECK(failed->out.empty());
            FUZZ_CHECK(failed->err.size() > 1 && failed->err.ends_with('\n'));
        }
        FUZZ_CHECK(space.held() == std::vector<std::byte>(input.begin(), input.end()));
        return;
    }
    check_scan(*quick);
    FUZZ_CHECK(parsed(dump.out) ==
               parsed(scan::serialize_scan_result(*quick, text::JsonStyle::Indented)));
    check_diagnose(diagnose, *quick);

    // The walk's steps stay within its record count; the carving's last step
    // may report more than the volume's length.
    auto progress = [](const scan::ScanProgress& step) {
        const std::string_view phase = step.phase;
        FUZZ_CHECK(!phase.empty());
        if (phase == "MFT") FUZZ_CHECK(step.done < step.total);
        if (phase == "整理结果") FUZZ_CHECK(step.done == step.total);
    };
    auto deep = scan_image(path, true, progress);
    FUZZ_CHECK(deep.has_value());
    if (deep) {
        check_scan(*deep);
        recover_rows(path, rows_from_json(*deep));
    }
    FUZZ_CHECK(space.held() == std::vector<std::byte>(input.begin(), input.end()));
}

}  // namespace kestrilo::fuzz

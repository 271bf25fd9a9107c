// Recovery into a target folder.
//
// A row's runs may claim any size (a damaged record, a carved header that lies),
// so run content is streamed: the bytes before the file's first byte are
// skipped, the first 512 content bytes are gathered, and only when they are not
// "cleared" is the output file created and then written piece by piece. The
// verdict is finished with the read's outcome once the walk ends. What the
// report says is what judging and writing the whole content at once would say;
// only the memory held differs (a piece of the run reader, a 512-byte head).
#include <algorithm>

#include "ntfs/ntfs.h"
#include "recover/messages.h"
#include "recover/recover.h"

namespace kestrilo::recover {
namespace {

bool head_is_cleared(std::span<const std::byte> head) {
    const auto all = [head](std::byte value) {
        return std::all_of(head.begin(), head.end(), [value](std::byte b) { return b == value; });
    };
    return head.empty() || all(std::byte{0x00}) || all(std::byte{0xFF});
}

std::string file_error(const std::string& name, const std::string& text) {
    return ntfs::fill_slots(messages::kFileFailed, {name, text});
}

// One output file being written; on a failed write the partial file is removed.
class OutputWriter {
public:
    OutputWriter(const platform::OutputFolder& folder, std::string file_name, std::string row_name)
        : folder_(folder), file_name_(std::move(file_name)), row_name_(std::move(row_name)) {}

    // Creates the file; false (with the error kept) when that fails.
    bool create() {
        auto file = folder_.create_file(file_name_);
        if (!file) {
            error_ = file_error(row_name_, platform::io_error_text(file.error()));
            return false;
        }
        file_ = std::move(*file);
        open_ = true;
        return true;
    }

    // Writes the bytes; on failure the file is closed and removed, and the error kept.
    bool write(std::span<const std::byte> bytes) {
        if (!open_) return false;
        auto put = file_.write_all(bytes);
        if (put) return true;
        error_ = file_error(row_name_, platform::write_error_text(put.error()));
        file_ = platform::OutputFile();
        open_ = false;
        (void)folder_.remove_file(file_name_);  // a failed removal changes nothing more
        return false;
    }

    // Closes the file; true when it was created and every write succeeded.
    bool finish() {
        file_ = platform::OutputFile();
        return open_;
    }

    const std::optional<std::string>& error() const { return error_; }

private:
    const platform::OutputFolder& folder_;
    std::string file_name_;
    std::string row_name_;
    platform::OutputFile file_;
    bool open_ = false;
    std::optional<std::string> error_;
};

// The sink of the run walk for one row.
class RunContentStream {
public:
    RunContentStream(OutputWriter& writer, std::uint64_t head_offset)
        : writer_(writer), head_offset_(head_offset) {}

    bool take(std::span<const std::byte> piece) {
        if (skipped_ < head_offset_) {
            const auto skip = static_cast<std::size_t>(
                std::min<std::uint64_t>(head_offset_ - skipped_, piece.size()));
            skipped_ += skip;
            piece = piece.subspan(skip);
        }
        if (piece.empty()) return true;
        length_ += piece.size();
        const std::size_t missing = HEAD_CHECK_BYTES - head_.size();
        const std::size_t to_head = std::min(missing, piece.size());
        head_.insert(head_.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(to_head));

        switch (state_) {
            case State::Gathering:
                if (head_.size() < HEAD_CHECK_BYTES) return true;
                // The head is whole. The content before this piece is the start of
                // head_; this piece follows it whole.
                if (!start(head_.size() - to_head)) return state_ != State::Cleared;
                writer_.write(piece);
                return true;
            case State::Writing:
                writer_.write(piece);
                return true;
            case State::Cleared:
                return false;
            case State::NotWritten:
                // Nothing more is written, but the walk goes on: the verdict needs
                // to know whether the rest of the runs could be read.
                return true;
        }
        return true;
    }

    // After the walk: a head that never reached 512 bytes is judged now.
    void end_of_content() {
        if (state_ == State::Gathering) start(head_.size());
    }

    std::span<const std::byte> head() const { return head_; }
    std::uint64_t length() const { return length_; }

private:
    enum class State { Gathering, Writing, Cleared, NotWritten };

    // Decides on the head; when it is not cleared, creates the file and writes the
    // first `earlier` content bytes, all of which sit in head_. False when nothing
    // more is to be written.
    bool start(std::size_t earlier) {
        if (head_is_cleared(head_)) {
            state_ = State::Cleared;
            return false;
        }
        if (!writer_.create() ||
            !writer_.write(std::span<const std::byte>(head_).first(earlier))) {
            state_ = State::NotWritten;
            return false;
        }
        state_ = State::Writing;
        return true;
    }

    OutputWriter& writer_;
    std::uint64_t head_offset_;
    std::uint64_t skipped_ = 0;
    std::uint64_t length_ = 0;
    std::vector<std::byte> head_;
    State state_ = State::Gathering;
};

// Judges and writes one row, and records the outcome in the report.
void recover_one(const Volume& volume, std::uint64_t cluster_size, std::uint32_t sector_size,
                 const FoundFile& file, const platform::OutputFolder& folder,
                 RecoverReport& report) {
    OutputWriter writer(folder, output_file_name(file.id, file.name), file.name);
    ContentCheck check;
    std::uint64_t length = 0;

    if (file.resident) {
        const std::span<const std::byte> content = *file.resident;
        length = content.size();
        check = content_verdict(file.name, content, std::nullopt);
        if (check.status != status_word(CheckStatus::Cleared) && writer.create())
            writer.write(content);
    } else {
        RunContentStream stream(writer, file.head_offset);
        const RunWalk walk = walk_runs(
            volume, cluster_size, sector_size, file.runs,
            ntfs::saturating_add(file.head_offset, file.size),
            [&stream](std::span<const std::byte> piece) { return stream.take(piece); });
        stream.end_of_content();
        length = stream.length();
        check = content_verdict_from_head(file.name, stream.head(), length,
                                          ReadOutcome{walk.error, walk.complete, file.size});
    }

    const bool written = writer.finish();
    if (check.status == status_word(CheckStatus::Cleared)) {
        report.errors.push_back(ntfs::fill_slots(messages::kNothingToRecover, {file.name}));
    } else if (!written) {
        report.errors.push_back(writer.error().value_or(file.name));
    } else {
        report.written += 1;
        report.bytes = ntfs::saturating_add(report.bytes, length);
    }
    report.checks.push_back(std::move(check));
}

}  // namespace

bool target_is_absolute(std::string_view target) { return target.starts_with('/'); }

std::optional<std::string> source_disk_conflict(std::string_view source, const std::string& target,
                                                const std::string& sysfs_root) {
    std::string_view text = source;
    while (!text.empty() && (text.back() == '/' || text.back() == '\\')) text.remove_suffix(1);
    if (text.empty()) return std::nullopt;

    const auto source_device = platform::source_device(std::string(source));
    const auto target_device = platform::folder_device(target);
    if (!source_device || !target_device) return std::nullopt;

    bool same_disk = source_device->device == *target_device;
    if (!same_disk && source_device->block_device) {
        // A raw source: every partition of its disk is off limits too, and so is
        // a target stacked on them (LVM, dm-crypt, RAID).
        const auto source_disks = platform::disks_of(source_device->device, sysfs_root);
        for (const platform::DeviceId disk : platform::disks_of(*target_device, sysfs_root)) {
            same_disk = same_disk || std::find(source_disks.begin(), source_disks.end(), disk) !=
                                         source_disks.end();
        }
    }
    if (!same_disk) return std::nullopt;
    return ntfs::fill_slots(messages::kTargetOnSource, {text});
}

std::expected<RecoverReport, std::string> recover_to_dir(const Volume& volume,
                                                         std::uint64_t cluster_size,
                                                         std::uint32_t sector_size,
                                                         std::span<const FoundFile> files,
                                                         const std::string& target,
                                                         const std::string& read_path) {
    if (!target_is_absolute(target)) return std::unexpected(messages::kTargetNotAbsolute);
    if (!files.empty()) {
        if (auto refusal = source_disk_conflict(files.front().volume, target))
            return std::unexpected(std::move(*refusal));
    }
    if (auto refusal = source_disk_conflict(read_path, target))
        return std::unexpected(std::move(*refusal));

    if (auto made = platform::create_folders(target); !made)
        return std::unexpected(platform::io_error_text(made.error()));
    auto folder = platform::OutputFolder::open(target);
    if (!folder) return std::unexpected(platform::io_error_text(folder.error()));

    RecoverReport report;
    report.target = target;
    for (const FoundFile& file : files)
        recover_one(volume, cluster_size, sector_size, file, *folder, report);
    return report;
}

std::string serialize_recover_report(const RecoverReport& report) {
    std::string out;
    scan::JsonWriter w(out, scan::JsonStyle::Compact);
    w.open('{');
    w.member("written", report.written);
    w.member("bytes", report.bytes);
    w.member("target", report.target);
    w.key("errors");
    if (report.errors.empty()) {
        out.append("[]");
    } else {
        w.open('[');
        for (const std::string& error : report.errors) w.string_element(error);
        w.close(']');
    }
    w.key("checks");
    write_checks(w, report.checks);
    w.close('}');
    return out;
}

}  // namespace kestrilo::recover

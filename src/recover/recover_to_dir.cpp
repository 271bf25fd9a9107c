// Recovery into a target folder.
//
// The target folder is opened one component at a time, and every folder that
// would be written into (one about to get a new folder, and the final one) is
// asked, by the device of the open folder, whether the source backs it; only
// then is anything made. The source is known by its open handle, never by a
// path a caller passes.
//
// A row's runs may claim any size (a damaged record, a carved header that lies),
// so run content is streamed: the walk starts at the file's first byte, the
// first 512 content bytes are gathered, and only when they are not "cleared"
// is the output file created and then written piece by piece, zeros (sparse
// or unreadable clusters) as holes. The verdict is finished with the read's
// outcome once the walk ends. A file is not started when the bytes it would
// write exceed the target's free space, and a failed write ends its walk at
// once. What the report says is what judging and writing the whole content at
// once would say; only the memory held differs (a piece of the run reader, a
// 512-byte head).
#include <algorithm>

#include "ntfs/ntfs.h"
#include "recover/messages.h"
#include "recover/recover.h"

namespace kestrilo::recover {
namespace {

std::string file_error(const std::string& name, const std::string& text) {
    return ntfs::fill_slots(messages::kFileFailed, {name, text});
}

// One output file being written; on a failed write the partial file is removed.
class OutputWriter {
public:
    OutputWriter(const platform::OutputFolder& folder, std::string file_name)
        : folder_(folder), file_name_(std::move(file_name)) {}

    // Creates the file; false (with the error kept) when that fails.
    bool create() {
        auto file = folder_.create_file(file_name_);
        if (!file) {
            failure_ = platform::io_error_text(file.error());
            return false;
        }
        file_ = std::move(*file);
        open_ = true;
        return true;
    }

    bool write(std::span<const std::byte> bytes) {
        return open_ && (bytes.empty() || succeeded(file_.write_all(bytes)));
    }
    bool skip(std::uint64_t count) { return open_ && succeeded(file_.skip(count)); }

    // Closes the file; true when it was created and every write succeeded.
    bool finish() {
        if (open_) succeeded(file_.finish());
        file_ = platform::OutputFile();
        return open_;
    }

    // The text of the creation or write that failed.
    const std::optional<std::string>& failure() const { return failure_; }

private:
    // On failure the file is closed and removed, and the error kept.
    bool succeeded(const std::expected<void, platform::WriteError>& put) {
        if (put) return true;
        failure_ = platform::write_error_text(put.error());
        file_ = platform::OutputFile();
        open_ = false;
        (void)folder_.remove_file(file_name_);  // a failed removal changes nothing more
        return false;
    }

    const platform::OutputFolder& folder_;
    std::string file_name_;
    platform::OutputFile file_;
    bool open_ = false;
    std::optional<std::string> failure_;
};

// The sink of the run walk for one row: gathers the head, then writes.
class RunContentStream {
public:
    explicit RunContentStream(OutputWriter& writer) : writer_(writer) {}

    RunSink sink() {
        return RunSink{[this](std::span<const std::byte> piece) { return take(piece); },
                       [this](std::uint64_t count) { return take_zeros(count); }};
    }

    // After the walk: a head that never reached 512 bytes is judged now.
    void end_of_content() {
        if (state_ == State::Gathering) start();
    }

    std::span<const std::byte> head() const { return head_; }
    std::uint64_t length() const { return length_; }

private:
    enum class State { Gathering, Writing, Stopped };

    bool take(std::span<const std::byte> piece) {
        length_ += piece.size();
        if (state_ == State::Writing) return writer_.write(piece);
        if (state_ == State::Stopped) return false;
        const std::size_t to_head = std::min(HEAD_CHECK_BYTES - head_.size(), piece.size());
        head_.insert(head_.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(to_head));
        if (head_.size() < HEAD_CHECK_BYTES) return true;
        return start() && writer_.write(piece.subspan(to_head));
    }

    bool take_zeros(std::uint64_t count) {
        length_ += count;
        if (state_ == State::Writing) return writer_.skip(count);
        if (state_ == State::Stopped) return false;
        const auto to_head =
            static_cast<std::size_t>(std::min<std::uint64_t>(HEAD_CHECK_BYTES - head_.size(), count));
        head_.resize(head_.size() + to_head);
        if (head_.size() < HEAD_CHECK_BYTES) return true;
        return start() && writer_.skip(count - to_head);
    }

    // Decides on the head; when it is not cleared, creates the file and writes
    // the head. False when nothing more is to be written.
    bool start() {
        if (head_is_cleared(head_) || !writer_.create() || !writer_.write(head_)) {
            state_ = State::Stopped;
            return false;
        }
        state_ = State::Writing;
        return true;
    }

    OutputWriter& writer_;
    std::uint64_t length_ = 0;
    std::vector<std::byte> head_;
    State state_ = State::Gathering;
};

// The bytes the row's content would put on the target.
std::uint64_t bytes_to_write(const OpenedVolume& source, const FoundFile& file) {
    if (file.resident) return file.resident->size();
    return allocated_bytes(source, file.runs, file.head_offset,
                           ntfs::saturating_add(file.head_offset, file.size));
}

// Judges and writes one row, and records the outcome in the report.
void recover_one(const OpenedVolume& source, const FoundFile& file,
                 const platform::OutputFolder& folder, RecoverReport& report) {
    const std::uint64_t needed = bytes_to_write(source, file);
    if (const auto free = folder.free_bytes(); free && needed > *free) {
        ContentCheck check = new_content_check(
            file.name, CheckStatus::Unknown,
            ntfs::fill_slots(messages::kNoSpace, {std::to_string(needed), std::to_string(*free)}));
        report.errors.push_back(file_error(file.name, check.detail));
        report.checks.push_back(std::move(check));
        return;
    }

    OutputWriter writer(folder, output_file_name(file.id, file.name));
    ContentCheck check;
    std::uint64_t length = 0;
    if (file.resident) {
        const std::span<const std::byte> content = *file.resident;
        length = content.size();
        check = content_verdict(file.name, content, std::nullopt);
        if (check.status != CheckStatus::Cleared && writer.create()) writer.write(content);
    } else {
        RunContentStream stream(writer);
        const RunWalk walk = walk_runs(source, file.runs, file.head_offset,
                                       ntfs::saturating_add(file.head_offset, file.size),
                                       stream.sink());
        stream.end_of_content();
        length = stream.length();
        check = content_verdict_from_head(file.name, stream.head(), length,
                                          ReadOutcome{walk.error, walk.complete, file.size});
    }

    const bool written = writer.finish();
    if (check.status == CheckStatus::Cleared) {
        report.errors.push_back(ntfs::fill_slots(messages::kNothingToRecover, {file.name}));
    } else if (!written) {
        // Not written: the check says why, never what the content looked like.
        const std::string failure = writer.failure().value_or(file.name);
        check = new_content_check(file.name, CheckStatus::Unknown, failure);
        report.errors.push_back(file_error(file.name, failure));
    } else {
        report.written += 1;
        report.bytes = ntfs::saturating_add(report.bytes, length);
    }
    report.checks.push_back(std::move(check));
}

std::string refusal_text(std::string_view source_path) {
    while (!source_path.empty() && (source_path.back() == '/' || source_path.back() == '\\'))
        source_path.remove_suffix(1);
    return ntfs::fill_slots(messages::kTargetOnSource, {source_path});
}

}  // namespace

bool target_is_absolute(std::string_view target) { return target.starts_with('/'); }

std::expected<RecoverReport, std::string> recover_to_dir(const OpenedVolume& source,
                                                         std::span<const FoundFile> files,
                                                         const std::string& target,
                                                         const platform::SystemRoots& roots) {
    if (!target_is_absolute(target)) return std::unexpected(messages::kTargetNotAbsolute);
    // A source whose handle cannot be examined cannot be kept apart from the
    // target, so nothing is written.
    const auto identity = platform::identify_source(source.volume.file);
    if (!identity) return std::unexpected(refusal_text(source.path));
    const platform::FolderGuard may_write = [&](platform::DeviceId device) {
        return !platform::device_backed_by_source(device, *identity, roots);
    };
    auto folder = platform::OutputFolder::make(target, may_write);
    if (!folder) {
        if (folder.error().refused) return std::unexpected(refusal_text(source.path));
        return std::unexpected(platform::io_error_text(folder.error().io));
    }

    RecoverReport report;
    report.target = target;
    for (const FoundFile& file : files) recover_one(source, file, *folder, report);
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
    w.string_array(report.errors);
    w.key("checks");
    write_checks(w, report.checks);
    w.close('}');
    return out;
}

}  // namespace kestrilo::recover

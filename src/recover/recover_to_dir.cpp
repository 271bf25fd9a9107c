// Recovery into a target folder.
//
// The target folder is opened one component at a time, and every folder that
// would be written into (one about to get a new folder, and the final one) is
// asked, by the file system of the open folder, whether the source backs it; only
// then is anything made. The source is known by its open handle, never by a
// path a caller passes.
//
// A row's runs may claim any size (a damaged record, a carved header that lies),
// so run content is streamed: the walk starts at the file's first byte, the
// first 512 content bytes are gathered, and only when they are not "cleared"
// and the target has room for the file is the output file created and then
// written piece by piece, zeros (sparse or unreadable clusters) as holes. The
// verdict is finished with the read's outcome once the walk ends. A failed
// write ends its walk at once. What the report says is what judging and
// writing the whole content at once would say; only the memory held differs
// (a piece of the run reader, a 512-byte head).
//
// Whole files or none: every file is written under a temporary name and takes
// its own name only once it is complete and on the disk. Finished files wait
// in a small batch so that one flush of the target's file system serves many
// of them. A stop ends the walk of the file under way, whose temporary file is
// removed, and commits the files already whole.
#include <algorithm>

#include "ntfs/ntfs.h"
#include "recover/messages.h"
#include "recover/recover.h"
#include "text/json_writer.h"
#include "text/text.h"

namespace kestrilo::recover {
namespace {

std::string file_error(const std::string& name, const std::string& text) {
    return text::fill_slots(messages::kFileFailed, {name, text});
}

// What became of one row, kept until its file has its name.
struct RowOutcome {
    ContentCheck check;
    std::optional<std::string> error;  // the report's text when it was not written
    std::uint64_t length = 0;          // the content's length, counted when written
    bool written = false;
};

// The row did not get its file: the check says why, never what the content
// looked like.
void mark_not_written(RowOutcome& outcome, const std::string& name, const std::string& failure) {
    outcome.check = new_content_check(name, CheckStatus::Unknown, failure);
    outcome.error = file_error(name, failure);
    outcome.written = false;
}

// One output file being written; on a failed write the partial file goes.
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
        return true;
    }

    bool write(std::span<const std::byte> bytes) {
        if (!file_) return false;
        if (bytes.empty()) return true;
        written_bytes_ += bytes.size();
        return succeeded(file_->write_all(bytes));
    }
    bool skip(std::uint64_t count) { return file_ && succeeded(file_->skip(count)); }

    // The file with every byte written, ready for its commit; nothing when it
    // was never created or a write failed.
    std::optional<platform::OutputFile> take() { return std::exchange(file_, std::nullopt); }
    // Drops the file under way: it never takes its name.
    void abandon() { file_.reset(); }

    std::uint64_t written_bytes() const { return written_bytes_; }
    // The text of the creation or write that failed.
    const std::optional<std::string>& failure() const { return failure_; }

private:
    bool succeeded(const std::expected<void, platform::WriteError>& put) {
        if (put) return true;
        failure_ = platform::write_error_text(put.error());
        file_.reset();
        return false;
    }

    const platform::OutputFolder& folder_;
    std::string file_name_;
    std::optional<platform::OutputFile> file_;
    std::uint64_t written_bytes_ = 0;
    std::optional<std::string> failure_;
};

// The text that a file of `needed` bytes does not fit on the target; nothing
// when it fits or the free space is unknown.
std::optional<std::string> space_shortfall(const platform::OutputFolder& folder,
                                           std::uint64_t needed) {
    const auto free = folder.free_bytes();
    if (!free || needed <= *free) return std::nullopt;
    return text::fill_slots(messages::kNoSpace, {std::to_string(needed), std::to_string(*free)});
}

// The sink of the run walk for one row: gathers the head, then writes.
class RunContentStream {
public:
    // `room` is asked once the head is judged worth writing: the text of a
    // shortfall of space, or nothing.
    RunContentStream(OutputWriter& writer, std::function<std::optional<std::string>()> room,
                     const std::atomic<bool>& stop)
        : writer_(writer), room_(std::move(room)), stop_(stop) {}

    RunSink sink() {
        return RunSink{[this](std::span<const std::byte> piece) { return take(piece); },
                       [this](std::uint64_t count) { return take_zeros(count); }};
    }

    // After the walk: a head that never reached 512 bytes is judged now.
    void end_of_content() {
        if (state_ == State::Gathering && !stopped_) start();
    }

    std::span<const std::byte> head() const { return head_; }
    std::uint64_t length() const { return length_; }
    const std::optional<std::string>& no_space() const { return no_space_; }
    bool stopped() const { return stopped_; }

private:
    enum class State { Gathering, Writing, Stopped };

    // A stop asked for: the walk ends here and the file under way goes.
    bool stop_asked() {
        if (!stop_.load(std::memory_order_relaxed)) return false;
        stopped_ = true;
        state_ = State::Stopped;
        writer_.abandon();
        return true;
    }

    bool take(std::span<const std::byte> piece) {
        if (stop_asked()) return false;
        length_ += piece.size();
        if (state_ == State::Writing) return writer_.write(piece);
        if (state_ == State::Stopped) return false;
        const std::size_t to_head = std::min(HEAD_CHECK_BYTES - head_.size(), piece.size());
        head_.insert(head_.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(to_head));
        if (head_.size() < HEAD_CHECK_BYTES) return true;
        return start() && writer_.write(piece.subspan(to_head));
    }

    bool take_zeros(std::uint64_t count) {
        if (stop_asked()) return false;
        length_ += count;
        if (state_ == State::Writing) return writer_.skip(count);
        if (state_ == State::Stopped) return false;
        const auto to_head =
            static_cast<std::size_t>(std::min<std::uint64_t>(HEAD_CHECK_BYTES - head_.size(), count));
        head_.resize(head_.size() + to_head);
        if (head_.size() < HEAD_CHECK_BYTES) return true;
        return start() && writer_.skip(count - to_head);
    }

    // Decides on the head; when it is not cleared and the file fits, creates
    // the file and writes the head. False when nothing more is to be written.
    bool start() {
        state_ = State::Stopped;
        if (head_is_cleared(head_)) return false;
        no_space_ = room_();
        if (no_space_ || !writer_.create() || !writer_.write(head_)) return false;
        state_ = State::Writing;
        return true;
    }

    OutputWriter& writer_;
    std::function<std::optional<std::string>()> room_;
    const std::atomic<bool>& stop_;
    std::uint64_t length_ = 0;
    std::vector<std::byte> head_;
    State state_ = State::Gathering;
    std::optional<std::string> no_space_;
    bool stopped_ = false;
};

// The bytes the row's content would put on the target.
std::uint64_t bytes_to_write(const OpenedVolume& source, const FoundFile& file) {
    if (file.resident) return file.resident->size();
    return allocated_bytes(source, file.runs, file.head_offset,
                           ntfs::saturating_add(file.head_offset, file.size));
}

// Files written whole, waiting to take their names. A batch is committed when
// it holds kBatchFiles files or kBatchBytes written bytes, and at the end: one
// flush of the target per batch instead of one per file, while a stop or a
// crash loses at most the batch's names, never a file's bytes under its name.
class CommitBatch {
public:
    static constexpr std::size_t kBatchFiles = 256;
    static constexpr std::uint64_t kBatchBytes = std::uint64_t{64} << 20;

    CommitBatch(const platform::OutputFolder& folder, std::span<const FoundFile> files,
                std::vector<RowOutcome>& outcomes)
        : folder_(folder), files_(files), outcomes_(outcomes) {}

    void add(std::size_t row, platform::OutputFile file, std::uint64_t written_bytes) {
        rows_.push_back(row);
        pending_.push_back(std::move(file));
        bytes_ += written_bytes;
        if (pending_.size() >= kBatchFiles || bytes_ >= kBatchBytes) commit();
    }

    void commit() {
        if (pending_.empty()) return;
        const auto outcomes = folder_.commit(pending_);
        for (std::size_t i = 0; i < outcomes.size(); ++i) {
            if (outcomes[i]) continue;
            const std::size_t row = rows_[i];
            mark_not_written(outcomes_[row], files_[row].name,
                             platform::write_error_text(outcomes[i].error()));
        }
        pending_.clear();
        rows_.clear();
        bytes_ = 0;
    }

private:
    const platform::OutputFolder& folder_;
    std::span<const FoundFile> files_;
    std::vector<RowOutcome>& outcomes_;
    std::vector<platform::OutputFile> pending_;
    std::vector<std::size_t> rows_;
    std::uint64_t bytes_ = 0;
};

// Judges one row and writes its content under a temporary name. Nothing when
// a stop ended it before its outcome was known; else the outcome, and the file
// to commit when it was written whole.
struct RowResult {
    RowOutcome outcome;
    std::optional<platform::OutputFile> file;
    std::uint64_t written_bytes = 0;
};

std::optional<RowResult> recover_one(const OpenedVolume& source, const FoundFile& file,
                                     std::uint64_t needed, const platform::OutputFolder& folder,
                                     const std::atomic<bool>& stop) {
    OutputWriter writer(folder, output_file_name(file.id, file.name));
    const auto room = [&] { return space_shortfall(folder, needed); };
    RowOutcome outcome;
    std::optional<std::string> no_space;
    if (file.resident) {
        const std::span<const std::byte> content = *file.resident;
        outcome.length = content.size();
        outcome.check = content_verdict(file.name, content, std::nullopt);
        if (outcome.check.status != CheckStatus::Cleared) {
            no_space = room();
            if (!no_space && writer.create()) writer.write(content);
        }
    } else {
        RunContentStream stream(writer, room, stop);
        const RunWalk walk = walk_runs(source, file.runs, file.head_offset,
                                       ntfs::saturating_add(file.head_offset, file.size),
                                       stream.sink());
        if (stream.stopped()) return std::nullopt;
        stream.end_of_content();
        outcome.length = stream.length();
        no_space = stream.no_space();
        outcome.check = content_verdict_from_head(file.name, stream.head(), outcome.length,
                                                  ReadOutcome{walk.error, walk.complete, file.size});
    }

    RowResult result;
    result.written_bytes = writer.written_bytes();
    result.file = writer.take();
    if (outcome.check.status == CheckStatus::Cleared) {
        outcome.error = text::fill_slots(messages::kNothingToRecover, {file.name});
    } else if (no_space) {
        mark_not_written(outcome, file.name, *no_space);
    } else if (!result.file) {
        mark_not_written(outcome, file.name, writer.failure().value_or(file.name));
    } else {
        outcome.written = true;
    }
    result.outcome = std::move(outcome);
    return result;
}

std::string refusal_text(std::string_view source_path) {
    while (!source_path.empty() && (source_path.back() == '/' || source_path.back() == '\\'))
        source_path.remove_suffix(1);
    return text::fill_slots(messages::kTargetOnSource, {source_path});
}

}  // namespace

bool target_is_absolute(std::string_view target) { return platform::path_is_absolute(target); }

std::expected<RecoverReport, std::string> recover_to_dir(const OpenedVolume& source,
                                                         std::span<const FoundFile> files,
                                                         const std::string& target,
                                                         const platform::SystemRoots& roots,
                                                         const std::atomic<bool>& stop) {
    if (!target_is_absolute(target)) return std::unexpected(messages::kTargetNotAbsolute);
    // A source whose handle cannot be examined cannot be kept apart from the
    // target, so nothing is written.
    const auto identity = platform::identify_source(source.volume.file);
    if (!identity) return std::unexpected(refusal_text(source.path));
    const platform::FolderGuard may_write = [&](const platform::FolderIdentity& folder) {
        return !platform::folder_backed_by_source(folder, *identity, roots);
    };
    auto folder = platform::OutputFolder::make(target, may_write);
    if (!folder) {
        if (folder.error().refused) return std::unexpected(refusal_text(source.path));
        return std::unexpected(platform::io_error_text(folder.error().io));
    }

    std::vector<RowOutcome> outcomes;
    outcomes.reserve(files.size());
    CommitBatch batch(*folder, files, outcomes);
    for (const FoundFile& file : files) {
        if (stop.load(std::memory_order_relaxed)) break;
        // The files waiting take their names before a long write, so that a
        // stop or a crash during it costs none of them.
        const std::uint64_t needed = bytes_to_write(source, file);
        if (needed >= CommitBatch::kBatchBytes) batch.commit();
        auto row = recover_one(source, file, needed, *folder, stop);
        if (!row) break;
        outcomes.push_back(std::move(row->outcome));
        if (row->file) batch.add(outcomes.size() - 1, std::move(*row->file), row->written_bytes);
    }
    batch.commit();

    RecoverReport report;
    report.target = target;
    report.checks.reserve(outcomes.size());
    for (RowOutcome& outcome : outcomes) {
        if (outcome.written) {
            report.written += 1;
            report.bytes = ntfs::saturating_add(report.bytes, outcome.length);
        } else if (outcome.error) {
            report.errors.push_back(std::move(*outcome.error));
        }
        report.checks.push_back(std::move(outcome.check));
    }
    return report;
}

std::string serialize_recover_report(const RecoverReport& report) {
    std::string out;
    text::JsonWriter w(out, text::JsonStyle::Compact);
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

// Recovery: reading a found file's data runs, judging its content, writing it
// into a target folder under a safe name, and the preview's bytes.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ntfs/ntfs.h"
#include "platform/platform.h"
#include "scan/scan.h"
#include "text/json_writer.h"

namespace kestrilo::recover {

using ntfs::BootInfo;
using ntfs::DataRun;
using ntfs::OpenedVolume;
using scan::FoundFile;

// ---------------------------------------------------------------------------
// Records

// The largest single read of a file's runs, and so the most file data that a
// recovery holds in memory at once.
inline constexpr std::uint64_t RUN_READ_PIECE = 8'388'608;

// The outcome of a walk over the runs whose bytes went to a sink.
struct RunWalk {
    std::uint64_t end = 0;  // how far into the run data the walk got
    std::optional<std::string> error;
    bool complete = false;  // no read failed and the walk got to its end
};

// Takes the run data in order: bytes read (a piece of at most RUN_READ_PIECE
// bytes), or a stretch of zeros given by its length alone (sparse clusters,
// unreadable ones). Either returns false to end the walk early.
struct RunSink {
    std::function<bool(std::span<const std::byte>)> bytes;
    std::function<bool(std::uint64_t)> zeros;
};

enum class CheckStatus { Ok, Suspect, Cleared, Unknown };

// The verdict on one file's content.
struct ContentCheck {
    std::string name;
    CheckStatus status = CheckStatus::Unknown;
    std::string detail;
    bool operator==(const ContentCheck&) const = default;
};

// How the content was read, for content from data runs.
struct ReadOutcome {
    std::optional<std::string> error;
    bool complete = false;
    std::uint64_t size = 0;  // the file's size as its row claims it
};

inline constexpr std::size_t HEAD_CHECK_BYTES = 512;
inline constexpr double CONTROL_CHAR_RATIO = 0.05;

// The extensions of text files, whose content must read as text. The
// extensions whose content must hold a magic are those of the magic table
// (scan::FILE_MAGICS); no extension is in both.
extern const std::span<const std::string_view> TEXT_EXTENSIONS;  // 28 entries

struct RecoverReport {
    std::uint64_t written = 0;
    std::uint64_t bytes = 0;
    std::string target;
    std::vector<std::string> errors;
    std::vector<ContentCheck> checks;
    bool operator==(const RecoverReport&) const = default;
};

// Characters that may not stand in the name part of an output name; control
// characters (U+0000 to U+001F, U+007F) may not either.
inline constexpr std::string_view NAME_FORBIDDEN_CHARS = "\\/:*?\"<>|";

// The longest file name, in bytes, that Linux file systems take.
inline constexpr std::size_t OUTPUT_NAME_MAX_BYTES = 255;

inline constexpr std::uint64_t PREVIEW_MAX_DEFAULT = 65'536;

// ---------------------------------------------------------------------------
// Reading a file's data runs (read_runs.cpp)

// Walks the runs in file order and hands the bytes [from, to) of their data to
// the sink: stretches wholly before `from` are passed over without a read,
// sparse runs are zeros without a read, a run of 0 clusters ends the walk. A
// piece whose read fails is read again cluster by cluster: an unreadable
// cluster is zeros, the first failure is the walk's error, and the walk goes
// on. Data past the end of the volume does not exist: the walk ends there,
// with the end-of-data error.
RunWalk walk_runs(const OpenedVolume& source, std::span<const DataRun> runs, std::uint64_t from,
                  std::uint64_t to, const RunSink& sink);

// The bytes of allocated clusters among the run data [from, to) that a walk
// would hand over, none past the volume's end: what writing them would cost.
std::uint64_t allocated_bytes(const OpenedVolume& source, std::span<const DataRun> runs,
                              std::uint64_t from, std::uint64_t to);

// ---------------------------------------------------------------------------
// Content verdict (content_verdict.cpp)

std::string_view status_word(CheckStatus status);

// An empty head, or one of only 0x00 or only 0xFF bytes: the clusters were
// cleared or zeroed, and the file is not worth writing.
bool head_is_cleared(std::span<const std::byte> head);

ContentCheck new_content_check(std::string_view name, CheckStatus status, std::string detail);

// `outcome` is given only for content read from data runs.
ContentCheck content_verdict(std::string_view name, std::span<const std::byte> content,
                             const std::optional<ReadOutcome>& outcome);

// The same verdict from what a streaming reader knows: the content's first
// HEAD_CHECK_BYTES bytes (all of it when shorter) and its whole length.
ContentCheck content_verdict_from_head(std::string_view name, std::span<const std::byte> head,
                                       std::uint64_t content_length,
                                       const std::optional<ReadOutcome>& outcome);

// {"name":…,"status":…,"detail":…}, and the checks as an array in order,
// through a writer in its style.
void write_check(text::JsonWriter& w, const ContentCheck& check);
void write_checks(text::JsonWriter& w, std::span<const ContentCheck> checks);

// ---------------------------------------------------------------------------
// Output names (output_name.cpp)

// "{id}_{last component of name}", both parts made safe for a single name
// inside the target folder and at most OUTPUT_NAME_MAX_BYTES long: a longer
// one loses the end of its name part, at a character boundary, and keeps the
// "{id}_" prefix and the extension.
std::string output_file_name(std::string_view id, std::string_view name);

// ---------------------------------------------------------------------------
// Recovery into a target folder (recover_to_dir.cpp)

bool target_is_absolute(std::string_view target);

// A stop flag that is never set, for a recovery nothing stops.
inline const std::atomic<bool> NEVER_STOP{false};

// Recovers the rows into `target`. A target is refused with
// "不能恢复到源盘 {}，请选另一块磁盘或U盘" (the source's path in the slot) when
// any folder that would be written into, as the open folder's file system
// tells, is backed by the source that `source.volume` reads. `roots` says where
// the system's device and mount views are read. Fails only before anything is
// written. Each file is written under a temporary name and takes its own only
// when it is whole and on the disk. When `stop` is set the recovery ends at the
// next piece of data: the file under way is removed, the files already whole
// keep their names, and the report holds the rows handled until then.
std::expected<RecoverReport, std::string> recover_to_dir(const OpenedVolume& source,
                                                         std::span<const FoundFile> files,
                                                         const std::string& target,
                                                         const platform::SystemRoots& roots = {},
                                                         const std::atomic<bool>& stop = NEVER_STOP);

// {"written":…,"bytes":…,"target":…,"errors":[…],"checks":[…]}
std::string serialize_recover_report(const RecoverReport& report);

// ---------------------------------------------------------------------------
// Preview (preview.cpp)

// The first `max` bytes of the file's content: its resident bytes, or its run
// data from `head_offset` on, up to its size. Read failures just shorten the
// result.
std::vector<std::byte> preview_bytes(const OpenedVolume& source, const FoundFile& file,
                                     std::uint64_t max);

}  // namespace kestrilo::recover

// Recovery: reading a found file's data runs, judging its content, writing it
// into a target folder under a safe name, and the preview's bytes.
#pragma once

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

namespace kestrilo::recover {

using ntfs::BootInfo;
using ntfs::DataRun;
using ntfs::Volume;
using scan::FoundFile;

// ---------------------------------------------------------------------------
// Records

// The largest single read of a file's runs, and so the most file data that a
// recovery holds in memory at once (one of the scan's limits).
inline constexpr std::uint64_t RUN_READ_PIECE = scan::ScanLimits{}.run_read_piece;

// A file's run data read whole.
struct RunReadResult {
    std::vector<std::byte> data;       // in run order, zeros for sparse runs
    std::optional<std::string> error;  // "读取数据簇失败: {}" of the read that ended the walk
    bool complete = false;             // no read failed and data holds the whole limit
};

// The outcome of a walk over the runs whose bytes went to a sink.
struct RunWalk {
    std::uint64_t bytes = 0;  // bytes handed to the sink
    std::optional<std::string> error;
    bool complete = false;
};

// Takes the next piece of run data (at most RUN_READ_PIECE bytes); returns false
// to end the walk early.
using PieceSink = std::function<bool(std::span<const std::byte>)>;

enum class CheckStatus { Ok, Suspect, Cleared, Unknown };

// The verdict on one file's content; `status` is a CheckStatus word.
struct ContentCheck {
    std::string name;
    std::string status;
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

// An extension whose content must begin with `signature` at `offset`.
struct HeaderSignature {
    std::string_view extension;
    std::size_t offset = 0;
    std::string_view signature;  // raw bytes
};
extern const std::span<const HeaderSignature> HEADER_SIGNATURES;  // 42 entries
extern const std::span<const std::string_view> TEXT_EXTENSIONS;   // 28 entries

struct RecoverReport {
    std::uint64_t written = 0;
    std::uint64_t bytes = 0;
    std::string target;
    std::vector<std::string> errors;
    std::vector<ContentCheck> checks;
    bool operator==(const RecoverReport&) const = default;
};

// Characters that may not stand in the name part of an output name.
inline constexpr std::string_view NAME_FORBIDDEN_CHARS = "\\/:*?\"<>|";

inline constexpr std::uint64_t PREVIEW_MAX_DEFAULT = 65'536;

// ---------------------------------------------------------------------------
// Reading a file's data runs (read_runs.cpp)

// Walks the runs in file order up to `limit` bytes and hands the data to the
// sink piece by piece: sparse runs as zeros without a read, a run of 0 clusters
// ends the walk, a failed read ends it with its error.
RunWalk walk_runs(const Volume& volume, std::uint64_t cluster_size, std::uint32_t sector_size,
                  std::span<const DataRun> runs, std::uint64_t limit, const PieceSink& sink);

// The same walk with every byte collected in memory.
RunReadResult read_runs(const Volume& volume, std::uint64_t cluster_size,
                        std::uint32_t sector_size, std::span<const DataRun> runs,
                        std::uint64_t limit);

// ---------------------------------------------------------------------------
// Content verdict (content_verdict.cpp)

std::string_view status_word(CheckStatus status);

ContentCheck new_content_check(std::string_view name, CheckStatus status, std::string detail);

// `outcome` is given only for content read from data runs.
ContentCheck content_verdict(std::string_view name, std::span<const std::byte> content,
                             const std::optional<ReadOutcome>& outcome);

// The same verdict from what a streaming reader knows: the content's first
// HEAD_CHECK_BYTES bytes (all of it when shorter) and its whole length.
ContentCheck content_verdict_from_head(std::string_view name, std::span<const std::byte> head,
                                       std::uint64_t content_length,
                                       const std::optional<ReadOutcome>& outcome);

// {"name":…,"status":…,"detail":…}
std::string serialize_check(const ContentCheck& check);
// The checks as one compact JSON array, in order.
std::string serialize_checks(std::span<const ContentCheck> checks);
// The same through a writer, in its style.
void write_check(scan::JsonWriter& w, const ContentCheck& check);
void write_checks(scan::JsonWriter& w, std::span<const ContentCheck> checks);

// ---------------------------------------------------------------------------
// Output names (output_name.cpp)

// "{id}_{last component of name}", both parts made safe for a single name
// inside the target folder.
std::string output_file_name(std::string_view id, std::string_view name);

// ---------------------------------------------------------------------------
// Recovery into a target folder (recover_to_dir.cpp)

bool target_is_absolute(std::string_view target);

// The refusal "不能恢复到源盘 {}，请选另一块磁盘或U盘" when the target would lie on
// the source's device (or, for a block-device source, on any partition of its
// disk); nothing when it would not or the source cannot be examined.
std::optional<std::string> source_disk_conflict(std::string_view source,
                                                const std::string& target,
                                                const std::string& sysfs_root =
                                                    platform::SYSFS_ROOT);

// Recovers the rows into `target`. `read_path` is the path of the volume that is
// actually read; a target on its disk is refused as on that of the first row's
// `volume`. Fails only before anything is written.
std::expected<RecoverReport, std::string> recover_to_dir(const Volume& volume,
                                                         std::uint64_t cluster_size,
                                                         std::uint32_t sector_size,
                                                         std::span<const FoundFile> files,
                                                         const std::string& target,
                                                         const std::string& read_path);

// {"written":…,"bytes":…,"target":…,"errors":[…],"checks":[…]}
std::string serialize_recover_report(const RecoverReport& report);

// ---------------------------------------------------------------------------
// Preview (preview.cpp)

// The first `max` bytes of the file's content: its resident bytes, or its run
// data from `head_offset` on. Read failures just shorten the result.
std::vector<std::byte> preview_bytes(const Volume& volume, const BootInfo& boot,
                                     const FoundFile& file, std::uint64_t max);

}  // namespace kestrilo::recover

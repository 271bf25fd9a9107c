// Shared fixtures of the recovery tests: images of patterned bytes (each offset
// holds a value derived from it, so a byte read from the wrong place shows) and
// a few helpers over them.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include "ntfs/ntfs.h"
#include "recover/internal/read_runs.h"
#include "recover/recover.h"
#include "support/image_builder.h"
#include "support/os_texts.h"

namespace kestrilo::testing {

inline constexpr std::uint64_t kCluster = 4096;

// Never 0x00 or 0xFF for long, and different at neighbouring offsets.
inline std::byte pattern_byte(std::uint64_t offset) {
    const std::uint64_t mixed = (offset * 0x9E3779B97F4A7C15ull) >> 29;
    return static_cast<std::byte>((mixed ^ (offset >> 12)) & 0xFF);
}

inline Bytes pattern_bytes(std::uint64_t offset, std::uint64_t count) {
    Bytes bytes(count);
    for (std::uint64_t i = 0; i < count; ++i) bytes[i] = pattern_byte(offset + i);
    return bytes;
}

inline Bytes cluster_bytes(std::uint64_t lcn, std::uint64_t clusters) {
    return pattern_bytes(lcn * kCluster, clusters * kCluster);
}

inline void append(Bytes& to, const Bytes& more) { to.insert(to.end(), more.begin(), more.end()); }

inline ntfs::DataRun run(std::uint64_t lcn, std::uint64_t clusters) { return {lcn, clusters}; }
inline ntfs::DataRun sparse(std::uint64_t clusters) { return {std::nullopt, clusters}; }

// The geometry the pattern images are read with: clusters of 4,096 bytes,
// sectors of 512.
inline ntfs::BootInfo pattern_boot() {
    ntfs::BootInfo boot;
    boot.bytes_per_sector = 512;
    boot.sectors_per_cluster = 8;
    boot.cluster_size = kCluster;
    return boot;
}

// The file at `path`, opened read-only as a volume of the pattern geometry.
inline ntfs::OpenedVolume open_pattern_volume(const std::filesystem::path& path) {
    auto opened = ntfs::open_volume(path.string());
    if (!opened) throw std::runtime_error(opened.error());
    return ntfs::OpenedVolume{std::move(*opened), path.string(), pattern_boot(), {}};
}

// A folder on another file system than the temporary folder, where the
// machine has one: a source there lets a recovery write into the temporary
// folder.
inline std::optional<std::filesystem::path> other_file_system() {
    const auto temp = platform::folder_identity(std::filesystem::temp_directory_path().string());
    for (const char* candidate : {"/dev/shm", "/run/shm"}) {
        std::error_code error;
        if (!std::filesystem::is_directory(candidate, error) || ::access(candidate, W_OK) != 0)
            continue;
        const auto folder = platform::folder_identity(candidate);
        if (folder && temp && *folder != *temp) return std::filesystem::path(candidate);
    }
    return std::nullopt;
}

// Skips a test that recovers into the temporary folder when the sources
// cannot lie on another file system.
#define KESTRILO_NEED_SOURCE_APART(image)                                                   \
    if (!(image).apart) GTEST_SKIP() << "no second writable file system for the source (" \
                                        "/dev/shm) besides the temporary folder"

// An image of `size` patterned bytes, opened read-only. It lies on another
// file system than the temporary folder where there is one (`apart`), so
// that recoveries into the temporary folder are not refused.
struct PatternImage {
    bool apart = other_file_system().has_value();
    TempDir dir = apart ? TempDir(*other_file_system()) : TempDir();
    std::filesystem::path path;
    ntfs::OpenedVolume source;

    // `patches` replace the pattern at their offsets (zeroed or 0xFF clusters).
    explicit PatternImage(std::uint64_t size,
                          const std::vector<std::pair<std::uint64_t, Bytes>>& patches = {})
        : path(dir / "pattern.img") {
        Bytes bytes = pattern_bytes(0, size);
        for (const auto& [offset, patch] : patches)
            std::copy(patch.begin(), patch.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
        write_file(path, bytes);
        source = open_pattern_volume(path);
    }
};

// Makes reads that touch [offset, offset + length) of any file fail as a bad
// sector does (kBadSector) while it lives; counts every read asked for.
class BadArea {
public:
    BadArea(std::uint64_t offset, std::uint64_t length) {
        platform::set_read_fault([this, offset, length](std::uint64_t at, std::size_t size)
                                     -> std::optional<platform::IoError> {
            ++reads_;
            if (at < offset + length && offset < at + size)
                return platform::IoError{os_code(kBadSector), false};
            return std::nullopt;
        });
    }
    ~BadArea() { platform::set_read_fault(nullptr); }
    BadArea(const BadArea&) = delete;
    BadArea& operator=(const BadArea&) = delete;
    std::uint64_t reads() const { return reads_; }

private:
    std::uint64_t reads_ = 0;
};

inline scan::FoundFile run_row(std::string id, std::string name, std::uint64_t size,
                               std::vector<ntfs::DataRun> runs, std::uint64_t head_offset = 0) {
    scan::FoundFile file;
    file.id = std::move(id);
    file.name = std::move(name);
    file.size = size;
    file.method = scan::RowMethod::Mft;
    file.runs = std::move(runs);
    file.head_offset = head_offset;
    return file;
}

inline scan::FoundFile resident_row(std::string id, std::string name, Bytes content,
                                    std::uint64_t size = 0, std::uint64_t head_offset = 0) {
    scan::FoundFile file = run_row(std::move(id), std::move(name), size, {}, head_offset);
    file.resident = std::move(content);
    return file;
}

}  // namespace kestrilo::testing

namespace kestrilo::testing {

// What recovering the rows must give, computed the plain way: each file's whole
// content read into memory, sliced, judged, and kept when not cleared. The
// streaming recovery must match it exactly.
struct RecoveryModel {
    recover::RecoverReport report;
    std::map<std::string, Bytes> files;  // output name → content
};

inline RecoveryModel model_recovery(const ntfs::OpenedVolume& source,
                                    std::span<const scan::FoundFile> rows,
                                    const std::string& target) {
    RecoveryModel model;
    model.report.target = target;
    for (const scan::FoundFile& row : rows) {
        Bytes content;
        std::optional<recover::ReadOutcome> outcome;
        if (row.resident) {
            content = *row.resident;
        } else {
            auto read = recover::read_runs(source, row.runs,
                                           ntfs::saturating_add(row.head_offset, row.size));
            const std::uint64_t n = read.data.size();
            const std::uint64_t s = std::min(row.head_offset, n);
            const std::uint64_t e = std::min(ntfs::saturating_add(s, row.size), n);
            content.assign(read.data.begin() + static_cast<std::ptrdiff_t>(s),
                           read.data.begin() + static_cast<std::ptrdiff_t>(e));
            outcome = recover::ReadOutcome{read.error, read.complete, row.size};
        }
        auto check = recover::content_verdict(row.name, content, outcome);
        if (check.status == recover::CheckStatus::Cleared) {
            model.report.errors.push_back(row.name + ": 数据簇已清空或被覆盖，无内容可恢复");
        } else {
            model.report.written += 1;
            model.report.bytes += content.size();
            model.files[recover::output_file_name(row.id, row.name)] = std::move(content);
        }
        model.report.checks.push_back(std::move(check));
    }
    return model;
}

}  // namespace kestrilo::testing

// Reads the finished image byte by byte, without libntfs-3g, to check what a
// recovery tool will find there: the boot sector's geometry, every FILE
// record with its fixups applied, names, data runs and resident values.
#pragma once

#include "content.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

struct DiskRun {
    std::uint64_t lcn = 0;
    std::uint64_t clusters = 0;
};

struct DiskRecord {
    std::uint64_t number = 0;
    bool in_use = false;
    bool folder = false;
    std::uint64_t base_ref = 0;
    std::optional<std::string> name;  // UTF-8, from the first $FILE_NAME
    std::uint64_t parent = 0;         // record number of the parent folder
    std::optional<std::uint64_t> modified;  // $STANDARD_INFORMATION, NTFS time
    bool has_data = false;  // an unnamed $DATA attribute exists
    bool resident = false;
    std::uint64_t data_size = 0;
    Bytes resident_value;
    std::vector<DiskRun> runs;
};

class DiskImage {
public:
    static std::expected<DiskImage, std::string> load(const std::string& path);

    std::uint32_t sector_size() const { return sector_size_; }
    std::uint32_t cluster_size() const { return cluster_size_; }
    std::uint32_t record_size() const { return record_size_; }
    std::uint64_t total_clusters() const { return total_clusters_; }
    std::uint64_t mft_lcn() const { return mft_lcn_; }
    std::uint64_t record_count() const { return record_count_; }
    const Bytes& bytes() const { return bytes_; }

    std::expected<DiskRecord, std::string> record(std::uint64_t number) const;

    // The first `size` bytes held by the runs.
    Bytes read_runs(const std::vector<DiskRun>& runs, std::uint64_t size) const;

    // Overwrites the clusters of the runs with zeros, here and in the file.
    std::expected<void, std::string> zero_runs(const std::string& path, const std::vector<DiskRun>& runs);

    // The size a carver gives a hit at `hit`: from the hit to the first
    // `footer` that starts 16 or more bytes after it, plus `extra` bytes,
    // searched up to 32 MiB past the hit; none when no footer is found.
    std::optional<std::uint64_t> carved_size_by_footer(std::uint64_t hit, const Bytes& footer,
                                                       std::uint64_t extra) const;

private:
    std::expected<Bytes, std::string> record_bytes(std::uint64_t number) const;

    Bytes bytes_;
    std::uint32_t sector_size_ = 0;
    std::uint32_t cluster_size_ = 0;
    std::uint32_t record_size_ = 0;
    std::uint64_t total_clusters_ = 0;
    std::uint64_t mft_lcn_ = 0;
    std::vector<DiskRun> mft_runs_;
    std::uint64_t record_count_ = 0;
};

// "%Y-%m-%d %H:%M:%S" in UTC of an NTFS time (100 ns units since 1601).
std::string format_ntfs_time(std::uint64_t ntfs_time);

// Where the records of the $MFT lie: the record count from record 0, whether its
// runs can be trusted, and the fragment map that turns a record number into a
// volume offset.
#include <algorithm>
#include <cstring>

#include "ntfs/ntfs.h"

namespace kestrilo::ntfs {

// With no parsed record 0, the count is 65,536 and there are no runs. Otherwise the count is the
// bytes of all runs, each as clusters × cluster_size with saturation, divided by record_size.
MftEstimate estimate_mft_records(const std::expected<MftRecord, std::string>& record0,
                                 std::uint64_t cluster_size, std::uint32_t record_size) {
    MftEstimate estimate;
    if (!record0) {
        estimate.record_count = MFT_RECORDS_FALLBACK;
        return estimate;
    }
    estimate.runs = record0->runs;
    std::uint64_t bytes = 0;
    for (const DataRun& run : estimate.runs)
        bytes = saturating_add(bytes, saturating_mul(run.clusters, cluster_size));
    // Runs that total zero bytes (no runs, or only 0-cluster runs) fall back to the data size. For
    // example, runs of 64 + 192 clusters of 4096 bytes give 1,048,576 bytes, which is 1024 records
    // of 1024 bytes.
    std::uint64_t count = bytes > 0 ? bytes / record_size : record0->data_size / record_size;
    // A count below 16 or above 16,000,000 is pulled to that bound, so a tiny or enormous claim
    // still gives a count within those limits.
    estimate.record_count = std::clamp(count, MFT_RECORDS_MIN, MFT_RECORDS_MAX);
    return estimate;
}

// The runs are trusted only when three things hold. The first run with clusters must be allocated.
// The record at its first cluster must be readable. That record must begin with "FILE".
// Zero-cluster runs before it are passed over.
bool mft_runs_usable(const Volume& volume, std::uint64_t cluster_size, std::uint32_t record_size,
                     std::span<const DataRun> runs) {
    if (cluster_size == 0) return false;
    auto first = std::find_if(runs.begin(), runs.end(),
                              [](const DataRun& run) { return run.clusters != 0; });
    if (first == runs.end() || !first->lcn) return false;
    std::vector<std::byte> record(record_size);
    // The volume offset wraps modulo 2^64, like every absolute offset.
    if (!read_exact_at(volume, *first->lcn * cluster_size, record)) return false;
    // A record_size below 4 cannot hold the signature and is refused.
    return record.size() >= 4 && std::memcmp(record.data(), "FILE", 4) == 0;
}

// When the runs are not usable, one allocated fragment is built: it starts at mft_lcn ×
// cluster_size and spans record_count records. Otherwise each run becomes one fragment laid end to
// end in $MFT offsets. For example, (lcn 100, 8 clusters) then (sparse, 4) at 4096 bytes give [0,
// 32768) at 409600 and an unallocated [32768, 49152).
std::vector<MftFragment> build_fragment_map(std::span<const DataRun> runs, bool usable,
                                            const BootInfo& boot, std::uint64_t record_count) {
    std::vector<MftFragment> map;
    if (!usable) {
        map.push_back({true, boot.mft_lcn * boot.cluster_size, 0,
                       saturating_mul(record_count, boot.mft_record_size)});
        return map;
    }
    map.reserve(runs.size());
    std::uint64_t mft_offset = 0;
    for (const DataRun& run : runs) {
        MftFragment fragment;
        fragment.allocated = run.lcn.has_value();
        // A sparse run keeps volume offset 0 and is marked unallocated, so locate_mft_record
        // reports Skip for it.
        fragment.volume_offset = run.lcn.value_or(0) * boot.cluster_size;
        fragment.mft_offset = mft_offset;
        fragment.length = saturating_mul(run.clusters, boot.cluster_size);
        mft_offset = saturating_add(mft_offset, fragment.length);
        map.push_back(fragment);
    }
    return map;
}

RecordLocation locate_mft_record(std::span<const MftFragment> map, std::uint64_t record_number,
                                 std::uint32_t record_size, std::size_t hint) {
    // Record 10 of 1024 bytes gives p = 10240. With the map above, that lands in fragment 0 at
    // 409600 + 10240 = 419840. Record 40 gives p = 40960, which falls in the sparse fragment, so
    // the result is Skip.
    const std::uint64_t p = saturating_mul(record_number, record_size);
    // The fragments cover disjoint, increasing stretches of the $MFT, so a search
    // may start at a hint that does not lie beyond p.
    if (hint >= map.size() || map[hint].mft_offset > p) hint = 0;
    for (std::size_t i = hint; i < map.size(); ++i) {
        const MftFragment& fragment = map[i];
        if (fragment.mft_offset > p) break;
        if (p < saturating_add(fragment.mft_offset, fragment.length)) {
            if (!fragment.allocated) return {RecordLocation::Kind::Skip, 0, i};
            return {RecordLocation::Kind::Offset,
                    fragment.volume_offset + (p - fragment.mft_offset), i};
        }
    }
    // An End result carries map.size() as its fragment index, so passing it back as a hint resets
    // the search to 0.
    return {RecordLocation::Kind::End, 0, map.size()};
}

std::uint64_t bound_by_volume(std::uint64_t record_count, std::uint64_t volume_bytes,
                              std::uint32_t record_size) {
    if (volume_bytes == 0 || record_size == 0) return record_count;  // length unknown
    return std::min(record_count, volume_bytes / record_size);
}

std::vector<RecordStretch> read_mft_batch(const Volume& volume, std::uint64_t offset,
                                          std::span<std::byte> buffer, std::uint64_t records,
                                          std::uint32_t record_size) {
    const std::uint64_t rs = record_size;
    // For example, a 65,536-byte buffer with 1024-byte records caps the batch at 64 records.
    if (rs != 0) records = std::min<std::uint64_t>(records, buffer.size() / rs);
    if (read_exact_at(volume, offset, buffer)) {
        // A successful read of zero records gives no stretch, rather than a stretch of count 0.
        if (records == 0) return {};
        return {RecordStretch{0, records}};
    }
    std::vector<RecordStretch> stretches;
    if (rs == 0) return stretches;
    const std::uint64_t length = volume_length(volume);
    for (std::uint64_t k = 0; k < records; ++k) {
        // Offsets on the volume wrap modulo 2^64, like every absolute offset.
        const std::uint64_t at = offset + k * rs;
        // When the length is unknown (0), every record is tried on its own.
        if (length != 0 && at >= length) continue;
        if (!read_exact_at(volume, at, buffer.subspan(k * rs, rs))) continue;
        // A record extends the last stretch only when it directly follows it. For example, records
        // 0, 1 and 3 read give {0,2} and {3,1}.
        if (!stretches.empty() && stretches.back().first + stretches.back().count == k)
            ++stretches.back().count;
        else
            stretches.push_back({k, 1});
    }
    return stretches;
}

std::expected<MftLayout, IoError> load_mft_layout(const Volume& volume, const BootInfo& boot) {
    std::vector<std::byte> record0(boot.mft_record_size);
    if (auto read = read_exact_at(volume, boot.mft_lcn * boot.cluster_size, record0); !read)
        return std::unexpected(read.error());
    // A parse failure does not end the load: estimate_mft_records turns it into the fallback count
    // with no runs.
    auto parsed = parse_file_record(record0, 0, boot.mft_record_size);
    MftEstimate estimate = estimate_mft_records(parsed, boot.cluster_size, boot.mft_record_size);

    MftLayout layout;
    layout.record_count = bound_by_volume(estimate.record_count, volume_length(volume),
                                          boot.mft_record_size);
    layout.runs = std::move(estimate.runs);
    layout.runs_usable =
        mft_runs_usable(volume, boot.cluster_size, boot.mft_record_size, layout.runs);
    // The linear fallback's length uses the bounded count, so this call must follow
    // bound_by_volume.
    layout.fragments = build_fragment_map(layout.runs, layout.runs_usable, boot,
                                          layout.record_count);
    layout.record0_data_size = parsed ? parsed->data_size : 0;
    return layout;
}

}  // namespace kestrilo::ntfs

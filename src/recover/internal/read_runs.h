// A file's whole run data in memory: the plain form of the run walk, which
// recovery and the preview stream instead; the tests hold them against it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "recover/recover.h"

namespace kestrilo::recover {

// A file's run data read whole.
struct RunReadResult {
    std::vector<std::byte> data;       // in run order, zeros for sparse runs and unreadable clusters
    std::optional<std::string> error;  // "读取数据簇失败: {}" of the first read that failed
    bool complete = false;             // no read failed and data holds the whole limit
};

// The walk from the start of the run data up to `limit`, every byte in memory.
RunReadResult read_runs(const OpenedVolume& source, std::span<const DataRun> runs,
                        std::uint64_t limit);

}  // namespace kestrilo::recover

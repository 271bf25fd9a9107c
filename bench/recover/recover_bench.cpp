// Drives one recovery for the benchmark scripts:
//
//   recover_bench IMAGE TARGET fragmented N   one 1 GiB file in N fragments, laid
//                                             over the image in a shuffled order
//   recover_bench IMAGE TARGET tib-claim      a row whose size claims 1 TiB over a
//                                             run that goes past the image's end
//   recover_bench IMAGE TARGET tib-sparse     a row claiming 1 TiB of sparse clusters
//   recover_bench IMAGE TARGET small N        N files of 16 KiB each, one after the
//                                             other in the image
//
// The image is taken as raw clusters of 4,096 bytes and sectors of 512 bytes.
// The target must not lie on the image's file system (it is refused). Prints
// the report's counts, the verdict, the seconds spent and the peak resident
// set size.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "ntfs/ntfs.h"
#include "recover/recover.h"

namespace {

using kestrilo::ntfs::DataRun;

constexpr std::uint64_t kCluster = 4096;
constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
constexpr std::uint64_t kTiB = std::uint64_t{1} << 40;

// VmHWM of /proc/self/status, in KiB.
std::string peak_rss_kib() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmHWM:")) {
            const auto digits = line.find_first_of("0123456789");
            return line.substr(digits, line.find(' ', digits) - digits);
        }
    }
    return "?";
}

int usage() {
    std::cerr << "usage: recover_bench IMAGE TARGET (fragmented N | tib-claim | tib-sparse | small N)\n";
    return 2;
}

// N equal fragments, fragment k in slot order[k]; slots are one cluster apart.
std::vector<DataRun> fragmented_runs(std::uint64_t fragments) {
    const std::uint64_t clusters = kGiB / kCluster / fragments;
    std::vector<std::uint64_t> order(fragments);
    std::iota(order.begin(), order.end(), 0);
    std::shuffle(order.begin(), order.end(), std::mt19937_64{20240315});
    std::vector<DataRun> runs;
    for (std::uint64_t slot : order) runs.push_back({slot * (clusters + 1), clusters});
    return runs;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) return usage();
    const std::string image = argv[1];
    const std::string target = argv[2];
    const std::string mode = argv[3];

    kestrilo::scan::FoundFile row;
    row.id = "mft-1";
    row.method = kestrilo::scan::RowMethod::Mft;
    std::vector<kestrilo::scan::FoundFile> rows;
    if (mode == "small" && argc == 5) {
        constexpr std::uint64_t kSmallClusters = 4;
        const std::uint64_t count = std::stoull(argv[4]);
        if (count == 0 || count * kSmallClusters * kCluster > kGiB) return usage();
        for (std::uint64_t i = 0; i < count; ++i) {
            row.id = "mft-" + std::to_string(i + 1);
            row.name = "small.bin";
            row.size = kSmallClusters * kCluster;
            row.runs = {{i * kSmallClusters, kSmallClusters}};
            rows.push_back(row);
        }
    } else if (mode == "fragmented" && argc == 5) {
        const std::uint64_t fragments = std::stoull(argv[4]);
        if (fragments == 0 || kGiB / kCluster % fragments != 0) return usage();
        row.name = "fragmented.bin";
        row.size = kGiB;
        row.runs = fragmented_runs(fragments);
    } else if (mode == "tib-claim") {
        row.name = "claim.bin";
        row.size = kTiB;
        row.runs = {{0, kTiB / kCluster}};
    } else if (mode == "tib-sparse") {
        row.name = "sparse.bin";
        row.size = kTiB;
        row.runs = {{std::nullopt, kTiB / kCluster}};
    } else {
        return usage();
    }

    auto volume = kestrilo::ntfs::open_volume(image);
    if (!volume) {
        std::cerr << volume.error() << "\n";
        return 1;
    }
    kestrilo::ntfs::BootInfo boot;
    boot.bytes_per_sector = 512;
    boot.sectors_per_cluster = kCluster / 512;
    boot.cluster_size = kCluster;
    const kestrilo::ntfs::OpenedVolume source{std::move(*volume), image, boot, {}};
    if (rows.empty()) rows.push_back(row);
    const auto start = std::chrono::steady_clock::now();
    const auto report = kestrilo::recover::recover_to_dir(source, rows, target);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    if (!report) {
        std::cerr << report.error() << "\n";
        return 1;
    }
    std::cout << "mode=" << mode << " written=" << report->written << " bytes=" << report->bytes
              << " status=" << kestrilo::recover::status_word(report->checks.front().status)
              << " detail=\""
              << report->checks.front().detail << "\" seconds=" << elapsed.count()
              << " peak_rss_kib=" << peak_rss_kib() << "\n";
    return 0;
}

// The fuzzing harnesses' bodies. Each takes one input as libFuzzer hands it and
// runs one part of the program over it. The same bodies are built twice: into
// the libFuzzer programs of the fuzzing build (fuzz_main.cpp) and into the
// normal build's test that replays the regression corpus and the seeds.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "scan/scan.h"

namespace kestrilo::fuzz {

using Input = std::span<const std::byte>;

void boot_sector(Input input);
void file_record(Input input);
void mapping_pairs(Input input);
void scan_records_json(Input input);
void whole_image(Input input);

struct Harness {
    std::string_view name;  // also the folder of its seeds and regressions
    void (*body)(Input);
};
extern const std::span<const Harness> HARNESSES;

// A property of the program that an input broke. The fuzzing build aborts so
// that libFuzzer keeps the input; the replay test records a failure.
void check_failed(const char* condition, const char* file, int line);

#define FUZZ_CHECK(condition) \
    ((condition) ? void() : ::kestrilo::fuzz::check_failed(#condition, __FILE__, __LINE__))

// The scan of the image at `path` with every row built and no filter, as the
// commands open and run it: a start that fails gives its message.
std::expected<scan::ScanResult, std::string> scan_image(const std::string& path, bool deep,
                                                        const scan::ProgressSink& progress);

// ---------------------------------------------------------------------------
// Seeds (seeds.cpp)

struct Seed {
    std::string name;
    std::vector<std::byte> bytes;
};

// The starting inputs of one harness: small volumes and records made by the
// test image builder, and, when `sample_image` names the real NTFS test image,
// its boot sector, its $MFT records, their run lists and its rows as JSON.
std::vector<Seed> seeds_for(std::string_view harness,
                            const std::optional<std::filesystem::path>& sample_image);

// The first byte of a file_record input chooses the record size handed to the
// parser; the rest is the record's buffer.
inline constexpr std::uint32_t kRecordSizes[] = {1024, 512, 256, 4096, 2048, 65536, 1000, 0};

}  // namespace kestrilo::fuzz

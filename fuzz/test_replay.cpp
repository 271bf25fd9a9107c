// Replays every input the fuzzers found a fault with (regressions/<harness>/)
// and every seed through the harnesses' bodies, in the normal build: a fault
// once fixed stays fixed without a fuzzing run.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "fuzz/harness.h"
#include "support/image_builder.h"

namespace kestrilo::fuzz {

void check_failed(const char* condition, const char* file, int line) {
    ADD_FAILURE_AT(file, line) << "check failed: " << condition;
}

// A harness shows as its name in the tests' names and messages.
void PrintTo(const Harness& harness, std::ostream* out) { *out << harness.name; }

namespace {

namespace fs = std::filesystem;

const fs::path kRegressions = KESTRILO_FUZZ_REGRESSIONS_DIR;
const fs::path kSampleImage = fs::path(KESTRILO_TEST_IMAGE_DIR) / "sample.img";

class Replay : public ::testing::TestWithParam<Harness> {};

TEST_P(Replay, Regressions) {
    const fs::path dir = kRegressions / GetParam().name;
    if (!fs::is_directory(dir)) GTEST_SKIP() << "no regressions for " << GetParam().name;
    std::vector<fs::path> inputs;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.is_regular_file()) inputs.push_back(entry.path());
    std::sort(inputs.begin(), inputs.end());
    for (const auto& input : inputs) {
        SCOPED_TRACE(input.filename().string());
        GetParam().body(testing::read_file(input));
    }
}

TEST_P(Replay, Seeds) {
    std::optional<fs::path> sample;
    if (fs::exists(kSampleImage)) sample = kSampleImage;
    const auto seeds = seeds_for(GetParam().name, sample);
    ASSERT_FALSE(seeds.empty());
    for (const auto& seed : seeds) {
        SCOPED_TRACE(seed.name);
        GetParam().body(seed.bytes);
    }
}

INSTANTIATE_TEST_SUITE_P(Fuzz, Replay, ::testing::ValuesIn(HARNESSES.begin(), HARNESSES.end()),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace kestrilo::fuzz

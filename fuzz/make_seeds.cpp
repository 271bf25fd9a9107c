// Writes the seed corpus of every harness: make_fuzz_seeds OUT_DIR [SAMPLE_IMAGE]
// gives OUT_DIR/<harness>/<seed>.
#include <cstdio>
#include <filesystem>

#include "fuzz/harness.h"
#include "support/image_builder.h"

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    // Exits with status 2 and a usage line unless given one or two arguments.
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: %s OUT_DIR [SAMPLE_IMAGE]\n", argv[0]);
        return 2;
    }
    std::optional<fs::path> sample;
    // A sample path that does not exist is dropped silently, which leaves only the builder's
    // seeds.
    if (argc == 3 && fs::exists(argv[2])) sample = argv[2];
    for (const auto& harness : kestrilo::fuzz::HARNESSES) {
        const fs::path dir = fs::path(argv[1]) / harness.name;
        fs::create_directories(dir);
        const auto seeds = kestrilo::fuzz::seeds_for(harness.name, sample);
        for (const auto& seed : seeds) kestrilo::testing::write_file(dir / seed.name, seed.bytes);
        // Prints each harness name padded to 18 columns with its seed count.
        std::printf("%-18s %zu seeds\n", std::string(harness.name).c_str(), seeds.size());
    }
    return 0;
}

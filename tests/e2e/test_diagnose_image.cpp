// --diagnose on a real image made by ntfs-3g: every deleted file of the manifest
// is counted, and the image is not changed by the run.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include <nlohmann/json.hpp>

#include "support/image_builder.h"
#include "support/run_program.h"

namespace kestrilo::testing {
namespace {

// The folder is fixed when the test binary is built; the sample image and its manifest are looked
// up there.
const std::filesystem::path kImageDir = KESTRILO_TEST_IMAGE_DIR;

TEST(DiagnoseImage, CountsEveryDeletedFileOfTheManifest) {
    const auto image = kImageDir / "sample.img";
    const auto manifest_path = kImageDir / "sample-manifest.json";
    // Only the manifest's presence is tested; the image is read below on the assumption that it
    // was made beside it.
    if (!std::filesystem::exists(manifest_path)) GTEST_SKIP() << "no sample image was made";
    std::ifstream manifest_file(manifest_path);
    nlohmann::json manifest = nlohmann::json::parse(manifest_file);

    // The hash is taken before the run so that the last check can show that --diagnose left the
    // image's bytes alone.
    std::string before = sha256_hex(read_file(image));
    ProgramRun run = run_program(KESTRILO_BINARY, {"--diagnose", image.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    ASSERT_TRUE(run.out.ends_with("}\n"));
    nlohmann::json counters = nlohmann::json::parse(run.out);

    const auto& deleted = manifest["deleted_files"];
    // Only deleted files with a size above zero count here, to match the has_data counter: sizes
    // 0, 5 and 4096 give 2.
    std::size_t with_data = 0;
    std::set<std::string> names;
    for (const auto& file : deleted) {
        names.insert(file["name"].get<std::string>());
        if (file["size"].get<std::uint64_t>() > 0) ++with_data;
    }
    // A lower bound only: the counter may exceed the manifest's record count.
    EXPECT_GE(counters["total_records"].get<std::uint64_t>(), manifest["mft_records"].get<std::uint64_t>());
    EXPECT_EQ(counters["final_files"], deleted.size());
    EXPECT_EQ(counters["name_ok"], deleted.size());
    EXPECT_EQ(counters["has_data"], with_data);
    // Each record is either parsed or counted as a parse error, so the two counters add up to the
    // total.
    EXPECT_EQ(counters["parse_errors"].get<std::uint64_t>() + counters["parsed"].get<std::uint64_t>(),
              counters["total_records"].get<std::uint64_t>());
    EXPECT_GE(counters["mft_runs"].get<std::uint64_t>(), 1u);
    // Samples are capped at 12: 5 deleted files give 5 samples, and 20 give 12.
    ASSERT_EQ(counters["samples"].size(), std::min<std::size_t>(12, deleted.size()));
    for (const auto& sample : counters["samples"]) {
        std::string line = sample.get<std::string>();
        // A sample starts with the file's name before the first " | "; without that separator,
        // find gives npos and the whole line is taken as the name.
        EXPECT_TRUE(names.contains(line.substr(0, line.find(" | ")))) << line;
    }
    EXPECT_EQ(sha256_hex(read_file(image)), before);
}

}  // namespace
}  // namespace kestrilo::testing

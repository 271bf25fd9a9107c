// The scan of the real ntfs-3g sample image, run through the executable as a
// user would: every deleted file of the manifest is listed as it was, and a
// deep scan carves every planted file at its true offset and size.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include <nlohmann/json.hpp>

#include "support/image_builder.h"
#include "support/run_program.h"

namespace kestrilo::testing {
namespace {

using nlohmann::json;

// SetUp skips unless both the manifest and the image exist; each test then runs the executable
// through dump and compares its JSON with the manifest.
class SampleImage : public ::testing::Test {
protected:
    void SetUp() override {
        const std::filesystem::path dir = KESTRILO_TEST_IMAGE_DIR;
        image_ = (dir / "sample.img").string();
        const auto manifest_path = dir / "sample-manifest.json";
        if (!std::filesystem::exists(manifest_path) || !std::filesystem::exists(image_))
            GTEST_SKIP() << "the sample image has not been made (CTest fixture ntfs_image)";
        const Bytes text = read_file(manifest_path);
        // read_file yields bytes, so they are viewed as chars to make the string that the JSON
        // parser takes.
        manifest_ = json::parse(std::string(reinterpret_cast<const char*>(text.data()), text.size()));
    }

    // Uses EXPECT rather than ASSERT, so a failed run still reaches the parse, which then reports
    // what the output held.
    json dump(const std::string& mode) {
        ProgramRun run = run_program(KESTRILO_BINARY, {"--dump-image", image_, mode});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_TRUE(run.out.ends_with("}\n"));
        return json::parse(run.out);
    }

    // Unlike the recover tests, assignment keeps the last row if an id repeats.
    static std::map<std::string, json> rows_by_id(const json& result) {
        std::map<std::string, json> rows;
        for (const json& row : result["files"]) rows[row["id"].get<std::string>()] = row;
        return rows;
    }

    // Keeps only lcn and clusters from each manifest run, so other fields in the manifest do not
    // enter the comparison.
    static json runs_of(const json& manifest_runs) {
        json runs = json::array();
        for (const json& run : manifest_runs)
            runs.push_back({{"lcn", run["lcn"]}, {"clusters", run["clusters"]}});
        return runs;
    }

    std::string image_;
    json manifest_;
};

TEST_F(SampleImage, QuickScanListsEveryDeletedFileAsItWas) {
    const Bytes before = read_file(image_);
    const json result = dump("quick");
    EXPECT_EQ(result["mode"], "quick");
    // The boot sector's cluster size, record size and $MFT start must match what ntfs-3g wrote.
    EXPECT_EQ(result["boot"]["cluster_size"], manifest_["cluster_size"]);
    EXPECT_EQ(result["boot"]["mft_record_size"], manifest_["mft_record_size"]);
    EXPECT_EQ(result["boot"]["mft_lcn"], manifest_["mft_lcn"]);
    auto rows = rows_by_id(result);

    for (const json& file : manifest_["deleted_files"]) {
        const std::string id = "mft-" + std::to_string(file["record"].get<std::uint64_t>());
        SCOPED_TRACE(file["path"].get<std::string>());
        ASSERT_TRUE(rows.contains(id));
        const json& row = rows[id];
        EXPECT_EQ(row["name"], file["name"]);
        EXPECT_EQ(row["parent"], file["parent"]);
        EXPECT_EQ(row["size"], file["size"]);
        EXPECT_EQ(row["runs"], runs_of(file["runs"]));
        EXPECT_EQ(row["deleted"], true);
        // The modified time is compared only where the manifest records one.
        if (!file["modified"].get<std::string>().empty()) {
            EXPECT_EQ(row["modified"], file["modified"]);
        }
        const bool has_data = file["size"].get<std::uint64_t>() > 0;
        // A file with data is listed as "mft" and selected; an empty one is listed as "mft-empty"
        // and left unselected.
        EXPECT_EQ(row["method"], has_data ? "mft" : "mft-empty");
        EXPECT_EQ(row["selected"], has_data);
        // Resident content comes back as an array of byte values and is hashed; non-resident rows
        // carry null there.
        if (file["resident"].get<bool>()) {
            Bytes content;
            for (const json& b : row["resident"]) content.push_back(static_cast<std::byte>(b.get<int>()));
            EXPECT_EQ(sha256_hex(content), file["sha256"].get<std::string>());
        } else {
            EXPECT_TRUE(row["resident"].is_null());
        }
        // Each matched row is erased, so whatever remains after the loop was never asked for.
        rows.erase(id);
    }
    // Nothing else: no folders, no live files, no carved rows in a quick scan.
    for (const auto& [id, row] : rows) ADD_FAILURE() << "unexpected row " << id << " " << row["name"];
    EXPECT_EQ(result["canceled"], false);
    EXPECT_EQ(read_file(image_), before);
}

// A deep scan must list every carve target at its own offset and size.
TEST_F(SampleImage, DeepScanCarvesEveryPlantedFile) {
    const Bytes before = read_file(image_);
    const json result = dump("deep");
    EXPECT_EQ(result["mode"], "deep");
    const auto rows = rows_by_id(result);
    const std::uint64_t cluster = manifest_["cluster_size"].get<std::uint64_t>();
    ASSERT_FALSE(manifest_["carve_targets"].empty());
    for (const json& target : manifest_["carve_targets"]) {
        const std::uint64_t offset = target["offset"].get<std::uint64_t>();
        const std::uint64_t size = target["carved_size"].get<std::uint64_t>();
        const std::string type = target["type"].get<std::string>();
        const std::string id = "carve-" + std::to_string(offset) + "-" + type;
        SCOPED_TRACE(id);
        ASSERT_TRUE(rows.contains(id));
        const json& row = rows.at(id);
        EXPECT_EQ(row["method"], "carve");
        EXPECT_EQ(row["signature"], type);
        EXPECT_EQ(row["size"], size);
        // With 4096-byte clusters, offset 10000 and size 5000 give lcn 2, head_offset 1808, and
        // (1808 + 5000 + 4095) / 4096 = 2 clusters.
        EXPECT_EQ(row["head_offset"], offset % cluster);
        EXPECT_EQ(row["runs"], json::array({{{"lcn", offset / cluster},
                                             {"clusters", (offset % cluster + size + cluster - 1) / cluster}}}));
        // Hashing the image's own bytes at that offset checks that the manifest's target matches
        // the image, independent of the scanner.
        const auto bytes = std::span(before).subspan(offset, size);
        EXPECT_EQ(sha256_hex(bytes), target["sha256"]);
    }
    // The deleted files are listed beside the carved rows.
    for (const json& file : manifest_["deleted_files"])
        EXPECT_TRUE(rows.contains("mft-" + std::to_string(file["record"].get<std::uint64_t>())));
    // The image's bytes must be the same as before the deep scan.
    EXPECT_EQ(read_file(image_), before);
}

}  // namespace
}  // namespace kestrilo::testing

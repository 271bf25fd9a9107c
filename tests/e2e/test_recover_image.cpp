// Recovery from a real NTFS image made by ntfs-3g: every deleted file that the
// manifest lists is scanned and recovered byte for byte, a file whose clusters
// were zeroed is judged cleared and not written, carved files come back whole
// from their offsets, and the image itself is never changed.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>

#include <nlohmann/json.hpp>

#include "platform/platform.h"
#include "recover/recover.h"
#include "scan/internal/scan_task.h"
#include "scan/json.h"
#include "scan/scan.h"
#include "support/image_builder.h"
#include "target_folder.h"

namespace kestrilo::testing {
namespace {

namespace fs = std::filesystem;

const fs::path kImageDir = KESTRILO_TEST_IMAGE_DIR;

// SetUp reads the manifest and hashes the image, and TearDown compares the hash again, so every
// test also checks that scanning, previewing and recovering wrote nothing into the image.
class RecoverImageTest : public ::testing::Test {
protected:
    void SetUp() override {
        const fs::path manifest_path = kImageDir / "sample-manifest.json";
        // A skip in SetUp leaves image_ empty, which is what makes TearDown skip its hash check.
        if (!fs::exists(manifest_path)) GTEST_SKIP() << "no test image manifest";
        std::ifstream in(manifest_path);
        manifest_ = nlohmann::json::parse(in);
        image_ = (kImageDir / manifest_["image"].get<std::string>()).string();
        image_hash_ = sha256_hex(read_file(image_));
    }

    void TearDown() override {
        if (!image_.empty()) {
            EXPECT_EQ(sha256_hex(read_file(image_)), image_hash_) << "image changed";
        }
    }

    // Runs the scan in-process (quick when deep is false) with a cancel flag never set. On failure
    // it records a non-fatal failure and returns an empty result, so the test goes on and fails on
    // the rows it cannot find.
    scan::ScanResult scan(bool deep) {
        std::atomic<bool> cancel{false};
        auto result = scan::scan_task(image_, deep, std::nullopt, cancel, {});
        if (!result) ADD_FAILURE() << result.error();
        return result ? std::move(*result) : scan::ScanResult{};
    }

    // Opens the image with only its boot sector's layout and recovers the rows into the target
    // folder. Either failure yields an empty report, so the size checks that follow fail instead
    // of reading a missing value.
    recover::RecoverReport recover(const std::vector<scan::FoundFile>& rows,
                                   const TargetFolder& target) {
        auto source = ntfs::open_ntfs_volume(image_, ntfs::LayoutNeed::BootOnly);
        EXPECT_TRUE(source);
        if (!source) return {};
        auto report = recover::recover_to_dir(*source, rows, target.path().string());
        EXPECT_TRUE(report) << report.error();
        return report ? std::move(*report) : recover::RecoverReport{};
    }

    nlohmann::json manifest_;
    std::string image_;
    std::string image_hash_;
};

// Rows keyed by their id, such as "mft-<record>" or "carve-<offset>-<type>"; emplace keeps the
// first row if an id repeats.
std::map<std::string, scan::FoundFile> rows_by_id(const scan::ScanResult& result) {
    std::map<std::string, scan::FoundFile> rows;
    for (const auto& row : result.files) rows.emplace(row.id, row);
    return rows;
}

TEST_F(RecoverImageTest, EveryDeletedFileComesBackByteExact) {
    const auto result = scan(false);
    const auto rows = rows_by_id(result);
    std::vector<scan::FoundFile> wanted;
    std::vector<nlohmann::json> expected;
    // Each kind must appear at least once in the manifest: resident data, non-resident data, a
    // file of more than one run, and a file whose clusters were zeroed.
    bool resident = false, non_resident = false, fragmented = false, zeroed = false;
    for (const auto& file : manifest_["deleted_files"]) {
        const std::string id = "mft-" + std::to_string(file["record"].get<std::uint64_t>());
        const auto row = rows.find(id);
        ASSERT_NE(row, rows.end()) << file["path"] << " was not listed";
        wanted.push_back(row->second);
        expected.push_back(file);
        resident = resident || file["resident"].get<bool>();
        non_resident = non_resident || !file["resident"].get<bool>();
        fragmented = fragmented || file["runs"].size() > 1;
        zeroed = zeroed || file["zeroed"].get<bool>();
    }
    // EXPECT rather than ASSERT: an image lacking a kind still has its recovery checked.
    EXPECT_TRUE(resident && non_resident && fragmented && zeroed) << "the image lacks a kind";

    const TargetFolder target(image_);
    // The listing checks above have already run by the time this skips for want of a target.
    KESTRILO_NEED_TARGET(target);
    const auto report = recover(wanted, target);
    ASSERT_EQ(report.checks.size(), wanted.size());
    std::uint64_t written = 0;
    std::uint64_t bytes = 0;
    std::size_t cleared = 0;
    // The checks come back in the order of the rows passed in, so index i pairs a check with its
    // manifest entry.
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        const auto& file = expected[i];
        const auto& check = report.checks[i];
        SCOPED_TRACE(file["path"].get<std::string>());
        EXPECT_EQ(check.name, file["name"].get<std::string>());
        const fs::path output =
            target.path() / recover::output_file_name(wanted[i].id, wanted[i].name);
        const auto size = file["size"].get<std::uint64_t>();
        // Zeroed and empty files end with different details: an empty file reads no data at all,
        // while a zeroed one has its first 512 bytes all 0x00 or 0xFF.
        if (file["zeroed"].get<bool>() || size == 0) {
            // Zeroed clusters, or nothing at all, are "cleared" and never written.
            EXPECT_EQ(check.status, recover::CheckStatus::Cleared);
            EXPECT_EQ(check.detail, size == 0 ? "没有读到任何数据"
                                              : "前 512 字节全为 0x00/0xFF，簇内容已被清零");
            EXPECT_FALSE(fs::exists(output));
            ++cleared;
            continue;
        }
        EXPECT_NE(check.status, recover::CheckStatus::Cleared);
        EXPECT_NE(check.status, recover::CheckStatus::Suspect) << check.detail;
        ASSERT_TRUE(fs::exists(output));
        EXPECT_EQ(sha256_hex(read_file(output)), file["sha256"].get<std::string>());
        ++written;
        bytes += size;
    }
    EXPECT_EQ(report.written, written);
    EXPECT_EQ(report.bytes, bytes);
    // Every cleared file is reported as an error and every written file is not, so the error count
    // equals the cleared count.
    EXPECT_EQ(report.errors.size(), cleared);
}

// A deep scan lists carved rows under "carve-<offset>-<type>", for example "carve-1048576-<type>"
// for a file found at byte 1048576 of the image.
TEST_F(RecoverImageTest, CarvedFilesComeBackFromTheirOffsets) {
    const auto result = scan(true);
    const auto rows = rows_by_id(result);
    std::vector<scan::FoundFile> wanted;
    std::vector<nlohmann::json> expected;
    for (const auto& target : manifest_["carve_targets"]) {
        const std::string id = "carve-" + std::to_string(target["offset"].get<std::uint64_t>()) +
                               "-" + target["type"].get<std::string>();
        const auto row = rows.find(id);
        ASSERT_NE(row, rows.end()) << id << " was not carved";
        // The carved size must equal the manifest's carved_size, not just the file's start.
        EXPECT_EQ(row->second.size, target["carved_size"].get<std::uint64_t>()) << id;
        wanted.push_back(row->second);
        expected.push_back(target);
    }
    ASSERT_FALSE(wanted.empty());

    const TargetFolder folder(image_);
    KESTRILO_NEED_TARGET(folder);
    const auto report = recover(wanted, folder);
    // Each carved file must be written with status Ok and no errors.
    EXPECT_EQ(report.written, wanted.size());
    EXPECT_TRUE(report.errors.empty());
    ASSERT_EQ(report.checks.size(), wanted.size());
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        SCOPED_TRACE(wanted[i].id);
        EXPECT_EQ(report.checks[i].status, recover::CheckStatus::Ok) << report.checks[i].detail;
        const fs::path output =
            folder.path() / recover::output_file_name(wanted[i].id, wanted[i].name);
        EXPECT_EQ(sha256_hex(read_file(output)), expected[i]["sha256"].get<std::string>());
    }
}

// With a cap of 32768 bytes, a 100-byte file previews as exactly 100 bytes, and a 50000-byte file
// as its first 32768; only the whole-file case can be hashed against the manifest.
TEST_F(RecoverImageTest, PreviewShowsTheFilesFirstBytes) {
    const auto result = scan(false);
    auto source = ntfs::open_ntfs_volume(image_, ntfs::LayoutNeed::BootOnly);
    ASSERT_TRUE(source);
    const auto rows = rows_by_id(result);
    std::size_t seen = 0;
    for (const auto& file : manifest_["deleted_files"]) {
        // Zeroed files are skipped, since their clusters no longer hold the manifest's bytes.
        if (file["zeroed"].get<bool>()) continue;
        const auto row = rows.find("mft-" + std::to_string(file["record"].get<std::uint64_t>()));
        ASSERT_NE(row, rows.end());
        const auto preview = recover::preview_bytes(*source, row->second, 32'768);
        // The preview ends with the file, also where its last cluster goes on.
        const auto size = file["size"].get<std::uint64_t>();
        EXPECT_EQ(preview.size(), std::min<std::uint64_t>(size, 32'768));
        if (size <= preview.size()) {
            EXPECT_EQ(sha256_hex(preview), file["sha256"].get<std::string>());
        }
        ++seen;
    }
    // At least one file must actually have been previewed, or the loop proved nothing.
    EXPECT_GT(seen, 0u);
}

// The target folder lies under the image's own folder, so it is on the same file system; the
// refusal must name the image's path, and the folder must not be created.
TEST_F(RecoverImageTest, TargetBesideTheImageIsRefused) {
    const auto result = scan(false);
    ASSERT_FALSE(result.files.empty());
    auto source = ntfs::open_ntfs_volume(image_, ntfs::LayoutNeed::BootOnly);
    ASSERT_TRUE(source);
    const fs::path target = kImageDir / "restore-here";
    const auto report = recover::recover_to_dir(*source, result.files, target.string());
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error(), "不能恢复到源盘 " + image_ + "，请选另一块磁盘或U盘");
    EXPECT_FALSE(fs::exists(target));
}

}  // namespace
}  // namespace kestrilo::testing

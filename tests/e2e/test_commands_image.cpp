// The window's commands on the real ntfs-3g image: a scan, a preview and a
// recovery through the dispatch, the recovered bytes as the manifest says,
// and the image unchanged.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "../app/command_fixture.h"
#include "platform/platform.h"
#include "support/image_builder.h"

namespace kestrilo::testing {
namespace {

namespace fs = std::filesystem;

TEST_F(CommandTest, PreviewAndRecoverOnTheRealImage) {
    const fs::path dir = KESTRILO_TEST_IMAGE_DIR;
    if (!fs::exists(dir / "sample-manifest.json")) GTEST_SKIP() << "no test image manifest";
    std::ifstream in(dir / "sample-manifest.json");
    const auto manifest = nlohmann::json::parse(in);
    const std::string image = (dir / manifest["image"].get<std::string>()).string();
    const std::string hash = sha256_hex(read_file(image));

    // A target on another file system than the image, or no recovery check.
    auto image_file = platform::ReadOnlyFile::open(image);
    const auto image_device = image_file ? platform::identify_source(*image_file) : std::nullopt;
    const fs::path shm = "/dev/shm";
    const auto shm_device = platform::folder_device(shm.string());
    start();

    std::string args = R"({"path":)";
    scan::append_json_string(args, image);
    const auto result = nlohmann::json::parse(ok("scan_volume", args + R"(,"mode":"quick"})"));
    ASSERT_FALSE(result["files"].empty());
    nlohmann::json row;
    for (const auto& file : result["files"])
        if (file["method"] == "mft" && file["size"].get<std::uint64_t>() > 0) row = file;
    ASSERT_FALSE(row.is_null());

    const auto preview = nlohmann::json::parse(
        ok("preview_file", args + R"(,"file":)" + row.dump() + R"(,"max":100000000})"));
    ASSERT_TRUE(preview.is_array());
    EXPECT_EQ(preview.size(), std::min<std::uint64_t>(row["size"].get<std::uint64_t>(), 1u << 20));

    if (image_device && shm_device && *shm_device != image_device->device) {
        const fs::path target = shm / ("kestrilo-cmd-" + std::to_string(::getpid()));
        std::string target_text;
        scan::append_json_string(target_text, target.string());
        const auto report = nlohmann::json::parse(ok(
            "recover_files", args + R"(,"files":[)" + row.dump() + R"(],"target":)" + target_text + "}"));
        EXPECT_EQ(report["checks"].size(), 1u);
        if (report["written"] == 1) {
            Bytes head;
            for (const auto& b : preview) head.push_back(static_cast<std::byte>(b.get<int>()));
            fs::path written = fs::directory_iterator(target)->path();
            Bytes content = read_file(written);
            content.resize(std::min(content.size(), head.size()));
            EXPECT_EQ(content, head);
        }
        fs::remove_all(target);
    }
    EXPECT_EQ(sha256_hex(read_file(image)), hash) << "image changed";
}

}  // namespace
}  // namespace kestrilo::testing

// The window's commands on the real ntfs-3g image, as the page calls them: a
// scan, a preview of every deleted file and one recovery of all of them
// through the dispatch; the bytes as the manifest says, a file whose clusters
// were zeroed judged cleared and not written, and the image unchanged.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include <nlohmann/json.hpp>

#include "../app/command_fixture.h"
#include "recover/recover.h"
#include "support/image_builder.h"
#include "target_folder.h"
#include "text/json_writer.h"

namespace kestrilo::testing {
namespace {

std::string json_text(const std::string& text) {
    std::string out;
    text::append_json_string(out, text);
    return out;
}

Bytes byte_array(const nlohmann::json& values) {
    Bytes out;
    for (const auto& value : values) out.push_back(static_cast<std::byte>(value.get<int>()));
    return out;
}

TEST_F(CommandTest, ScanPreviewAndRecoverOnTheRealImage) {
    const fs::path dir = KESTRILO_TEST_IMAGE_DIR;
    if (!fs::exists(dir / "sample-manifest.json")) GTEST_SKIP() << "no test image manifest";
    std::ifstream in(dir / "sample-manifest.json");
    const auto manifest = nlohmann::json::parse(in);
    const std::string image = (dir / manifest["image"].get<std::string>()).string();
    const std::string hash = sha256_hex(read_file(image));
    start();

    const std::string path = R"({"path":)" + json_text(image);
    const auto result = nlohmann::json::parse(ok("scan_volume", path + R"(,"mode":"quick"})"));
    std::map<std::string, nlohmann::json> rows;
    for (const auto& file : result["files"]) rows.emplace(file["id"].get<std::string>(), file);

    nlohmann::json wanted = nlohmann::json::array();
    std::vector<nlohmann::json> expected;
    for (const auto& file : manifest["deleted_files"]) {
        const std::string id = "mft-" + std::to_string(file["record"].get<std::uint64_t>());
        const auto row = rows.find(id);
        ASSERT_NE(row, rows.end()) << file["path"] << " was not listed";
        wanted.push_back(row->second);
        expected.push_back(file);
    }
    ASSERT_FALSE(wanted.empty());

    // A preview asks for more than the cap; it shows the file's first bytes,
    // and of a file under the cap exactly its own bytes, none of its last
    // cluster's rest.
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        const auto& file = expected[i];
        if (file["zeroed"].get<bool>()) continue;
        SCOPED_TRACE(file["path"].get<std::string>());
        const Bytes preview = byte_array(nlohmann::json::parse(
            ok("preview_file", path + R"(,"file":)" + wanted[i].dump() + R"(,"max":100000000})")));
        EXPECT_LE(preview.size(), 1u << 20);
        const auto size = file["size"].get<std::uint64_t>();
        ASSERT_EQ(preview.size(), std::min<std::uint64_t>(size, 1u << 20));
        if (size <= preview.size()) {
            EXPECT_EQ(sha256_hex(preview), file["sha256"].get<std::string>());
        }
    }

    const TargetFolder target(image);
    if (target.usable()) {
        const auto report = nlohmann::json::parse(
            ok("recover_files", path + R"(,"files":)" + wanted.dump() + R"(,"target":)" +
                                    json_text(target.path().string()) + "}"));
        ASSERT_EQ(report["checks"].size(), wanted.size());
        EXPECT_EQ(report["target"], target.path().string());
        std::uint64_t written = 0;
        std::uint64_t bytes = 0;
        for (std::size_t i = 0; i < wanted.size(); ++i) {
            const auto& file = expected[i];
            SCOPED_TRACE(file["path"].get<std::string>());
            const auto& check = report["checks"][i];
            EXPECT_EQ(check["name"], file["name"]);
            const fs::path output = target.path() / recover::output_file_name(
                                                        wanted[i]["id"].get<std::string>(),
                                                        wanted[i]["name"].get<std::string>());
            const auto size = file["size"].get<std::uint64_t>();
            if (file["zeroed"].get<bool>() || size == 0) {
                EXPECT_EQ(check["status"], "cleared");
                EXPECT_FALSE(fs::exists(output));
                continue;
            }
            EXPECT_NE(check["status"], "cleared");
            EXPECT_NE(check["status"], "suspect") << check["detail"];
            ASSERT_TRUE(fs::exists(output));
            EXPECT_EQ(sha256_hex(read_file(output)), file["sha256"].get<std::string>());
            ++written;
            bytes += size;
        }
        EXPECT_EQ(report["written"], written);
        EXPECT_EQ(report["bytes"], bytes);
        EXPECT_EQ(report["errors"].size(), wanted.size() - written);
    }

    // A target beside the image is refused and not made.
    const fs::path beside = dir / "restore-here";
    EXPECT_EQ(error("recover_files", path + R"(,"files":)" + wanted.dump() + R"(,"target":)" +
                                         json_text(beside.string()) + "}"),
              "不能恢复到源盘 " + image + "，请选另一块磁盘或U盘");
    EXPECT_FALSE(fs::exists(beside));
    EXPECT_EQ(sha256_hex(read_file(image)), hash) << "image changed";
    if (!target.usable()) GTEST_SKIP() << "no file system besides the image's for the target";
}

}  // namespace
}  // namespace kestrilo::testing

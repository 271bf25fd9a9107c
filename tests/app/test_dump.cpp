// The command-line scan: the printed text's shape, the mode, and nothing on
// the stream when the scan cannot start.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "scan/internal/scan_task.h"
#include "scan/json.h"
#include "support/image_builder.h"
#include "text/json_writer.h"
#include "support/os_texts.h"

namespace kestrilo::testing {
namespace {

// SetUp writes one image: a deleted note at record 16 with resident text, and at cluster 100 (byte
// 409,600) the opening bytes that the deep mode carves as a JPG. The image ends 100 bytes into
// cluster 101.
class DumpImage : public ::testing::Test {
protected:
    void SetUp() override {
        ImageBuilder image;
        image.record(16, RecordBuilder()
                             .in_use(false)
                             .standard_information(133'485'408'000'000'000)
                             .file_name(5, "notes.txt")
                             .resident_data(bytes_of("remember"))
                             .build());
        image.bytes_at(100 * 4096, bytes_of({0xFF, 0xD8, 0xFF, 0xE0}));
        image.size(101 * 4096 + 100);
        image.write(dir_ / "v.img");
        path_ = (dir_ / "v.img").string();
    }

    struct Dump {
        std::expected<void, std::string> status;
        std::string out;
    };
    // Runs app::dump_image against a string stream and returns its status together with everything
    // it printed.
    Dump dump(const std::string& path, const std::string& mode, scan::ScanFilter filter = {}) {
        std::ostringstream out;
        auto status = app::dump_image(path, mode, std::move(filter), out);
        return {status, out.str()};
    }

    TempDir dir_;
    std::string path_;
};

TEST_F(DumpImage, PrintsTheIndentedScanResultAndOneLineFeed) {
    const Bytes before = read_file(path_);
    Dump d = dump(path_, "quick");
    ASSERT_TRUE(d.status.has_value()) << d.status.error();

    // The stop flag stays false. scan_task with false yields the result that quick mode prints,
    // and the dump must equal its indented serialization plus exactly one line feed.
    std::atomic<bool> never{false};
    auto scanned = scan::scan_task(path_, false, scan::ScanFilter{}, never, {});
    ASSERT_TRUE(scanned.has_value());
    EXPECT_EQ(d.out, scan::serialize_scan_result(*scanned, text::JsonStyle::Indented) + "\n");

    EXPECT_TRUE(d.out.starts_with("{\n  \"volume\": "));
    EXPECT_TRUE(d.out.ends_with("\n}\n"));
    EXPECT_FALSE(d.out.ends_with("\n\n"));
    // ordered_json keeps the keys in printed order, so the key list checks their order too.
    auto json = nlohmann::ordered_json::parse(d.out);
    std::vector<std::string> keys;
    for (auto& [key, value] : json.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"volume", "mode", "boot", "files", "scanned_records",
                                              "scanned_bytes", "canceled", "diag"}));
    EXPECT_EQ(json["mode"], "quick");
    EXPECT_EQ(json["canceled"], false);
    EXPECT_EQ(json["files"].size(), 1u);
    EXPECT_EQ(json["files"][0]["id"], "mft-16");
    // Dumping only reads: the image's bytes are unchanged afterwards.
    EXPECT_EQ(read_file(path_), before);
}

#if !defined(_WIN32)  // Windows names are UTF-16: no path is raw bytes there
// A path that is not UTF-8 is scanned as it is and written as valid JSON,
// with U+FFFD for its bad byte, in the result and in every row.
TEST_F(DumpImage, APathOfRawBytesGivesValidJson) {
    const std::string raw = (dir_ / "vol\xff.img").string();
    std::filesystem::copy_file(path_, raw);
    Dump d = dump(raw, "deep");
    ASSERT_TRUE(d.status.has_value()) << d.status.error();
    auto json = nlohmann::json::parse(d.out);  // throws on text that is not UTF-8
    // \xEF\xBF\xBD is U+FFFD in UTF-8, replacing the single 0xFF byte of the name.
    const std::string shown = (dir_ / "vol\xEF\xBF\xBD.img").string();
    EXPECT_EQ(json["volume"], shown);
    // In deep mode both the note and the carved file carry the replaced volume path.
    ASSERT_EQ(json["files"].size(), 2u);
    for (const auto& file : json["files"]) EXPECT_EQ(file["volume"], shown);
}
#endif

TEST_F(DumpImage, OnlyTheExactWordDeepCarves) {
    struct Case {
        const char* mode;
        const char* printed;
        std::size_t files;
    };
    // The mode is matched exactly. Empty, case variants, a leading space and any other word all
    // fall back to quick, which is also the mode printed.
    const Case cases[] = {
        {"deep", "deep", 2}, {"quick", "quick", 1}, {"", "quick", 1},    {"Deep", "quick", 1},
        {"DEEP", "quick", 1}, {" deep", "quick", 1}, {"other", "quick", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        Dump d = dump(path_, c.mode);
        ASSERT_TRUE(d.status.has_value());
        auto json = nlohmann::json::parse(d.out);
        EXPECT_EQ(json["mode"], c.printed);
        EXPECT_EQ(json["canceled"], false);
        ASSERT_EQ(json["files"].size(), c.files);
        if (c.files == 2) {
            // One cluster for the footerless JPG: larger than the note, so first.
            EXPECT_EQ(json["files"][0]["method"], "carve");
            EXPECT_EQ(json["files"][0]["id"], "carve-409600-JPG");
            // The $MFT's 256 records, then every byte the carve read.
            EXPECT_EQ(json["scanned_bytes"], 256u * 1024 + 101 * 4096 + 100);
        } else {
            EXPECT_EQ(json["scanned_bytes"], 256u * 1024);
        }
    }
}

TEST_F(DumpImage, AppliesTheFilter) {
    scan::ScanFilter filter;
    // A lowercase "jpg" keeps only the carved file, so the note is dropped and diag.matched is 1.
    filter.ext = "jpg";
    Dump d = dump(path_, "deep", filter);
    ASSERT_TRUE(d.status.has_value());
    auto json = nlohmann::json::parse(d.out);
    ASSERT_EQ(json["files"].size(), 1u);
    EXPECT_EQ(json["files"][0]["name"], "recovered_409600.jpg");
    EXPECT_EQ(json["diag"]["matched"], 1);
}

TEST_F(DumpImage, AVolumeWithoutDeletedFilesPrintsAnEmptyList) {
    ImageBuilder empty;
    empty.write(dir_ / "empty.img");
    Dump d = dump((dir_ / "empty.img").string(), "quick");
    ASSERT_TRUE(d.status.has_value());
    // An image with no records added prints an empty files array on its key's line, followed by a
    // comma since more keys follow.
    EXPECT_NE(d.out.find("\n  \"files\": [],\n"), std::string::npos);
}

TEST_F(DumpImage, WritesNothingWhenTheScanCannotStart) {
    // 4,096 zero bytes are read whole, yet they hold no NTFS boot sector.
    write_file(dir_ / "zeros.img", Bytes(4096));
    struct Case {
        std::string path;
        std::string error;
    };
    const Case cases[] = {
        {(dir_ / "none.img").string(), "无法打开 " + (dir_ / "none.img").string() +
                                           ": " + os_text(kNoSuchFile) + "（原始卷需管理员权限）"},
        {(dir_ / "zeros.img").string(), "not an NTFS boot sector"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        for (const char* mode : {"quick", "deep"}) {
            Dump d = dump(c.path, mode);
            ASSERT_FALSE(d.status.has_value());
            EXPECT_EQ(d.status.error(), c.error);
            // Whether quick or deep, a scan that cannot start returns its error and prints
            // nothing.
            EXPECT_EQ(d.out, "");
        }
    }
}

}  // namespace
}  // namespace kestrilo::testing

// preview_file and recover_files through the dispatch on a small image of
// patterned bytes: the preview's length rules and its silence on failed reads,
// the numbers of a row as the page sends them back, and the recovery's report
// with one row whose clusters were cleared.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>

#include <nlohmann/json.hpp>

#include "../recover/recover_fixture.h"
#include "command_fixture.h"
#include "text/json_writer.h"
#include "support/os_texts.h"

namespace kestrilo::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kDataLcn = 100;      // 600 clusters of pattern bytes
constexpr std::uint64_t kDataClusters = 600;
constexpr std::uint64_t kZeroLcn = 800;      // never written: reads as zeros
constexpr std::uint64_t kImageSize = 4 << 20;

// A row as the page sends it back; the numbers are JSON text so that a case
// can write them as floats.
std::string row(std::string_view name, std::string_view runs, std::string_view size = "4096",
                std::string_view head_offset = "0", std::string_view resident = "null") {
    std::string out = R"({"id":"mft-7","volume":"v","name":)";
    text::append_json_string(out, name);
    out += R"(,"parent":"p","size":)" + std::string(size) +
           R"(,"modified":null,"deleted":true,"method":"mft","signature":null,"runs":)" +
           std::string(runs) + R"(,"resident":)" + std::string(resident) +
           R"(,"head_offset":)" + std::string(head_offset) + R"(,"selected":true,"_i":3})";
    return out;
}

std::string json_text(const std::string& text) {
    std::string out;
    text::append_json_string(out, text);
    return out;
}

// The file's bytes from `offset` on: the pattern of its run at kDataLcn.
Bytes data(std::uint64_t offset, std::uint64_t count) {
    return pattern_bytes(kDataLcn * kCluster + offset, count);
}

Bytes byte_array(const std::string& json) {
    Bytes out;
    for (const auto& value : nlohmann::json::parse(json)) out.push_back(static_cast<std::byte>(value.get<int>()));
    return out;
}

class FileCommands : public CommandTest {
protected:
    void SetUp() override {
        // The image lies on another file system than the temporary folder
        // where one exists, so that a recovery may write into the latter.
        const auto other = other_file_system();
        image_dir_.emplace(other.value_or(fs::temp_directory_path()));
        can_recover_ = other.has_value();
        ImageBuilder image;
        image.bytes_at(kDataLcn * kCluster, cluster_bytes(kDataLcn, kDataClusters));
        image.size(kImageSize);
        image.write(image_path());
        start();
    }
    fs::path image_path() const { return image_dir_->path() / "v.img"; }
    std::string path_arg() const { return R"({"path":)" + json_text(image_path().string()); }

    std::optional<TempDir> image_dir_;
    bool can_recover_ = false;
};

TEST_F(FileCommands, PreviewLengthsAndReads) {
    const std::string data_run = R"([{"lcn":100,"clusters":600}])";
    struct Case {
        const char* label;
        std::string file;
        const char* max;  // nullptr: no key
        Bytes expected;
    };
    const Bytes five = bytes_of({1, 2, 3, 4, 5});
    const char* const kWhole = "2457600";  // the size of the whole data run
    const Case cases[] = {
        {"no max: the default", row("a", data_run, kWhole), nullptr, data(0, 65'536)},
        {"max null: the default", row("a", data_run, kWhole), "null", data(0, 65'536)},
        {"max 0", row("a", data_run, kWhole), "0", {}},
        {"the page's length", row("a", data_run, kWhole), "32768", data(0, 32'768)},
        {"above 1 MiB: capped", row("a", data_run, kWhole), "5000000", data(0, 1'048'576)},
        {"the largest u64: capped", row("a", data_run, kWhole, "1"), "18446744073709551615",
         data(1, 1'048'576)},
        {"from the head offset", row("a", data_run, kWhole, "512"), "1000", data(512, 1000)},
        {"head offset past the runs", row("a", data_run, "4096", "3000000"), "10", {}},
        {"runs shorter than max", row("a", R"([{"lcn":100,"clusters":1}])", kWhole, "512"), "10000",
         data(512, 4096 - 512)},
        {"a sparse file", row("a", R"([{"lcn":null,"clusters":2}])", kWhole), "10000", Bytes(8192)},
        {"a sparse run in front", row("a", R"([{"clusters":1},{"lcn":100,"clusters":1}])", kWhole), "8192",
         [] {
             Bytes out(4096);
             append(out, data(0, 4096));
             return out;
         }()},
        {"the first run unreadable", row("a", R"([{"lcn":100000,"clusters":1},{"lcn":100,"clusters":1}])"),
         "100", {}},
        {"a read that fails midway", row("a", R"([{"lcn":100,"clusters":1},{"lcn":100000,"clusters":1}])", kWhole),
         "10000", data(0, 4096)},
        // The file ends at its size: the rest of its last cluster is not its own.
        {"a file shorter than its cluster", row("a", data_run, "100"), "32768", data(0, 100)},
        {"its size past a head offset", row("a", data_run, "700", "512"), "32768", data(512, 700)},
        {"resident: no head offset", row("a", "[]", "5", "2", "[1,2,3,4,5]"), "3", bytes_of({1, 2, 3})},
        {"resident shorter than max", row("a", "[]", "5", "0", "[1,2,3,4,5]"), nullptr, five},
        // The page's numbers are doubles: integers past 2^53 come back as
        // whole floats, those past 2^64 saturate.
        {"float cluster count past 2^64", row("a", R"([{"lcn":null,"clusters":1.8446744073709552e19}])",
                                               "1.8446744073709552e19"),
         "100", Bytes(100)},
        {"float head offset past 2^53", row("a", data_run, "4096", "9007199254740994.0"), "10", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::string args = path_arg() + R"(,"file":)" + c.file;
        if (c.max != nullptr) args += R"(,"max":)" + std::string(c.max);
        const Bytes got = byte_array(ok("preview_file", args + "}"));
        EXPECT_EQ(got.size(), c.expected.size());
        EXPECT_TRUE(got == c.expected);
    }
}

TEST_F(FileCommands, PreviewRefusals) {
    const std::string data_run = R"([{"lcn":100,"clusters":600}])";
    const std::string prefix = "invalid args `file` for command `preview_file`: ";
    struct Case {
        const char* label;
        std::string arguments;
        std::string error;
    };
    const Case cases[] = {
        {"a fractional cluster count", path_arg() + R"(,"file":)" + row("a", R"([{"lcn":100,"clusters":1.5}])") + "}",
         prefix + "invalid type: floating point `1.5`, expected u64"},
        {"a whole float below 2^53", path_arg() + R"(,"file":)" + row("a", data_run, "5.0") + "}",
         prefix + "invalid type: floating point `5.0`, expected u64"},
        {"a negative head offset", path_arg() + R"(,"file":)" + row("a", data_run, "1", "-1") + "}",
         prefix + "invalid value: integer `-1`, expected u64"},
        {"max as a whole float past 2^53", path_arg() + R"(,"file":)" + row("a", data_run) + R"(,"max":1e19})",
         "invalid args `max` for command `preview_file`: invalid type: floating point "
         "`10000000000000000000.0`, expected u64"},
        {"no such image", R"({"path":)" + nlohmann::json((image_dir_->path() / "none.img").string()).dump() + R"(,"file":)" +
                              row("a", "[]", "1", "0", "[1]") + "}",
         "无法打开 " + (image_dir_->path() / "none.img").string() +
             ": " + os_text(kNoSuchFile) + "（原始卷需管理员权限）"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(error("preview_file", c.arguments), c.error);
    }
}

TEST_F(FileCommands, RecoverAnEmptyListMakesTheFolder) {
    if (!can_recover_) GTEST_SKIP() << "no file system besides the temporary folder's for the image";
    TempDir out;
    const fs::path target = out / "a" / "b";
    EXPECT_EQ(ok("recover_files", path_arg() + R"(,"files":[],"target":)" + json_text(target.string()) + "}"),
              R"({"written":0,"bytes":0,"target":)" + json_text(target.string()) +
                  R"(,"errors":[],"checks":[]})");
    EXPECT_TRUE(fs::is_directory(target));

    // Rows given as an object, or a source that cannot be opened, create nothing.
    const fs::path other = out / "c";
    error("recover_files", path_arg() + R"(,"files":{},"target":)" + json_text(other.string()) + "}");
    const std::string missing = (image_dir_->path() / "none.img").string();
    EXPECT_EQ(error("recover_files", R"({"path":)" + json_text(missing) + R"(,"files":[)" +
                                         row("r.txt", "[]", "1", "0", "[65]") + R"(],"target":)" +
                                         json_text(other.string()) + "}"),
              "无法打开 " + missing + ": " + os_text(kNoSuchFile) + "（原始卷需管理员权限）");
    EXPECT_FALSE(fs::exists(other));
}

TEST_F(FileCommands, RecoverReportsAClearedRow) {
    if (!can_recover_) GTEST_SKIP() << "no file system besides the temporary folder's for the image";
    TempDir out;
    const std::string text = "plain text, recovered whole\n";
    std::string resident = "[";
    for (char c : text) resident += (resident.size() > 1 ? "," : "") + std::to_string(int(c));
    resident += "]";
    const std::string files = "[" + row("note.txt", "[]", std::to_string(text.size()), "0", resident) +
                              "," + row("gone.jpg", R"([{"lcn":800,"clusters":1}])") + "," +
                              row("data.bin", R"([{"lcn":100,"clusters":2}])", "6000", "100") + "]";
    const auto report = nlohmann::json::parse(ok(
        "recover_files", path_arg() + R"(,"files":)" + files + R"(,"target":)" + json_text(out.path().string()) + "}"));
    EXPECT_EQ(report["written"], 2);
    EXPECT_EQ(report["bytes"], text.size() + 6000);
    ASSERT_EQ(report["errors"].size(), 1u);
    EXPECT_NE(report["errors"][0].get<std::string>().find("gone.jpg"), std::string::npos);
    ASSERT_EQ(report["checks"].size(), 3u);
    EXPECT_EQ(report["checks"][0]["status"], "ok");
    EXPECT_EQ(report["checks"][1]["name"], "gone.jpg");
    EXPECT_EQ(report["checks"][1]["status"], "cleared");
    EXPECT_EQ(report["checks"][1]["detail"], "前 512 字节全为 0x00/0xFF，簇内容已被清零");
    EXPECT_NE(report["checks"][2]["status"], "cleared");

    const Bytes note = read_file(out / recover::output_file_name("mft-7", "note.txt"));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(note.data()), note.size()), text);
    EXPECT_FALSE(fs::exists(out / recover::output_file_name("mft-7", "gone.jpg")));
    EXPECT_TRUE(read_file(out / recover::output_file_name("mft-7", "data.bin")) == data(100, 6000));
}

// The stop before the process exits: a recovery under way ends at its next
// piece, its file never takes its name and its temporary file goes; a
// recovery that starts afterwards writes nothing.
TEST_F(FileCommands, TheStopBeforeExitEndsARecoveryWithoutACutFile) {
    if (!can_recover_) GTEST_SKIP() << "no file system besides the temporary folder's for the image";
    TempDir out;
    const std::string files = "[" + row("big.bin", R"([{"lcn":100,"clusters":600}])", "2457600") + "]";
    const std::string arguments =
        path_arg() + R"(,"files":)" + files + R"(,"target":)" + json_text(out.path().string()) + "}";
    HeldRead held(kDataLcn * kCluster);
    ASSERT_TRUE(send("recovery", "recover_files", arguments));
    ASSERT_TRUE(held.wait_entered());

    // Held inside its read, the recovery outlasts a short bound; released, it
    // stops and the wait ends.
    EXPECT_FALSE(app::stop_work_before_exit(*backend_, std::chrono::milliseconds(50)));
    auto stopped = std::async(std::launch::async, [this] {
        return app::stop_work_before_exit(*backend_, std::chrono::seconds(30));
    });
    held.release();
    EXPECT_TRUE(stopped.get());
    const auto reply = log_.wait_reply("recovery");
    ASSERT_TRUE(reply.has_value());
    EXPECT_FALSE(reply->is_error) << reply->text;
    EXPECT_TRUE(folder_names(out.path()).empty());

    const auto later = nlohmann::json::parse(ok("recover_files", arguments));
    EXPECT_EQ(later["written"], 0);
    EXPECT_TRUE(folder_names(out.path()).empty());
}

}  // namespace
}  // namespace kestrilo::testing

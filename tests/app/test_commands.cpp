// The command dispatch and the short commands: name matching, the argument
// errors of every command as one table, probe, home_dir, last_progress,
// cancel_scan, and the volume list on a real loop device.
#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "command_fixture.h"
#include "support/image_builder.h"
#include "support/os_texts.h"
#if !defined(_WIN32)
#include "support/loop_device.h"
#endif

namespace kestrilo::testing {
namespace {

namespace fs = std::filesystem;

class Commands : public CommandTest {
protected:
    void SetUp() override { start(); }
};

TEST_F(Commands, NamesMatchExactly) {
    for (const char* name : {"Probe", "probe ", "scan", "list_volumes2", "", "PROBE"}) {
        auto reply = log_.handle(name);
        EXPECT_FALSE(app::dispatch_command(*backend_, name, "{}", reply)) << name;
        EXPECT_FALSE(reply.answered());
        reply.reject(app::command_not_found_text(name));
    }
    EXPECT_EQ(app::command_not_found_text("Probe"), "Command Probe not found");
}

// Every command that reads arguments, with the first argument that fails.
TEST_F(Commands, ArgumentErrors) {
    const std::string row =
        R"({"id":"mft-1","volume":"v","name":"a","parent":"p","size":1,"deleted":true,)"
        R"("method":"mft","runs":[],"selected":true})";
    struct Case {
        const char* label;
        const char* command;
        std::string arguments;
        std::string error;
    };
    const Case cases[] = {
        {"probe without tag", "probe", "{}",
         "invalid args `tag` for command `probe`: command probe missing required key tag"},
        {"probe with a number", "probe", R"({"tag":5})",
         "invalid args `tag` for command `probe`: invalid type: integer `5`, expected a string"},
        {"probe with null", "probe", R"({"tag":null})",
         "invalid args `tag` for command `probe`: invalid type: null, expected a string"},
        {"probe with an array", "probe", R"([1,2])",
         "invalid args `tag` for command `probe`: command probe missing required key tag"},
        {"probe with text that is no JSON", "probe", "{tag:",
         "invalid args `tag` for command `probe`: parse error at line 1, column 3: syntax error "
         "while parsing object key - invalid literal; last read: '{ta'; expected string literal"},
        {"scan without path", "scan_volume", R"({"mode":"quick"})",
         "invalid args `path` for command `scan_volume`: command scan_volume missing required key path"},
        {"scan with a bool mode", "scan_volume", R"({"path":"x","mode":true})",
         "invalid args `mode` for command `scan_volume`: invalid type: boolean `true`, expected a string"},
        {"scan with a number filter", "scan_volume", R"({"path":"x","mode":"quick","filter":3})",
         "invalid args `filter` for command `scan_volume`: invalid type: integer `3`, expected struct ScanFilter"},
        {"scan with a null filter name", "scan_volume",
         R"({"path":"x","mode":"quick","filter":{"name":null}})",
         "invalid args `filter` for command `scan_volume`: invalid type: null, expected a string"},
        {"preview with path an array", "preview_file", R"({"path":["x"],"max":-1})",
         "invalid args `path` for command `preview_file`: invalid type: sequence, expected a string"},
        {"preview without file", "preview_file", R"({"path":"x"})",
         "invalid args `file` for command `preview_file`: command preview_file missing required key file"},
        {"preview with a row lacking id", "preview_file",
         R"({"path":"x","file":{"volume":"v"}})",
         "invalid args `file` for command `preview_file`: missing field `id`"},
        {"preview with max -1", "preview_file", R"({"path":"x","file":)" + row + R"(,"max":-1})",
         "invalid args `max` for command `preview_file`: invalid value: integer `-1`, expected u64"},
        {"preview with max 1.5", "preview_file", R"({"path":"x","file":)" + row + R"(,"max":1.5})",
         "invalid args `max` for command `preview_file`: invalid type: floating point `1.5`, expected u64"},
        {"preview with max 5.0", "preview_file", R"({"path":"x","file":)" + row + R"(,"max":5.0})",
         "invalid args `max` for command `preview_file`: invalid type: floating point `5.0`, expected u64"},
        {"preview with max text", "preview_file", R"({"path":"x","file":)" + row + R"(,"max":"9"})",
         "invalid args `max` for command `preview_file`: invalid type: string \"9\", expected u64"},
        {"recover with files an object", "recover_files", R"({"path":"x","files":{},"target":"/t"})",
         "invalid args `files` for command `recover_files`: invalid type: map, expected a sequence"},
        {"recover with a bad element", "recover_files",
         R"({"path":"x","files":[)" + row + R"(,{"id":1}],"target":"/t"})",
         "invalid args `files` for command `recover_files`: invalid type: integer `1`, expected a string"},
        {"recover without files", "recover_files", R"({"path":"x","target":"/t"})",
         "invalid args `files` for command `recover_files`: command recover_files missing required key files"},
        {"recover with a null row", "recover_files", R"({"path":"x","files":[null],"target":"/t"})",
         "invalid args `files` for command `recover_files`: invalid type: null, expected struct FoundFile"},
        {"recover without target", "recover_files", R"({"path":"x","files":[]})",
         "invalid args `target` for command `recover_files`: command recover_files missing required key target"},
        {"recover with a bad row and no target", "recover_files", R"({"path":"x","files":[{}]})",
         "invalid args `files` for command `recover_files`: missing field `id`"},
        {"recover with files twice, the last one bad", "recover_files",
         R"({"path":"x","files":[],"files":[7],"target":"/t"})",
         "invalid args `files` for command `recover_files`: invalid type: integer `7`, expected struct FoundFile"},
        {"recover with files twice, the last one good", "recover_files",
         R"({"path":"x","files":[7],"files":[],"target":5})",
         "invalid args `target` for command `recover_files`: invalid type: integer `5`, expected a string"},
        {"recover with text cut in its rows", "recover_files", R"({"path":"x","files":[)",
         "invalid args `path` for command `recover_files`: parse error at line 1, column 22: syntax error "
         "while parsing value - unexpected end of input; expected '[', '{', or a literal"},
        {"recover with rows under an unknown key only", "recover_files",
         R"({"path":"x","rows":[],"target":"/t"})",
         "invalid args `files` for command `recover_files`: command recover_files missing required key files"},
        {"preview with file twice, the last one bad", "preview_file",
         R"({"path":"x","file":)" + row + R"(,"file":[]})",
         "invalid args `file` for command `preview_file`: invalid type: sequence, expected struct FoundFile"},
        {"preview with file null", "preview_file", R"({"path":"x","file":null})",
         "invalid args `file` for command `preview_file`: invalid type: null, expected struct FoundFile"},
        {"save with productId a number", "save_ads_cache", R"({"productId":1,"tier":"t","adsList":[]})",
         "invalid args `productId` for command `save_ads_cache`: invalid type: integer `1`, expected a string"},
        {"save with adsList an object", "save_ads_cache", R"({"productId":"p","tier":"t","adsList":{}})",
         "invalid args `adsList` for command `save_ads_cache`: invalid type: map, expected a sequence"},
        {"save without tier", "save_ads_cache", R"({"productId":"p","adsList":[]})",
         "invalid args `tier` for command `save_ads_cache`: command save_ads_cache missing required key tier"},
        {"save with adsList null", "save_ads_cache", R"({"productId":"p","tier":"t","adsList":null})",
         "invalid args `adsList` for command `save_ads_cache`: invalid type: null, expected a sequence"},
        {"save with adsList missing", "save_ads_cache", R"({"productId":"p","tier":"t"})",
         "invalid args `adsList` for command `save_ads_cache`: command save_ads_cache missing required key adsList"},
        {"open_ad with a number", "open_ad", R"({"url":1})",
         "invalid args `url` for command `open_ad`: invalid type: integer `1`, expected a string"},
        {"open_ad without url", "open_ad", R"({"link":"https://x"})",
         "invalid args `url` for command `open_ad`: command open_ad missing required key url"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(error(c.command, c.arguments), c.error);
    }
    EXPECT_TRUE(system_.opened.empty());
}

TEST_F(Commands, CommandsWithoutArgumentsIgnoreThem) {
    for (const char* name : {"cancel_scan", "home_dir", "list_volumes", "activation_server",
                             "load_ads_cache", "last_progress"}) {
        SCOPED_TRACE(name);
        for (const char* arguments : {"{}", R"({"x":1,"cancel":true})", "[]", "not json"}) {
            const auto reply = call(name, arguments);
            EXPECT_FALSE(reply.is_error) << reply.text;
        }
    }
}

TEST_F(Commands, ProbeWritesTheTagWhereTheVariableSays) {
    TempDir dir;
    // Unset: nothing written, null.
    EXPECT_EQ(ok("probe", R"({"tag":"x"})"), "null");

    system_.environment["KESTRILO_PROBE_FILE"] = (dir / "probe.txt").string();
    EXPECT_EQ(ok("probe", R"({"tag":"héllo"})"), "null");
    const Bytes written = read_file(dir / "probe.txt");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(written.data()), written.size()), "héllo");

    // An empty tag truncates to an empty file.
    EXPECT_EQ(ok("probe", R"({"tag":""})"), "null");
    EXPECT_EQ(fs::file_size(dir / "probe.txt"), 0u);

    // A folder that does not exist is not made.
    system_.environment["KESTRILO_PROBE_FILE"] = (dir / "none" / "probe.txt").string();
    EXPECT_EQ(error("probe", R"({"tag":"x"})"), os_text(kNoSuchFolder));

    // Not valid UTF-8, or empty: unset.
    system_.environment["KESTRILO_PROBE_FILE"] = std::string("\xFF") + (dir / "p").string();
    EXPECT_EQ(ok("probe", R"({"tag":"x"})"), "null");
    system_.environment["KESTRILO_PROBE_FILE"] = "";
    EXPECT_EQ(ok("probe", R"({"tag":"x"})"), "null");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

#if defined(_WIN32)
// Windows: the profile folder while it is set, not empty and valid UTF-8,
// else the root of drive C; HOME and the account play no part.
TEST_F(Commands, HomeDirFallsBackInOrder) {
    system_.environment["HOME"] = "/home/b";
    system_.environment["USERPROFILE"] = "C:\\Users\\a";
    EXPECT_EQ(ok("home_dir"), R"("C:\\Users\\a")");
    system_.environment["USERPROFILE"] = "";
    EXPECT_EQ(ok("home_dir"), R"("C:\\")");
    system_.environment["USERPROFILE"] = "\xC3";
    EXPECT_EQ(ok("home_dir"), R"("C:\\")");
    system_.environment.erase("USERPROFILE");
    EXPECT_EQ(ok("home_dir"), R"("C:\\")");
}
#else
TEST_F(Commands, HomeDirFallsBackInOrder) {
    system_.environment["USERPROFILE"] = "C:\\Users\\a";
    system_.environment["HOME"] = "/home/b";
    EXPECT_EQ(ok("home_dir"), R"("C:\\Users\\a")");
    system_.environment["USERPROFILE"] = "";
    EXPECT_EQ(ok("home_dir"), R"("/home/b")");
    system_.environment["HOME"] = "\xC3";
    EXPECT_EQ(ok("home_dir"), R"("/home/tester")");
    system_.account_home = std::nullopt;
    EXPECT_EQ(ok("home_dir"), R"("/")");
}
#endif

TEST_F(Commands, LastProgressAndCancel) {
    EXPECT_EQ(ok("last_progress"), "null");
    EXPECT_EQ(ok("cancel_scan"), "null");
    EXPECT_TRUE(app::app_cancel(*backend_).flag.load());

    auto& progress = app::app_progress(*backend_);
    progress.last = scan::ScanProgress{5, 10, 2, "MFT"};
    EXPECT_EQ(ok("last_progress"), R"({"done":5,"total":10,"found":2,"phase":"MFT"})");
    progress.poisoned = true;
    EXPECT_EQ(ok("last_progress"), "null");
}

#if !defined(_WIN32)  // a loop device: Linux only
// The machine's real volume list, with one NTFS loop device attached for it.
TEST_F(Commands, ListVolumesShowsALoopDevice) {
    const LoopDevice loop(8u << 20, "Kestrilo 卷");
    if (loop.device().empty()) GTEST_SKIP() << loop.skip_reason();
    const auto volumes = nlohmann::json::parse(ok("list_volumes", R"({"ignored":1})"));
    ASSERT_TRUE(volumes.is_array());
    nlohmann::json entry;
    for (const auto& volume : volumes) {
        EXPECT_EQ(volume["fs"], "NTFS");
        if (volume["raw_path"] == loop.device()) entry = volume;
    }
    ASSERT_FALSE(entry.is_null()) << loop.device() << " not in " << volumes.dump();
    EXPECT_EQ(entry.dump(), nlohmann::json({{"name", loop.device()},
                                            {"raw_path", loop.device()},
                                            {"label", "Kestrilo 卷"},
                                            {"fs", "NTFS"},
                                            {"total_bytes", 8u << 20},
                                            {"free_bytes", 0}})
                                .dump());
}
#endif

TEST(ReplyHandle, AnswersOnceAndWhenDropped) {
    std::vector<app::Reply> replies;
    {
        app::ReplyHandle handle([&](app::Reply reply) { replies.push_back(reply); });
        handle.resolve("1");
        handle.resolve("2");
        handle.reject("x");
        EXPECT_TRUE(handle.answered());
    }
    {
        app::ReplyHandle dropped([&](app::Reply reply) { replies.push_back(reply); });
        app::ReplyHandle moved = std::move(dropped);
    }
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[0].text, "1");
    EXPECT_FALSE(replies[0].is_error);
    EXPECT_TRUE(replies[1].is_error);
}

}  // namespace
}  // namespace kestrilo::testing

// The executable as a user runs it: statuses, streams and exact output shape.
#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "support/image_builder.h"
#include "support/run_program.h"

namespace kestrilo::testing {
namespace {

class CliTest : public ::testing::Test {
protected:
    void SetUp() override {
        ImageBuilder image;
        image.record(16, RecordBuilder().in_use(false).file_name(5, "报告.txt").resident_data(bytes_of("hi")).build());
        image.write(dir_ / "v.img");
        image_ = (dir_ / "v.img").string();
    }
    ProgramRun run(const std::vector<std::string>& args) { return run_program(KESTRILO_BINARY, args); }
    TempDir dir_;
    std::string image_;
};

TEST_F(CliTest, DiagnosePrintsIndentedJson) {
    Bytes before = read_file(image_);
    ProgramRun r = run({"--diagnose", image_, "ignored"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    ASSERT_TRUE(r.out.ends_with("}\n") && !r.out.ends_with("\n\n"));
    auto json = nlohmann::json::parse(r.out);
    EXPECT_EQ(json["final_files"], 1);
    EXPECT_EQ(json["samples"][0], "报告.txt | size=2 | runs=0 | resident=true");
    EXPECT_EQ(read_file(image_), before);
}

TEST_F(CliTest, FailuresGoToStandardError) {
    ProgramRun missing = run({"--diagnose", (dir_ / "none.img").string()});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, "");
    EXPECT_EQ(missing.err, "无法打开 " + (dir_ / "none.img").string() +
                               ": No such file or directory (os error 2)（原始卷需管理员权限）\n");

    write_file(dir_ / "zeros.img", Bytes(4096));
    ProgramRun not_ntfs = run({"--diagnose", (dir_ / "zeros.img").string()});
    EXPECT_EQ(not_ntfs.status, 1);
    EXPECT_EQ(not_ntfs.err, "not an NTFS boot sector\n");

    ProgramRun dump = run({"--dump-image", (dir_ / "zeros.img").string()});
    EXPECT_EQ(dump.status, 1);
    EXPECT_EQ(dump.out, "");
    EXPECT_EQ(dump.err, "not an NTFS boot sector\n");
}

// The command-line program loads none of the window's libraries: the window is
// a program of its own beside it, and a copy without it says so. Without a
// command-line mode such a copy tries the window program, which shows the
// branch taken without the window itself (its start-up is tested with the
// window's own tests).
TEST_F(CliTest, TheWindowIsAProgramBesideTheCommandLine) {
    ProgramRun libraries = run_program("/usr/bin/env", {"LD_TRACE_LOADED_OBJECTS=1", KESTRILO_BINARY});
    EXPECT_EQ(libraries.status, 0);
    EXPECT_NE(libraries.out.find("libc.so"), std::string::npos) << libraries.out;
    for (const char* window_library : {"libgtk", "libgdk", "libwebkit2gtk", "libjavascriptcore", "libsoup"})
        EXPECT_EQ(libraries.out.find(window_library), std::string::npos) << libraries.out;

    const std::filesystem::path alone = dir_ / "kestrilo";
    std::filesystem::copy_file(KESTRILO_BINARY, alone);
    for (const auto& args : {std::vector<std::string>{}, {"--diagnose"}, {"--dump-image"}}) {
        ProgramRun r = run_program(alone.string(), args);
        EXPECT_EQ(r.status, 101) << ::testing::PrintToString(args);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err,
                  "error while running kestrilo: cannot start kestrilo-window: No such file or directory "
                  "(os error 2)\n");
    }
    EXPECT_EQ(run_program(alone.string(), {"--diagnose", image_}).status, 0);
}

TEST_F(CliTest, ArgumentsThatAreNotUtf8) {
    ProgramRun r = run({"--diagnose", "\xff\xfe\x80.img", "--name", "\xc3"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.starts_with("无法打开 \xff\xfe\x80.img: "));
    ProgramRun dump = run({"--dump-image", image_, "--name", "\xc3\x28", "--ext", "\xff"});
    EXPECT_EQ(dump.status, 0);
    EXPECT_TRUE(nlohmann::json::parse(dump.out)["files"].empty());
}

}  // namespace
}  // namespace kestrilo::testing

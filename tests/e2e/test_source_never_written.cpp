// The source is only ever read: the command-line scans and recoveries of the
// real image run under strace, and no call of theirs opens the image for
// writing, truncates it or writes to it, while each of them does open it.
// Root ignores permission bits, so the calls themselves are what counts.
#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "support/image_builder.h"
#include "target_folder.h"
#include "support/traced_run.h"

namespace kestrilo::testing {
namespace {

namespace fs = std::filesystem;

#define KESTRILO_NEED_TRACING()                                           \
    if (const auto reason = tracing_unavailable()) GTEST_SKIP() << *reason

std::string describe(const std::vector<FileAccess>& accesses) {
    std::string text;
    for (const FileAccess& access : accesses) text += "\n  " + access.line;
    return text;
}

bool opened_for_reading(const std::vector<FileAccess>& accesses) {
    for (const FileAccess& access : accesses)
        if (access.call.starts_with("open") && access.succeeded && !access.writes) return true;
    return false;
}

bool any_write(const std::vector<FileAccess>& accesses) {
    for (const FileAccess& access : accesses)
        if (access.writes) return true;
    return false;
}

// The tracer itself: a write to the file by any road is seen, through a
// symbolic link or a relative path too, and a plain read is not taken for one.
TEST(SourceNeverWritten, TheTraceShowsEveryWayAFileIsWritten) {
    KESTRILO_NEED_TRACING();
    TempDir dir;
    const fs::path file = dir / "file";
    write_file(file, bytes_of("content"));
    fs::create_symlink(file, dir / "link");
    const std::string folder = dir.path().string();
    struct Case {
        const char* what;
        std::string program;
        std::vector<std::string> args;
        bool writes;
    };
    const Case cases[] = {
        {"read", "/bin/cat", {file.string()}, false},
        {"read through a link", "/bin/cat", {(dir / "link").string()}, false},
        {"created through a link", "/usr/bin/touch", {(dir / "link").string()}, true},
        {"truncated", "/usr/bin/truncate", {"-s", "0", file.string()}, true},
        {"appended by a relative path", "/bin/sh", {"-c", "cd '" + folder + "' && echo x >> file"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TracedRun traced = run_traced(c.program, c.args);
        ASSERT_EQ(traced.run.status, 0) << traced.run.err;
        const auto accesses = accesses_of(traced.trace, file);
        ASSERT_FALSE(accesses.empty()) << traced.trace;
        EXPECT_EQ(any_write(accesses), c.writes) << describe(accesses);
    }
}

TEST(SourceNeverWritten, ScansAndRecoveriesOpenTheImageForReadingOnly) {
    KESTRILO_NEED_TRACING();
    const fs::path dir = KESTRILO_TEST_IMAGE_DIR;
    const fs::path image = dir / "sample.img";
    if (!fs::exists(image)) GTEST_SKIP() << "the sample image has not been made (CTest fixture ntfs_image)";
    const TargetFolder quick_target(image);
    KESTRILO_NEED_TARGET(quick_target);
    const TargetFolder deep_target(image);
    const fs::path beside = dir / ("restore-traced-" + std::to_string(::getpid()));

    struct Case {
        const char* what;
        std::string program;
        std::vector<std::string> args;
        int status;
    };
    const Case cases[] = {
        {"--diagnose", KESTRILO_BINARY, {"--diagnose", image.string()}, 0},
        {"--dump-image quick", KESTRILO_BINARY, {"--dump-image", image.string()}, 0},
        {"--dump-image deep", KESTRILO_BINARY, {"--dump-image", image.string(), "deep"}, 0},
        {"recovery of a quick scan's rows", KESTRILO_RECOVER_ROWS,
         {image.string(), quick_target.path().string(), "quick"}, 0},
        {"recovery of a deep scan's rows", KESTRILO_RECOVER_ROWS,
         {image.string(), deep_target.path().string(), "deep"}, 0},
        {"recovery refused beside the image", KESTRILO_RECOVER_ROWS,
         {image.string(), beside.string(), "quick"}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TracedRun traced = run_traced(c.program, c.args);
        ASSERT_EQ(traced.run.status, c.status) << traced.run.err;
        const auto accesses = accesses_of(traced.trace, image);
        EXPECT_TRUE(opened_for_reading(accesses)) << "the image was never opened:\n" << traced.trace;
        EXPECT_FALSE(any_write(accesses)) << "calls that could change the image:" << describe(accesses);
        if (c.program == KESTRILO_RECOVER_ROWS && c.status == 0) {
            // The recovery really wrote files, elsewhere.
            const auto report = nlohmann::json::parse(traced.run.out);
            EXPECT_GT(report["written"].get<std::uint64_t>(), 0u) << traced.run.out;
        }
    }
    EXPECT_FALSE(fs::exists(beside));
}

}  // namespace
}  // namespace kestrilo::testing

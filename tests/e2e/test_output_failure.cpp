// A result that cannot be written is a failure: standard output full or closed
// ends the run with status 1 and a message on standard error.
#include <gtest/gtest.h>

#include "support/image_builder.h"
#include "support/run_program.h"

namespace kestrilo::testing {
namespace {

TEST(OutputFailure, AFullOrClosedStandardOutputFailsTheRun) {
    TempDir dir;
    ImageBuilder image;
    image.record(16, RecordBuilder().in_use(false).file_name(5, "a.txt").resident_data(bytes_of("a")).build());
    image.write(dir / "v.img");
    const std::string path = (dir / "v.img").string();

    struct Case {
        const char* name;
        std::vector<std::string> args;
    };
    const Case modes[] = {
        {"--diagnose", {"--diagnose", path}},
        {"--dump-image quick", {"--dump-image", path}},
        {"--dump-image deep", {"--dump-image", path, "deep"}},
    };
    for (const Case& mode : modes) {
        for (StandardOutput output : {StandardOutput::Full, StandardOutput::ClosedPipe}) {
            SCOPED_TRACE(std::string(mode.name) +
                         (output == StandardOutput::Full ? " into /dev/full" : " into a closed pipe"));
            ProgramRun run = run_program(KESTRILO_BINARY, mode.args, output);
            EXPECT_EQ(run.status, 1);  // -1 would be a death by SIGPIPE
            EXPECT_EQ(run.err, "写入标准输出失败\n");
        }
        // The same run with a working standard output succeeds.
        ProgramRun fine = run_program(KESTRILO_BINARY, mode.args);
        EXPECT_EQ(fine.status, 0) << mode.name;
        EXPECT_EQ(fine.err, "") << mode.name;
    }
}

}  // namespace
}  // namespace kestrilo::testing

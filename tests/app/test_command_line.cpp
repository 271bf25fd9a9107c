#include <gtest/gtest.h>

#include "app/app.h"

namespace kestrilo::app {
namespace {

CommandLine parse(std::vector<std::string> args) {
    args.insert(args.begin(), "kestrilo");
    return parse_command_line(args);
}

TEST(CommandLine, ChoosesTheMode) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        RunMode mode;
        std::string path;
        std::string scan_mode;
    };
    const Case cases[] = {
        {"no arguments", {}, RunMode::Window, "", ""},
        {"diagnose alone opens the window", {"--diagnose"}, RunMode::Window, "", ""},
        {"dump alone opens the window", {"--dump-image"}, RunMode::Window, "", ""},
        {"diagnose with extra", {"--diagnose", "image.bin", "extra"}, RunMode::Diagnose, "image.bin", ""},
        {"diagnose takes a hyphen path", {"--diagnose", "--weird"}, RunMode::Diagnose, "--weird", ""},
        {"dump before diagnose", {"--dump-image", "a.img", "--diagnose", "b.img"}, RunMode::DumpImage, "a.img", "quick"},
        {"diagnose before dump", {"--diagnose", "b.img", "--dump-image", "a.img"}, RunMode::DumpImage, "a.img", "quick"},
        {"trailing dump falls to diagnose", {"--diagnose", "b.img", "--dump-image"}, RunMode::Diagnose, "b.img", ""},
        {"quick by default", {"--dump-image", "img.bin"}, RunMode::DumpImage, "img.bin", "quick"},
        {"deep", {"--dump-image", "img.bin", "deep"}, RunMode::DumpImage, "img.bin", "deep"},
        {"option after the path", {"--dump-image", "img.bin", "--limit", "50"}, RunMode::DumpImage, "img.bin", "quick"},
        {"any word is the mode", {"--dump-image", "img.bin", "x"}, RunMode::DumpImage, "img.bin", "x"},
        {"empty mode", {"--dump-image", "img.bin", ""}, RunMode::DumpImage, "img.bin", ""},
        {"single hyphen mode", {"--dump-image", "img.bin", "-"}, RunMode::DumpImage, "img.bin", "-"},
        {"path that is an option", {"--dump-image", "--name", "x"}, RunMode::DumpImage, "--name", "x"},
        {"case matters", {"--DIAGNOSE", "img.bin"}, RunMode::Window, "", ""},
        {"not valid UTF-8", {"--diagnose", "\xff\xfe.img"}, RunMode::Diagnose, "\xff\xfe.img", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CommandLine command = parse(c.args);
        EXPECT_EQ(command.mode, c.mode);
        EXPECT_EQ(command.path, c.path);
        EXPECT_EQ(command.scan_mode, c.scan_mode);
    }
}

TEST(CommandLine, BuildsTheFilter) {
    CommandLine command = parse({"--recoverable", "--dump-image", "img.bin", "deep", "--ext", "jpg,png",
                                 "--limit", "50", "--name", "a", "--name", "b", "--sort", "name",
                                 "--parent", " Docs ", "--method", "mft", "--max-size", "+4096"});
    EXPECT_EQ(command.scan_mode, "deep");
    EXPECT_EQ(command.filter.ext, "jpg,png");
    EXPECT_EQ(command.filter.limit, 50u);
    EXPECT_EQ(command.filter.name, "a");
    EXPECT_EQ(command.filter.sort, scan::RowOrder::Name);
    EXPECT_EQ(command.filter.parent, " Docs ");
    EXPECT_EQ(command.filter.method, scan::MethodFilter::Mft);
    EXPECT_EQ(command.filter.max_size, 4096u);
    EXPECT_TRUE(command.filter.recoverable_only);

    CommandLine empty_name = parse({"--dump-image", "img.bin", "--name", "--ext", "jpg"});
    EXPECT_EQ(empty_name.filter.name, "");
    EXPECT_EQ(empty_name.filter.ext, "jpg");

    CommandLine defaults = parse({"--dump-image", "img.bin"});
    EXPECT_EQ(defaults.filter, scan::ScanFilter{});
}

TEST(CommandLine, NumbersAreDecimalOrZero) {
    struct Case {
        std::vector<std::string> tail;
        std::uint64_t value;
    };
    const Case cases[] = {
        {{"--min-size", "1k"}, 0},
        {{"--min-size", "-5"}, 0},
        {{"--min-size", ""}, 0},
        {{"--min-size"}, 0},
        {{"--min-size", "+"}, 0},
        {{"--min-size", "-"}, 0},
        {{"--min-size", " 7"}, 0},
        {{"--min-size", "1.5"}, 0},
        {{"--min-size", "+4096"}, 4096},
        {{"--min-size", "007"}, 7},
        {{"--min-size", "18446744073709551615"}, UINT64_MAX},
        {{"--min-size", "18446744073709551616"}, 0},
        {{"--min-size", "--limit"}, 0},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"--dump-image", "img.bin"};
        args.insert(args.end(), c.tail.begin(), c.tail.end());
        SCOPED_TRACE(c.tail.size() > 1 ? c.tail[1] : "(none)");
        EXPECT_EQ(parse(args).filter.min_size, c.value);
    }
}

}  // namespace
}  // namespace kestrilo::app

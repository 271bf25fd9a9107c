/*
 * Tests `output_file_name`, which builds a recovered file's name from the row id, a '_' and the
 * last safe component of the row name. Both slash kinds, drive and device prefixes, ".", ".." and
 * empty names leave "file". Forbidden characters and NUL become '_', in the id too.
 */
#include <gtest/gtest.h>

#include "recover/recover.h"

namespace kestrilo::recover {
namespace {

struct NameCase {
    std::string id;
    std::string name;
    std::string expected;
};

TEST(OutputFileName, KeepsTheSafeLastComponent) {
    using namespace std::string_literals;
    // A 300-byte id is cut to 254 bytes plus '_', and the name is dropped. With 252 'i's and a
    // 3-byte character, that character is dropped whole rather than split.
    const std::vector<NameCase> cases = {
        {"mft-1234", "report.docx", "mft-1234_report.docx"},
        {"carve-5-6", "x*y?.txt", "carve-5-6_x_y_.txt"},
        {"mft-7", "..", "mft-7_file"},
        {"mft-8", "old\\draft.txt", "mft-8_draft.txt"},
        {"mft-9", "c:notes.txt", "mft-9_notes.txt"},
        {"mft-10", "", "mft-10_file"},
        {"mft-11", ".", "mft-11_file"},
        {"mft-12", "C:", "mft-12_file"},
        {"mft-13", "C:\\", "mft-13_file"},
        {"mft-14", "/", "mft-14_file"},
        {"mft-15", "a/b/..", "mft-15_file"},
        {"mft-16", "a/./b/./", "mft-16_b"},
        {"mft-17", "../../etc/passwd", "mft-17_passwd"},
        {"mft-18", "\\\\server\\share", "mft-18_file"},
        {"mft-19", "\\\\server\\share\\dir\\f.txt", "mft-19_f.txt"},
        {"mft-20", "\\\\.\\COM1", "mft-20_file"},
        {"mft-21", "\\\\?\\C:\\x.bin", "mft-21_x.bin"},
        {"mft-22", "\\\\?\\UNC\\srv\\share", "mft-22_file"},
        {"mft-23", "//only", "mft-23_only"},
        {"mft-24", "a<b>c|d\"e:f", "mft-24_a_b_c_d_e_f"},
        {"mft-25", "nul\0byte.txt"s, "mft-25_nul_byte.txt"},
        {"a/b\\c", "x", "a_b_c_x"},
        {"id\0x"s, "x", "id_x_x"},
        {"mft-26", "文档.txt", "mft-26_文档.txt"},
        // An id that fills a name alone keeps its '_': every output name holds
        // one, and the names of files still being written hold none.
        {std::string(300, 'i'), "x.txt", std::string(254, 'i') + "_"},
        {std::string(255, 'i'), "x.txt", std::string(254, 'i') + "_"},
        {std::string(252, 'i') + "报", "x", std::string(252, 'i') + "_"},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = output_file_name(c.id, c.name);
        EXPECT_EQ(name, c.expected);
        // Every output name holds a '_' and none starts with the partial prefix, so a finished
        // file is never taken for one still being written.
        EXPECT_NE(name.find('_'), std::string::npos);
        EXPECT_FALSE(name.starts_with(platform::PARTIAL_FILE_PREFIX));
    }
}

}  // namespace
}  // namespace kestrilo::recover

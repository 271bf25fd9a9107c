// The page as the program embeds it: joined from its three files and
// compressed; and the window icon beside it.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "shell/embed_page/join_page.h"
#include "shell/shell.h"

namespace kestrilo::shell {
namespace {

// Reads a page source file from the folder the build names, in binary mode so the bytes match
// exactly; EXPECT_TRUE rather than ASSERT_TRUE because gtest's fatal assertions need a void
// function, and a missing file returns an empty string that fails the later comparison.
std::string read_page_file(const std::string& name) {
    std::ifstream in(std::string(KESTRILO_PAGE_FOLDER) + "/" + name, std::ios::binary);
    EXPECT_TRUE(in) << name;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The embedded bytes are checked against a join done now from the current files, so an embedded
// copy that no longer matches them fails here.
TEST(EmbeddedPage, DecompressesToTheJoinedPage) {
    const EmbeddedPage page = embedded_page();
    auto plain = decompress_page(page);
    ASSERT_TRUE(plain) << plain.error();
    const auto joined =
        join_page(read_page_file("page.html"), read_page_file("page.css"), read_page_file("page.js"));
    ASSERT_TRUE(joined) << joined.error();
    EXPECT_EQ(*plain, *joined);
    EXPECT_LT(page.compressed.size(), plain->size());
    // Nothing is left for the window to load: it refuses every other page.
    EXPECT_EQ(plain->find(kStyleReference), std::string::npos);
    EXPECT_EQ(plain->find(kScriptReference), std::string::npos);

    // Half the compressed bytes, or a plain size one byte larger than recorded, must each make
    // decompression report failure.
    std::vector<std::uint8_t> broken(page.compressed.begin(), page.compressed.end());
    broken.resize(broken.size() / 2);
    EXPECT_FALSE(decompress_page({.compressed = broken, .plain_size = page.plain_size}));
    EXPECT_FALSE(decompress_page({.compressed = page.compressed, .plain_size = page.plain_size + 1}));
}

// A PNG begins with one byte and then the letters PNG, so offsets 1 to 3 are compared; the size
// check covers every byte up to offset 23 that be32 reads.
TEST(EmbeddedPage, WindowIconIsA32PixelPng) {
    const auto icon = embedded_window_icon();
    ASSERT_GT(icon.size(), 24u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(icon.data()) + 1, 3), "PNG");
    // IHDR: width and height, big-endian, at offsets 16 and 20.
    auto be32 = [&](std::size_t at) {
        return icon[at] << 24 | icon[at + 1] << 16 | icon[at + 2] << 8 | icon[at + 3];
    };
    EXPECT_EQ(be32(16), 32);
    EXPECT_EQ(be32(20), 32);
}

// Each named reference is replaced by an element holding its file: <style> and a newline, the
// style text, then </style>; or <script> and a newline, the script, then </script>, in whatever
// order the references appear.
TEST(JoinPage, FilesInlineWhereTheyAreNamed) {
    const std::string style_ref(kStyleReference);
    const std::string script_ref(kScriptReference);
    const std::string style_element = "<style>\n";
    struct Row {
        const char* name;
        std::string html;
        std::string style;
        std::string script;
        std::optional<std::string> page;  // nothing: the join is refused
    };
    // The join is refused when either reference is absent or appears twice, or when a file's text
    // holds its own closing tag in any letter case, which would end the element early.
    const Row rows[] = {
        {.name = "both named",
         .html = "<head>\n" + style_ref + "\n</head><body>\n" + script_ref + "\n</body>\n",
         .style = "a{b:c}\n",
         .script = "f();\n",
         .page = "<head>\n" + style_element + "a{b:c}\n</style>\n</head><body>\n<script>\nf();\n</script>\n</body>\n"},
        {.name = "script named first",
         .html = script_ref + style_ref,
         .style = "s\n",
         .script = "j\n",
         .page = "<script>\nj\n</script>" + style_element + "s\n</style>"},
        // A file's text that holds the other reference is left as it stands.
        {.name = "a reference in a file",
         .html = style_ref + script_ref,
         .style = "/* " + script_ref.substr(0, 8) + " */\n",
         .script = "// " + style_ref + "\n",
         .page = style_element + "/* " + script_ref.substr(0, 8) + " */\n</style><script>\n// " + style_ref +
                 "\n</script>"},
        {.name = "empty files", .html = style_ref + script_ref, .style = "", .script = "",
         .page = style_element + "</style><script>\n</script>"},
        {.name = "no style sheet named", .html = script_ref, .style = "", .script = "", .page = std::nullopt},
        {.name = "no script named", .html = style_ref, .style = "", .script = "", .page = std::nullopt},
        {.name = "script named twice", .html = style_ref + script_ref + script_ref, .style = "", .script = "",
         .page = std::nullopt},
        {.name = "style sheet named twice", .html = style_ref + script_ref + style_ref, .style = "",
         .script = "", .page = std::nullopt},
        {.name = "style closing its element", .html = style_ref + script_ref, .style = "a{}</STYLE>",
         .script = "", .page = std::nullopt},
        {.name = "script closing its element", .html = style_ref + script_ref, .style = "",
         .script = "s = '</Script>';", .page = std::nullopt},
    };
    for (const Row& row : rows) {
        const auto joined = join_page(row.html, row.style, row.script);
        // A row with an expected page must join and match it exactly; a row without one must be
        // refused.
        if (row.page) {
            ASSERT_TRUE(joined) << row.name << ": " << joined.error();
            EXPECT_EQ(*joined, *row.page) << row.name;
        } else {
            EXPECT_FALSE(joined) << row.name;
        }
    }
}

}  // namespace
}  // namespace kestrilo::shell

// The page is written in three files and served as one document: the
// program's scheme serves that one document alone, so the style sheet and the
// script stand inline in it, in one style and one script element. The join puts each
// file's text, as it stands, in place of the element that names it in
// page.html; the inline element's opening tag ends its line, so each file's
// text starts on a line of its own.
#include "shell/embed_page/join_page.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>

namespace kestrilo::shell {
namespace {

// Whether `text` holds `tag` in any case: an element's text ends at the first
// such closing tag, whatever its case.
bool holds_tag(std::string_view text, std::string_view tag) {
    const auto same = [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    };
    return std::search(text.begin(), text.end(), tag.begin(), tag.end(), same) != text.end();
}

// Where the one `reference` stands in page.html; nothing when it is missing
// or repeated.
std::optional<std::size_t> only_place(std::string_view html, std::string_view reference) {
    const std::size_t at = html.find(reference);
    if (at == std::string_view::npos || html.find(reference, at + 1) != std::string_view::npos)
        return std::nullopt;
    return at;
}

struct Insert {
    std::size_t at;
    std::string_view reference;
    std::string element;
};

}  // namespace

std::expected<std::string, std::string> join_page(std::string_view html, std::string_view style,
                                                  std::string_view script) {
    if (holds_tag(style, "</style")) return std::unexpected("page.css holds a closing style tag");
    if (holds_tag(script, "</script")) return std::unexpected("page.js holds a closing script tag");
    const auto style_at = only_place(html, kStyleReference);
    const auto script_at = only_place(html, kScriptReference);
    if (!style_at || !script_at)
        return std::unexpected("page.html must name page.css and page.js once each, as " +
                               std::string(kStyleReference) + " and " + std::string(kScriptReference));

    // Both places are found in page.html itself, so a file's text that
    // happens to hold the other's reference is never replaced.
    std::array inserts{
        Insert{*style_at, kStyleReference, "<style>\n" + std::string(style) + "</style>"},
        Insert{*script_at, kScriptReference, "<script>\n" + std::string(script) + "</script>"},
    };
    std::ranges::sort(inserts, {}, &Insert::at);
    std::string page;
    page.reserve(html.size() + style.size() + script.size() + 64);
    std::size_t from = 0;
    for (const Insert& insert : inserts) {
        page.append(html.substr(from, insert.at - from));
        page.append(insert.element);
        from = insert.at + insert.reference.size();
    }
    page.append(html.substr(from));
    return page;
}

}  // namespace kestrilo::shell

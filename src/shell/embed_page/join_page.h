// The served page joined from its three source files (ui/page.html, page.css,
// page.js) at build time.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace kestrilo::shell {

// How page.html names its style sheet and its script: as a browser that opens
// the file from its folder loads them, so the markup can be worked on alone.
inline constexpr std::string_view kStyleReference = "<link rel=\"stylesheet\" href=\"page.css\">";
inline constexpr std::string_view kScriptReference = "<script src=\"page.js\"></script>";

// The page with the style sheet inline in a style element and the script
// inline in a script element, each where its reference stood; an error when a reference is missing or repeated,
// or when a file holds the closing tag of its own element.
std::expected<std::string, std::string> join_page(std::string_view html, std::string_view style,
                                                  std::string_view script);

}  // namespace kestrilo::shell

// Output names. A row's name is read as a Windows path (NTFS names come from
// Windows), and only its last component is kept, so that whatever a damaged
// record holds, the written file lands directly inside the target folder.
#include <algorithm>

#include "recover/recover.h"

namespace kestrilo::recover {
namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Takes the text up to the next separator off the front of `rest`.
std::string_view take_component(std::string_view& rest) {
    const auto end = std::find_if(rest.begin(), rest.end(), is_separator);
    const std::string_view component(rest.begin(), end);
    rest.remove_prefix(end == rest.end() ? rest.size() : component.size() + 1);
    return component;
}

// The path after its prefix: a drive ("C:"), a UNC share ("\\server\share"), a
// device or verbatim prefix ("\\.\COM1", "\\?\C:", "\\?\UNC\server\share").
std::string_view without_prefix(std::string_view path) {
    if (path.size() >= 2 && is_separator(path[0]) && is_separator(path[1])) {
        std::string_view rest = path.substr(2);
        if (rest.size() >= 2 && (rest[0] == '?' || rest[0] == '.') && is_separator(rest[1])) {
            const bool verbatim = rest[0] == '?';
            rest.remove_prefix(2);
            if (take_component(rest) == "UNC" && verbatim) {
                take_component(rest);
                take_component(rest);
            }
            return rest;
        }
        const std::string_view server = take_component(rest);
        const std::string_view share = take_component(rest);
        return server.empty() || share.empty() ? path : rest;
    }
    if (path.size() >= 2 && is_ascii_letter(path[0]) && path[1] == ':') return path.substr(2);
    return path;
}

// The last component, trailing separators and "." components ignored; none for
// "..", an empty path, a bare prefix or a root.
std::optional<std::string_view> last_component(std::string_view path) {
    std::string_view rest = without_prefix(path);
    std::optional<std::string_view> last;
    while (!rest.empty()) {
        const std::string_view component = take_component(rest);
        if (component.empty() || component == ".") continue;
        last = component;
    }
    if (last == "..") return std::nullopt;
    return last;
}

std::string replace_chars(std::string_view text, std::string_view forbidden) {
    std::string out(text);
    for (char& c : out) {
        if (c == '\0' || forbidden.find(c) != std::string_view::npos) c = '_';
    }
    return out;
}

}  // namespace

std::string output_file_name(std::string_view id, std::string_view name) {
    const auto component = last_component(name);
    return replace_chars(id, "\\/") + "_" +
           (component ? replace_chars(*component, NAME_FORBIDDEN_CHARS) : std::string("file"));
}

}  // namespace kestrilo::recover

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

// Control characters (U+0000 to U+001F, U+007F) are refused by Windows and
// break every listing of a folder on Linux (a line feed in a name); all are
// single bytes in UTF-8.
bool is_control(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
}

std::string replace_chars(std::string_view text, std::string_view forbidden) {
    std::string out(text);
    for (char& c : out) {
        if (is_control(c) || forbidden.find(c) != std::string_view::npos) c = '_';
    }
    return out;
}

// The longest start of `text` of at most `bytes` bytes that does not cut a
// UTF-8 sequence: it never ends just before a continuation byte.
std::string_view cut_at_character(std::string_view text, std::size_t bytes) {
    if (text.size() <= bytes) return text;
    const auto continuation = [](char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; };
    while (bytes > 0 && continuation(text[bytes])) --bytes;
    return text.substr(0, bytes);
}

// "{prefix}{name}" within OUTPUT_NAME_MAX_BYTES: the name part loses its end
// and keeps its extension; an extension too long to keep goes the same way.
std::string fit_name(const std::string& prefix, const std::string& name) {
    if (prefix.size() + name.size() <= OUTPUT_NAME_MAX_BYTES) return prefix + name;
    // An id too long for a name keeps its '_': every output name holds one,
    // which is how names of files still being written stay apart.
    if (prefix.size() >= OUTPUT_NAME_MAX_BYTES)
        return std::string(cut_at_character(prefix, OUTPUT_NAME_MAX_BYTES - 1)) + "_";
    const std::size_t room = OUTPUT_NAME_MAX_BYTES - prefix.size();
    const auto dot = name.rfind('.');
    const std::string_view stem = std::string_view(name).substr(0, dot == std::string::npos ? name.size() : dot);
    const std::string_view extension = std::string_view(name).substr(stem.size());
    if (extension.size() < room)
        return prefix + std::string(cut_at_character(stem, room - extension.size())) +
               std::string(extension);
    return prefix + std::string(cut_at_character(name, room));
}

}  // namespace

std::string output_file_name(std::string_view id, std::string_view name) {
    const auto component = last_component(name);
    return fit_name(replace_chars(id, "\\/") + "_",
                    component ? replace_chars(*component, NAME_FORBIDDEN_CHARS) : std::string("file"));
}

}  // namespace kestrilo::recover

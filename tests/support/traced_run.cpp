/*
 * Runs a program under strace with the calls that open, truncate or write files selected, then
 * reads the log back to find every call that touched one given file. run_traced builds the strace
 * command line and captures its log in a temporary folder. accesses_of walks the log line by line
 * and joins calls that strace split as unfinished and resumed. It splits each call's arguments
 * with split_arguments and decode_escaped, and matches paths to the target by device and inode
 * through key_of. Matching uses stat when accesses_of runs, so a path that no longer exists by
 * then cannot match.
 */
#include "support/traced_run.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cctype>
#include <charconv>
#include <cstdlib>
#include <map>
#include <sstream>

#include "support/image_builder.h"

namespace kestrilo::testing {
namespace {

namespace fs = std::filesystem;

// The calls strace records: every way to open, truncate or write a file.
constexpr const char* kTracedCalls =
    "trace=/^(open|openat|openat2|creat|truncate|ftruncate|fallocate|write|pwrite64|writev|"
    "pwritev|pwritev2|copy_file_range|sendfile|splice)$";

// Calls whose first argument is a descriptor they change the file through.
bool writes_through_descriptor(const std::string& call) {
    // Only calls whose first argument is the changed descriptor belong here; copy_file_range,
    // splice and sendfile name their target elsewhere and are handled on their own in accesses_of.
    for (const char* name : {"ftruncate", "fallocate", "write", "pwrite64", "writev", "pwritev",
                             "pwritev2"})
        if (call == name) return true;
    return false;
}

// One argument of a call as strace prints it: a quoted string decoded, or the
// raw text; a descriptor's "<path>" decoded into `path`.
struct Argument {
    // The raw text with a quoted string reduced to an empty pair of quotes and a descriptor's path
    // left out, so "3</a/b>" leaves "3".
    std::string text;
    std::optional<std::string> string;  // a quoted string's content
    std::optional<std::string> path;    // "3</a/b>" gives "/a/b"
};

// strace's escapes: \" \\ \n \t \r \v \f, \xHH and octal \NNN.
std::size_t decode_escaped(std::string_view text, std::size_t at, char end, std::string& out) {
    // Decodes from `at` up to the first unescaped `end`, appending to out, and returns the index
    // just past `end`, or text.size() when the text runs out first.
    while (at < text.size() && text[at] != end) {
        char c = text[at++];
        // A backslash that is the last character of the text is kept as it is.
        if (c != '\\' || at >= text.size()) {
            out.push_back(c);
            continue;
        }
        c = text[at++];
        switch (c) {
        case 'n': out.push_back('\n'); break;
        case 't': out.push_back('\t'); break;
        case 'r': out.push_back('\r'); break;
        case 'v': out.push_back('\v'); break;
        case 'f': out.push_back('\f'); break;
        case 'x': {
            unsigned value = 0;
            // Reads at most two hex digits and moves `at` past those it used; with no digit after
            // \x, from_chars leaves ptr at `at` and a zero byte is appended.
            const auto r = std::from_chars(text.data() + at,
                                           text.data() + std::min(text.size(), at + 2), value, 16);
            at = static_cast<std::size_t>(r.ptr - text.data());
            out.push_back(static_cast<char>(value));
            break;
        }
        default:
            // Octal takes this digit and up to two more, so "\101" gives 65 and "\0" a zero byte;
            // any other escaped character, such as \" or \\, stands for itself.
            if (c >= '0' && c <= '7') {
                unsigned value = static_cast<unsigned>(c - '0');
                for (int i = 0; i < 2 && at < text.size() && text[at] >= '0' && text[at] <= '7'; ++i)
                    value = value * 8 + static_cast<unsigned>(text[at++] - '0');
                out.push_back(static_cast<char>(value));
            } else {
                out.push_back(c);
            }
        }
    }
    return at < text.size() ? at + 1 : at;
}

// Splits "AT_FDCWD</d>, \"x\", O_RDONLY) = 3</d/x>" into its arguments and the
// text after the closing parenthesis.
std::vector<Argument> split_arguments(std::string_view text, std::string& rest) {
    // Starts with one empty argument so text without a comma still yields one; "()" therefore
    // yields a single argument with empty text.
    std::vector<Argument> arguments(1);
    // Commas inside a struct or array, such as openat2's flags struct, must not start a new
    // argument.
    int depth = 0;  // inside {} or []
    std::size_t at = 0;
    while (at < text.size()) {
        const char c = text[at];
        Argument& current = arguments.back();
        if (c == '"') {
            std::string value;
            at = decode_escaped(text, at + 1, '"', value);
            current.string = std::move(value);
            // The content lives in `string`; the text keeps only the quotes, marking where the
            // string stood.
            current.text += "\"\"";
            // A string cut short by strace's length limit ends in "...".
            while (at < text.size() && text[at] == '.') ++at;
            continue;
        }
        // With -y strace prints a descriptor's path right after its number: in "3</a/b>" the text
        // already holds "3", and "/a/b" goes to path.
        if (c == '<' && !current.text.empty() &&
            std::isdigit(static_cast<unsigned char>(current.text.back()))) {
            std::string value;
            at = decode_escaped(text, at + 1, '>', value);
            current.path = std::move(value);
            continue;
        }
        // AT_FDCWD is shown with the working folder, which accesses_of uses as the base for a
        // relative path in the next argument.
        if (c == '<' && current.text.ends_with("AT_FDCWD")) {
            std::string value;
            at = decode_escaped(text, at + 1, '>', value);
            current.path = std::move(value);
            continue;
        }
        ++at;
        if (c == '{' || c == '[') ++depth;
        if (c == '}' || c == ']') --depth;
        // The first ')' at depth 0 ends the list, and what follows, such as " = 3</d/x>", goes to
        // rest; without one, rest is left as it was.
        if (depth == 0 && c == ')') {
            rest = std::string(text.substr(at));
            break;
        }
        if (depth == 0 && c == ',') {
            arguments.emplace_back();
            continue;
        }
        // Drops the space after each separating comma but keeps spaces inside an argument.
        if (c != ' ' || !current.text.empty()) current.text.push_back(c);
    }
    return arguments;
}

// Splits the flag text on '|' and reports writing when any part is a write-related symbol or a
// number with access-mode, O_CREAT, O_TRUNC or O_APPEND bits; the <= bound makes the part after
// the last bar count, and empty flags give false.
bool flags_ask_for_writing(std::string_view flags) {
    std::size_t at = 0;
    while (at <= flags.size()) {
        std::size_t bar = flags.find('|', at);
        if (bar == std::string_view::npos) bar = flags.size();
        const std::string_view flag = flags.substr(at, bar - at);
        for (const char* name : {"O_WRONLY", "O_RDWR", "O_CREAT", "O_TRUNC", "O_APPEND", "O_TMPFILE"})
            if (flag == name) return true;
        // A number is read as hex after "0x", octal when it starts with '0', decimal otherwise:
        // "02" gives 2, whose O_ACCMODE bits make it a write, while "0" gives read-only.
        if (!flag.empty() && std::isdigit(static_cast<unsigned char>(flag.front()))) {
            unsigned long value = 0;
            const bool hex = flag.starts_with("0x");
            std::from_chars(flag.data() + (hex ? 2 : 0), flag.data() + flag.size(), value,
                            hex ? 16 : (flag.starts_with('0') ? 8 : 10));
            if ((value & O_ACCMODE) != 0 || (value & (O_CREAT | O_TRUNC | O_APPEND)) != 0) return true;
        }
        at = bar + 1;
    }
    return false;
}

// Device and inode identify a file whatever path named it, so hard links, relative paths and
// symbolic links to the target all match.
struct FileKey {
    dev_t device = 0;
    ino_t inode = 0;
};

std::optional<FileKey> key_of(const fs::path& path) {
    struct stat info {};
    // A path that cannot be stat'ed, such as one deleted after the trace, gets no key and matches
    // nothing.
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return FileKey{info.st_dev, info.st_ino};
}

// The file a path argument names, relative ones from the descriptor folder
// strace showed with it or from `folder`.
fs::path resolve(const std::string& path, const std::optional<std::string>& base,
                 const fs::path& folder) {
    if (path.starts_with('/')) return path;
    // A relative path is joined to the folder strace showed for its descriptor, or to `folder`
    // when none was shown, as for open and creat.
    return fs::path(base.value_or(folder.string())) / path;
}

// The path strace shows for the descriptor a call returned: "= 3</a/b>".
std::optional<std::string> returned_path(std::string_view rest) {
    // With -y strace adds the returned descriptor's path after the result, naming the file the
    // call actually opened.
    const auto open = rest.find('<');
    if (open == std::string_view::npos) return std::nullopt;
    std::string value;
    decode_escaped(rest, open + 1, '>', value);
    return value;
}

bool returned_success(std::string_view rest) {
    // "= -1 ENOENT" and "= ?" count as failures and anything else, "= 0" included, as success; a
    // line with no "= " counts as failure.
    const auto equals = rest.find("= ");
    return equals != std::string_view::npos && rest.substr(equals + 2, 1) != "-" &&
           rest.substr(equals + 2, 1) != "?";
}

}  // namespace

std::optional<std::string> strace_program() {
    // Only these fixed places are checked, not PATH, and the first that exists is used.
    for (const char* candidate : {"/usr/bin/strace", "/bin/strace", "/usr/local/bin/strace"}) {
        std::error_code error;
        if (fs::exists(candidate, error)) return candidate;
    }
    return std::nullopt;
}

std::optional<std::string> tracing_unavailable() {
    const auto strace = strace_program();
    if (!strace) return "strace is not installed (Debian package strace)";
    TempDir dir;
    // Tracing /bin/true with -f fails with a non-zero status where ptrace is not allowed, and
    // strace's error output gives the reason.
    const ProgramRun probe =
        run_program(*strace, {"-f", "-o", (dir / "log").string(), "--", "/bin/true"});
    if (probe.status != 0) return "strace cannot trace a child here: " + probe.err;
    return std::nullopt;
}

TracedRun run_traced(const std::string& program, const std::vector<std::string>& args) {
    TempDir dir;
    const std::string log = (dir / "trace").string();
    // LeakSanitizer cannot work under ptrace and ends the traced program with
    // an error of its own: the sanitizer build's children run without it.
    const char* asan = std::getenv("ASAN_OPTIONS");
    // Existing ASAN_OPTIONS are kept with ":detect_leaks=0" appended; when none are set the value
    // is "ASAN_OPTIONS=detect_leaks=0".
    const std::string no_leaks =
        "ASAN_OPTIONS=" + std::string(asan != nullptr && *asan != '\0' ? std::string(asan) + ":" : "") +
        "detect_leaks=0";
    // -f follows children and threads, -qq quiets attach and exit notes, -y adds the descriptor
    // paths the parsing relies on, -E sets the variable for the traced program, and "--" keeps the
    // program's own arguments from being read as strace's.
    std::vector<std::string> command{"-f", "-qq", "-y", "-o", log, "-e", kTracedCalls,
                                      "-E", no_leaks, "--", program};
    command.insert(command.end(), args.begin(), args.end());
    TracedRun traced;
    // Falls back to a bare "strace" when no fixed place has it; strace's exit status is the traced
    // program's.
    traced.run = run_program(strace_program().value_or("strace"), command);
    std::error_code error;
    // A missing log, as when strace could not start, leaves trace empty, so accesses_of then finds
    // nothing.
    if (fs::exists(log, error)) {
        const Bytes text = read_file(log);
        traced.trace.assign(reinterpret_cast<const char*>(text.data()), text.size());
    }
    return traced;
}

std::vector<FileAccess> accesses_of(const std::string& trace, const fs::path& file,
                                    const fs::path& folder) {
    std::vector<FileAccess> found;
    const auto wanted = key_of(file);
    // Without a key for the target there is nothing to compare against, so the result is empty.
    if (!wanted) return found;
    const auto is_file = [&](const fs::path& path) {
        const auto key = key_of(path);
        return key && key->device == wanted->device && key->inode == wanted->inode;
    };

    // A split call's first part waits here, keyed by its process number text, until that process's
    // resumed line completes it.
    std::map<std::string, std::string> unfinished;  // by process: the call's start
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);) {
        // "PID call(arguments) = result", or a call that another thread's line
        // interrupted: "PID call(argu <unfinished ...>" then "PID <... call resumed>ments) = result".
        const auto space = line.find(' ');
        if (space == std::string::npos) continue;
        const std::string pid = line.substr(0, space);
        // strace pads the process number to a column.
        const auto call_start = line.find_first_not_of(' ', space);
        if (call_start == std::string::npos) continue;
        std::string body = line.substr(call_start);
        if (const auto cut = body.find(" <unfinished ...>"); cut != std::string::npos) {
            unfinished[pid] = body.substr(0, cut);
            continue;
        }
        if (body.starts_with("<... ")) {
            const auto resumed = body.find(" resumed>");
            const auto start = unfinished.find(pid);
            if (resumed == std::string::npos || start == unfinished.end()) continue;
            // " resumed>" is 9 characters: the stored start plus what follows it gives the call as
            // one line; a resumed line whose start was not seen is dropped.
            body = start->second + body.substr(resumed + 9);
            unfinished.erase(start);
        }
        const auto paren = body.find('(');
        if (paren == std::string::npos) continue;
        const std::string call = body.substr(0, paren);
        std::string rest;
        const std::vector<Argument> arguments =
            split_arguments(std::string_view(body).substr(paren + 1), rest);

        FileAccess access;
        access.call = call;
        access.line = line;
        access.succeeded = returned_success(rest);
        bool touches = false;
        if (call == "open" || call == "openat" || call == "openat2" || call == "creat") {
            // open and creat take the path first; openat and openat2 take the folder descriptor
            // first and the path second.
            const std::size_t path_at = call == "open" || call == "creat" ? 0 : 1;
            if (arguments.size() <= path_at || !arguments[path_at].string) continue;
            const std::optional<std::string> base =
                path_at == 1 ? arguments[0].path : std::nullopt;
            touches = is_file(resolve(*arguments[path_at].string, base, folder));
            // After a successful open the path strace shows for the returned descriptor is checked
            // too, catching the file when the argument path does not resolve from here.
            if (const auto opened = returned_path(rest); opened && access.succeeded)
                touches = touches || is_file(*opened);
            if (call == "creat") {
                access.writes = true;
            } else if (arguments.size() > path_at + 1) {
                std::string flags = arguments[path_at + 1].text;
                // openat2 prints its flags inside a struct, as "{flags=O_RDONLY|O_CLOEXEC, mode=0,
                // resolve=0}", so only the text between "flags=" and the next ',' or '}' is kept.
                if (call == "openat2") {
                    const auto start = flags.find("flags=");
                    flags = start == std::string::npos ? std::string() : flags.substr(start + 6);
                    if (const auto end = flags.find_first_of(",}"); end != std::string::npos)
                        flags.resize(end);
                }
                access.flags = flags;
                access.writes = flags_ask_for_writing(flags);
            }
        } else if (call == "truncate") {
            if (arguments.empty() || !arguments[0].string) continue;
            // truncate has no descriptor argument, so a relative path is taken from `folder`.
            touches = is_file(resolve(*arguments[0].string, std::nullopt, folder));
            access.writes = true;
        } else if (writes_through_descriptor(call)) {
            // Only a descriptor that strace annotated with a path can be matched; otherwise the
            // call is skipped.
            if (arguments.empty() || !arguments[0].path) continue;
            touches = is_file(*arguments[0].path);
            access.writes = true;
        } else if (call == "copy_file_range" || call == "splice" || call == "sendfile") {
            // The descriptor written to: the third argument of the first two,
            // the first of sendfile.
            const std::size_t out_at = call == "sendfile" ? 0 : 2;
            if (arguments.size() <= out_at || !arguments[out_at].path) continue;
            touches = is_file(*arguments[out_at].path);
            access.writes = true;
        }
        // An open of the file with read-only flags is kept with writes false; calls that never
        // reach the file are dropped.
        if (touches) found.push_back(std::move(access));
    }
    return found;
}

}  // namespace kestrilo::testing

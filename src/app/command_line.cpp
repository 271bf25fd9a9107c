#include <algorithm>

#include "app/app.h"
#include "app/messages.h"
#include "scan/filter.h"
#include "text/text.h"

namespace kestrilo::app {
namespace {

bool starts_with_two_hyphens(std::string_view text) { return text.starts_with("--"); }

// Index of the first argument equal to `word`, if any.
std::optional<std::size_t> find_arg(std::span<const std::string> args, std::string_view word) {
    auto it = std::find(args.begin(), args.end(), word);
    if (it == args.end()) return std::nullopt;
    return static_cast<std::size_t>(it - args.begin());
}

// The value after the first occurrence of an option; empty when there is none or
// it is itself an option. Later occurrences are never looked at.
std::string option_text(std::span<const std::string> args, std::string_view option) {
    auto at = find_arg(args, option);
    if (!at || *at + 1 >= args.size() || starts_with_two_hyphens(args[*at + 1])) return {};
    return args[*at + 1];
}

std::uint64_t option_u64(std::span<const std::string> args, std::string_view option) {
    return parse_u64_arg(option_text(args, option));
}

// A result that did not reach standard output in full (a full disk, a closed
// pipe) is a failed run, not a success.
int finish_output(std::ostream& out, std::ostream& err) {
    out.flush();
    if (out) return 0;
    err << messages::kOutputFailed << '\n';
    return 1;
}

}  // namespace

std::uint64_t parse_u64_arg(std::string_view text) { return text::read_decimal_u64(text).value_or(0); }

CommandLine parse_command_line(std::span<const std::string> args) {
    CommandLine command;
    if (auto at = find_arg(args, "--dump-image"); at && *at + 1 < args.size()) {
        command.mode = RunMode::DumpImage;
        command.path = args[*at + 1];
        command.scan_mode = "quick";
        if (*at + 2 < args.size()) {
            const std::string& next = args[*at + 2];
            if (next.size() < 2 || !starts_with_two_hyphens(next)) command.scan_mode = next;
        }
        scan::ScanFilter& filter = command.filter;
        filter.name = option_text(args, "--name");
        filter.ext = option_text(args, "--ext");
        filter.min_size = option_u64(args, "--min-size");
        filter.max_size = option_u64(args, "--max-size");
        filter.parent = option_text(args, "--parent");
        filter.recoverable_only = find_arg(args, "--recoverable").has_value();
        filter.method = scan::method_filter(option_text(args, "--method"));
        filter.sort = scan::row_order(option_text(args, "--sort"));
        filter.limit = option_u64(args, "--limit");
        return command;
    }
    if (auto at = find_arg(args, "--diagnose"); at && *at + 1 < args.size()) {
        command.mode = RunMode::Diagnose;
        command.path = args[*at + 1];
        return command;
    }
    return command;
}

int run_command_line(const CommandLine& command, std::ostream& out, std::ostream& err) {
    if (command.mode == RunMode::Diagnose) {
        auto counters = diagnose_path(command.path);
        if (!counters) {
            err << counters.error() << '\n';
            return 1;
        }
        out << serialize_diagnose(*counters) << '\n';
        return finish_output(out, err);
    }
    if (command.mode == RunMode::DumpImage) {
        auto done = dump_image(command.path, command.scan_mode, command.filter, out);
        if (!done) {
            err << done.error() << '\n';
            return 1;
        }
        return finish_output(out, err);
    }
    return 2;
}

}  // namespace kestrilo::app

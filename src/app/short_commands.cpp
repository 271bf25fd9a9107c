// The two short commands that the page does not call: probe, which writes its
// tag to the file named by KESTRILO_PROBE_FILE, and home_dir, the user's home
// folder. Both answer in the call.
#include <optional>
#include <string>

#include "app/command_bodies.h"
#include "text/json_writer.h"
#include "text/text.h"

namespace kestrilo::app {

void probe(SharedState& shared, std::string arguments, ReplyHandle& reply) {
    const Arguments args("probe", arguments);
    auto tag = args.text("tag");
    if (!tag) return reply.reject(std::move(tag.error()));
    const auto path = shared.env_text("KESTRILO_PROBE_FILE");
    // Nothing of ours is written onto a volume that is being read for recovery.
    if (path && !lands_on_opened_source(shared, *path)) {
        if (auto wrote = platform::write_whole_file(*path, *tag); !wrote)
            return reply.reject(platform::write_error_text(wrote.error()));
    }
    reply.resolve("null");
}

#if defined(_WIN32)
// Windows: the profile folder, or the system drive's root.
void home_dir(SharedState& shared, std::string, ReplyHandle& reply) {
    const std::optional<std::string> home = shared.env_text("USERPROFILE");
    std::string out;
    text::append_json_string(out, home ? *home : "C:\\");
    reply.resolve(std::move(out));
}
#else
// Linux: a profile folder when the environment names one, else the home
// folder, else the root.
void home_dir(SharedState& shared, std::string, ReplyHandle& reply) {
    std::optional<std::string> home = shared.env_text("USERPROFILE");
    if (!home) home = shared.env_text("HOME");
    if (!home && shared.options.account_home) {
        home = shared.options.account_home();
        if (home && (home->empty() || !text::is_valid_utf8(*home))) home.reset();
    }
    std::string out;
    text::append_json_string(out, home ? *home : "/");
    reply.resolve(std::move(out));
}
#endif

}  // namespace kestrilo::app

// The back end and its dispatch: the table of the program's commands, each
// body in the file of its group (command_bodies.h), and the making and the
// end of the shared state. Each command answers its reply handle exactly
// once; scan_volume, preview_file and recover_files answer later, from a
// thread of a pool for blocking work.
#include <array>
#include <utility>

#include "app/command_bodies.h"
#include "app/messages.h"
#include "text/text.h"

namespace kestrilo::app {
namespace {

void destroy_backend(Backend* backend) {
    // Work still running keeps the state alive through its own reference and
    // ends on its own; its events go nowhere from here on.
    backend->shared->events.detach();
    backend->shared->pool.close();
    delete backend;
}

using Command = void (*)(SharedState&, std::string arguments, ReplyHandle&);

struct CommandEntry {
    std::string_view name;
    Command body;
};

constexpr std::array kCommands{
    CommandEntry{"list_volumes", list_volumes},
    CommandEntry{"scan_volume", scan_volume},
    CommandEntry{"cancel_scan", cancel_scan},
    CommandEntry{"last_progress", last_progress},
    CommandEntry{"preview_file", preview_file},
    CommandEntry{"recover_files", recover_files},
    CommandEntry{"probe", probe},
    CommandEntry{"home_dir", home_dir},
    CommandEntry{"activation_server", activation_server},
    CommandEntry{"load_ads_cache", load_ads_cache},
    CommandEntry{"save_ads_cache", save_ads_cache},
    CommandEntry{"open_ad", open_ad},
};

}  // namespace

std::unique_ptr<Backend, void (*)(Backend*)> make_backend(EventSink& events) {
    return make_backend(events, BackendOptions{});
}

std::unique_ptr<Backend, void (*)(Backend*)> make_backend(EventSink& events,
                                                          BackendOptions options) {
    auto* backend = new Backend{std::make_shared<SharedState>(events, std::move(options))};
    return {backend, destroy_backend};
}

AppCancel& app_cancel(Backend& backend) { return backend.shared->cancel; }
AppProgress& app_progress(Backend& backend) { return backend.shared->progress; }

bool dispatch_command(Backend& backend, std::string_view name, std::string arguments_json,
                      ReplyHandle& reply) {
    for (const CommandEntry& command : kCommands) {
        if (command.name == name) {
            command.body(*backend.shared, std::move(arguments_json), reply);
            return true;
        }
    }
    return false;
}

bool stop_work_before_exit(Backend& backend, std::chrono::milliseconds bound) {
    return backend.shared->recoveries.stop_and_wait(bound);
}

std::string command_not_found_text(std::string_view name) {
    return text::fill_slots(messages::kCommandNotFound, {name});
}

}  // namespace kestrilo::app

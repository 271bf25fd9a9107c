// One recover_files call through the command layer, in a process of its own,
// so that a test can watch how it ends, how long it takes and how much memory
// it holds, as it does for the program's command-line modes:
//
//   recover_files_driver ARGUMENTS.json
//
// ARGUMENTS.json holds the call's argument object ({"path", "files",
// "target"}). The reply goes to standard output with exit status 0; an error
// reply's text goes to standard error with status 1; a driver that cannot run
// the call at all exits with 2.
#include <condition_variable>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <sstream>

#include "app/commands.h"

namespace {

// The call makes no events; any that came would have nowhere to go.
class DiscardEvents : public kestrilo::app::EventSink {
public:
    void emit(std::string_view, std::string) override {}
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: recover_files_driver ARGUMENTS.json\n";
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::ostringstream arguments;
    arguments << in.rdbuf();
    if (!in) {
        std::cerr << "cannot read " << argv[1] << "\n";
        return 2;
    }

    DiscardEvents events;
    auto backend = kestrilo::app::make_backend(events);
    std::mutex lock;
    std::condition_variable answered;
    std::optional<kestrilo::app::Reply> reply;
    kestrilo::app::ReplyHandle handle([&](kestrilo::app::Reply r) {
        std::lock_guard hold(lock);
        reply = std::move(r);
        answered.notify_all();
    });
    if (!kestrilo::app::dispatch_command(*backend, "recover_files", arguments.str(), handle)) {
        std::cerr << "recover_files is not a command\n";
        return 2;
    }
    std::unique_lock hold(lock);
    answered.wait(hold, [&] { return reply.has_value(); });
    if (reply->is_error) {
        std::cerr << reply->text << "\n";
        return 1;
    }
    std::cout << reply->text << "\n";
    return 0;
}

// Scans a volume or image and recovers every row of the scan into a folder,
// through the command layer as the window calls it: "scan_volume", then
// "recover_files" with all the rows. For tests that need a recovery in a
// process of its own (one traced by strace, or one that may crash).
//
//   kestrilo_recover_rows SOURCE TARGET [quick|deep]
//
// Prints the recovery's report (compact JSON) and a line feed: status 0. A
// command that fails prints its text and a line feed on standard error:
// status 1. Wrong usage: status 2.
#include <cstdio>
#include <future>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/commands.h"
#include "scan/scan.h"

namespace {

using namespace kestrilo;

class NoEvents : public app::EventSink {
public:
    void emit(std::string_view, std::string) override {}
};

// Dispatches the command and waits for its one reply.
app::Reply call(app::Backend& backend, std::string_view name, const std::string& arguments) {
    std::promise<app::Reply> promise;
    auto answer = promise.get_future();
    app::ReplyHandle reply([&promise](app::Reply r) { promise.set_value(std::move(r)); });
    if (!app::dispatch_command(backend, name, arguments, reply))
        return app::Reply{true, app::command_not_found_text(name)};
    return answer.get();
}

int fail(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || argc > 4) {
        std::fprintf(stderr, "usage: %s SOURCE TARGET [quick|deep]\n", argv[0]);
        return 2;
    }
    const std::string mode = argc == 4 ? argv[3] : "quick";
    if (mode != "quick" && mode != "deep") {
        std::fprintf(stderr, "mode must be quick or deep\n");
        return 2;
    }
    std::string path;
    scan::append_json_string(path, argv[1]);
    std::string target;
    scan::append_json_string(target, argv[2]);

    NoEvents events;
    auto backend = app::make_backend(events);
    const app::Reply scanned =
        call(*backend, "scan_volume", "{\"path\":" + path + ",\"mode\":\"" + mode + "\"}");
    if (scanned.is_error) return fail(scanned.text);
    const auto result = nlohmann::json::parse(scanned.text, nullptr, false);
    if (!result.is_object() || !result.contains("files"))
        return fail("the scan's reply holds no rows: " + scanned.text);
    const std::string files =
        result["files"].dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);

    const app::Reply recovered = call(
        *backend, "recover_files",
        "{\"path\":" + path + ",\"files\":" + files + ",\"target\":" + target + "}");
    if (recovered.is_error) return fail(recovered.text);
    std::printf("%s\n", recovered.text.c_str());
    return 0;
}

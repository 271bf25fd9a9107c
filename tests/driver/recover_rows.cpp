// Scans a volume or image and recovers every row of the scan into a folder,
// through the command layer as the window calls it: "scan_volume", then
// "recover_files" with all the rows. For tests that need a recovery in a
// process of its own (one traced by strace, or one that may crash).
//
//   kestrilo_recover_rows SOURCE TARGET [quick|deep]
//   kestrilo_recover_rows SOURCE TARGET --rows ROWS.json
//
// With --rows there is no scan: the rows are read from the file (a JSON
// array of them, as a page would send rows it holds from an earlier scan).
//
// Prints the recovery's report (compact JSON) and a line feed: status 0. A
// command that fails prints its text and a line feed on standard error:
// status 1. Wrong usage: status 2.
#include <cstdio>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/commands.h"
#include "scan/scan.h"
#include "text/json_writer.h"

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

// The rows of a file that holds a JSON array of them, as compact JSON.
std::optional<std::string> rows_of_file(const char* path) {
    std::ifstream in(path, std::ios::binary);
    const auto rows = nlohmann::json::parse(in, nullptr, false);
    if (!rows.is_array()) return std::nullopt;
    return rows.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

int main(int argc, char** argv) {
    const bool from_file = argc == 5 && std::string_view(argv[3]) == "--rows";
    if (argc < 3 || argc > 5 || (argc == 5 && !from_file)) {
        std::fprintf(stderr, "usage: %s SOURCE TARGET [quick|deep | --rows ROWS.json]\n", argv[0]);
        return 2;
    }
    const std::string mode = argc == 4 ? argv[3] : "quick";
    if (!from_file && mode != "quick" && mode != "deep") {
        std::fprintf(stderr, "mode must be quick or deep\n");
        return 2;
    }
    std::string path;
    text::append_json_string(path, argv[1]);
    std::string target;
    text::append_json_string(target, argv[2]);

    NoEvents events;
    auto backend = app::make_backend(events);
    std::string files;
    if (from_file) {
        const auto rows = rows_of_file(argv[4]);
        if (!rows) return fail(std::string("no JSON array of rows in ") + argv[4]);
        files = *rows;
    } else {
        const app::Reply scanned =
            call(*backend, "scan_volume", "{\"path\":" + path + ",\"mode\":\"" + mode + "\"}");
        if (scanned.is_error) return fail(scanned.text);
        const auto result = nlohmann::json::parse(scanned.text, nullptr, false);
        if (!result.is_object() || !result.contains("files"))
            return fail("the scan's reply holds no rows: " + scanned.text);
        files = result["files"].dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }

    const app::Reply recovered = call(
        *backend, "recover_files",
        "{\"path\":" + path + ",\"files\":" + files + ",\"target\":" + target + "}");
    if (recovered.is_error) return fail(recovered.text);
    std::printf("%s\n", recovered.text.c_str());
    return 0;
}

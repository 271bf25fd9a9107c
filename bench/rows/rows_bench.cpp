// Drives one call of recover_files through the command layer, as the window
// makes it, for run-bench.sh:
//
//   rows_bench make-args VOLUME TARGET OUT SCAN.json...
//       the rows of the scans (their `files`, one after the other, each given
//       the key `_i` with its place, as the page numbers its rows) as the
//       call's argument text: OUT holds `path`, `files` and `target`, OUT.read
//       the same without `target`, so that the call ends with the argument
//       error for `target` once `path` and `files` are read.
//   rows_bench call ARGS     one recover_files call with the text of ARGS
//   rows_bench tree ARGS     the text of ARGS parsed into a tree of values alone
//   rows_bench sax ARGS      the text of ARGS through the JSON library's event
//                            parser with a handler that keeps nothing: the
//                            floor under any reading built on those events
//
// `call`, `tree` and `sax` print one line: the seconds the call took, the peak
// resident set beyond the caller's (the highest mark during the call less
// what the process held before it, the argument text among that), the size
// of the text, and the start of the reply. It uses only the command layer's
// public face, so that it builds against the source tree of before a change
// as well as after it.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <future>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/commands.h"

namespace {

using namespace kestrilo;
using nlohmann::ordered_json;

class NoEvents : public app::EventSink {
public:
    void emit(std::string_view, std::string) override {}
};

std::string read_text(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM").
long status_kib(std::string_view field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':')
            return std::stol(line.substr(field.size() + 1));
    }
    return -1;
}

// Lets the highest mark of the resident set start again from the current set.
void reset_peak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

void report(double seconds, long before_kib, std::size_t text_bytes, std::string_view reply) {
    const double beyond = static_cast<double>(status_kib("VmHWM") - before_kib) / 1024.0;
    std::printf("%.4f %.1f %.1f %.*s\n", seconds, beyond, static_cast<double>(text_bytes) / 1048576.0,
                static_cast<int>(std::min<std::size_t>(reply.size(), 160)), reply.data());
}

int make_args(int argc, char** argv) {
    if (argc < 6) return 2;
    ordered_json files = ordered_json::array();
    for (int i = 5; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        const ordered_json scan = ordered_json::parse(in);
        for (const ordered_json& row : scan.at("files")) {
            files.push_back(row);
            files.back()["_i"] = files.size() - 1;
        }
    }
    ordered_json args;
    args["path"] = argv[2];
    args["files"] = std::move(files);
    const std::string read = args.dump();
    args["target"] = argv[3];
    std::ofstream(argv[4], std::ios::binary) << args.dump();
    std::ofstream(std::string(argv[4]) + ".read", std::ios::binary) << read;
    std::printf("%zu rows, %zu bytes of arguments\n", args["files"].size(), read.size());
    return 0;
}

int call(const char* path) {
    std::string text = read_text(path);
    const std::size_t text_bytes = text.size();
    NoEvents events;
    auto backend = app::make_backend(events);
    reset_peak();
    const long before = status_kib("VmRSS");
    const auto start = std::chrono::steady_clock::now();
    std::promise<app::Reply> promise;
    auto answer = promise.get_future();
    app::ReplyHandle reply([&promise](app::Reply r) { promise.set_value(std::move(r)); });
    // Handed over as the window hands its text over: a command layer that
    // takes the text keeps this buffer, one that takes a view copies it.
    if (!app::dispatch_command(*backend, "recover_files", std::move(text), reply)) return 1;
    const app::Reply got = answer.get();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    report(seconds, before, text_bytes, (got.is_error ? "error: " : "") + got.text);
    return 0;
}

int tree(const char* path) {
    const std::string text = read_text(path);
    reset_peak();
    const long before = status_kib("VmRSS");
    const auto start = std::chrono::steady_clock::now();
    const auto value = nlohmann::json::parse(text);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    report(seconds, before, text.size(), value.is_object() ? "an object" : "no object");
    return 0;
}

// Takes every event of the parser and keeps none of them.
struct NoHandler {
    bool null() { return true; }
    bool boolean(bool) { return true; }
    bool number_integer(std::int64_t) { return true; }
    bool number_unsigned(std::uint64_t) { return true; }
    bool number_float(double, const std::string&) { return true; }
    bool string(std::string&) { return true; }
    bool binary(nlohmann::json::binary_t&) { return true; }
    bool start_object(std::size_t) { return true; }
    bool key(std::string&) { return true; }
    bool end_object() { return true; }
    bool start_array(std::size_t) { return true; }
    bool end_array() { return true; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception&) { return false; }
};

int sax(const char* path) {
    const std::string text = read_text(path);
    reset_peak();
    const long before = status_kib("VmRSS");
    const auto start = std::chrono::steady_clock::now();
    NoHandler handler;
    const bool parsed = nlohmann::json::sax_parse(text, &handler);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    report(seconds, before, text.size(), parsed ? "parsed" : "no JSON");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string_view mode = argc > 1 ? argv[1] : "";
    int status = 2;
    if (mode == "make-args") {
        status = make_args(argc, argv);
    } else if (mode == "call" && argc == 3) {
        status = call(argv[2]);
    } else if (mode == "tree" && argc == 3) {
        status = tree(argv[2]);
    } else if (mode == "sax" && argc == 3) {
        status = sax(argv[2]);
    }
    if (status == 2) {
        std::cerr << "usage: rows_bench make-args VOLUME TARGET OUT SCAN.json... | call ARGS | tree ARGS | sax ARGS\n";
    }
    return status;
}

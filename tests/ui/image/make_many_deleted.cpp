// make_many_deleted IMAGE COUNT [--bytes N] [--name-length L]
// make_many_deleted IMAGE --listed FILE
//
// Fills an mkntfs-formatted image through libntfs-3g with deleted files and
// then deletes them all, the way a driver does. All are created before any is
// deleted, so no freed record is reused and every one stays in the $MFT as a
// deleted file with its resident bytes.
//
// COUNT small text files in the folder "many": more than a scan's row limit
// when COUNT is above 20,000. File i holds 1 + i % 500 bytes of text, so sizes
// differ and the scan's order by size is visible.
// --bytes N: each file holds N bytes of that text instead (written a piece at
// a time, so N may be gigabytes; no cluster of it is zero).
// --name-length L: the files' names and their folder's are L characters long
// (NTFS allows 255), so the window meets names that do not fit its table.
//
// --listed FILE: the files that FILE lists instead, one a line in UTF-8 as
// SIZE, a tab, FOLDER, a tab, NAME: a file of SIZE bytes (0 gives a file
// without data) in the folder FOLDER of the root (the root itself when FOLDER
// is empty). The folders are made once each and stay, so the scan names them
// as the files' parents.
#include "ntfs_writer.h"
#include "utf.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::uint64_t kRootRecord = 5;
constexpr std::size_t kWritePiece = 1 << 20;
constexpr std::size_t kNtfsNameMax = 255;

// One file to make: its folder under the root (empty: the root), its name, its size.
struct PlannedFile {
    std::string folder;
    std::string name;
    std::uint64_t size = 0;
};

struct Options {
    std::uint64_t count = 0;
    std::optional<std::uint64_t> bytes{};
    std::optional<std::size_t> name_length{};
    std::optional<std::string> listed{};
};

// `text` made `length` characters long: cut, or filled up with a repeated
// word before `ending`.
std::string sized_name(std::string text, std::string_view ending, std::optional<std::size_t> length) {
    if (length) {
        constexpr std::string_view kFill = "_long_name";
        const std::size_t stem = *length > ending.size() ? *length - ending.size() : 0;
        for (std::size_t i = 0; text.size() < stem; ++i) text += kFill[i % kFill.size()];
        text.resize(stem);
    }
    return text + std::string(ending);
}

// The COUNT files of the folder "many".
std::vector<PlannedFile> numbered_files(const Options& options) {
    const std::string folder = sized_name("many", "", options.name_length);
    std::vector<PlannedFile> files;
    files.reserve(options.count);
    for (std::uint64_t i = 0; i < options.count; ++i) {
        char digits[21];  // room for any u64
        std::snprintf(digits, sizeof digits, "%05llu", static_cast<unsigned long long>(i));
        files.push_back({folder, sized_name(std::string("many-") + digits, ".txt", options.name_length),
                         options.bytes.value_or(1 + i % 500)});
    }
    return files;
}

template <typename T>
std::optional<T> whole_number(std::string_view text) {
    T value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The files a list names; nothing when it cannot be read or a line is not
// SIZE, FOLDER and a non-empty NAME between tabs.
std::optional<std::vector<PlannedFile>> listed_files(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::vector<PlannedFile> files;
    for (std::string line; std::getline(in, line);) {
        const std::size_t first = line.find('\t');
        const std::size_t second = first == std::string::npos ? first : line.find('\t', first + 1);
        if (second == std::string::npos || second + 1 == line.size()) return std::nullopt;
        const auto size = whole_number<std::uint64_t>(std::string_view(line).substr(0, first));
        if (!size) return std::nullopt;
        files.push_back({line.substr(first + 1, second - first - 1), line.substr(second + 1), *size});
    }
    return files;
}

// Bytes [at, at + n) of file i: its line repeated.
std::vector<std::uint8_t> content(std::uint64_t i, std::uint64_t at, std::size_t n) {
    const std::string line = "deleted file " + std::to_string(i) + "\n";
    std::vector<std::uint8_t> bytes(n);
    for (std::size_t k = 0; k < n; ++k) bytes[k] = static_cast<std::uint8_t>(line[(at + k) % line.size()]);
    return bytes;
}

int fail(const std::string& what) {
    std::fprintf(stderr, "make_many_deleted: %s\n", what.c_str());
    return 1;
}

std::optional<Options> parse(int argc, char** argv) {
    if (argc == 4 && std::string_view(argv[2]) == "--listed") return Options{.listed = argv[3]};
    if (argc < 3 || argc % 2 == 0) return std::nullopt;
    Options options;
    const auto count = whole_number<std::uint64_t>(argv[2]);
    if (!count || *count == 0) return std::nullopt;
    options.count = *count;
    for (int i = 3; i + 1 < argc; i += 2) {
        const std::string_view option = argv[i];
        if (option == "--bytes") {
            options.bytes = whole_number<std::uint64_t>(argv[i + 1]);
            if (!options.bytes) return std::nullopt;
        } else if (option == "--name-length") {
            options.name_length = whole_number<std::size_t>(argv[i + 1]);
            // Room for "many-00000" and ".txt".
            if (!options.name_length || *options.name_length < 14 || *options.name_length > kNtfsNameMax)
                return std::nullopt;
        } else {
            return std::nullopt;
        }
    }
    return options;
}

}  // namespace

int main(int argc, char** argv) {
    const auto options = parse(argc, argv);
    if (!options)
        return fail("usage: make_many_deleted IMAGE COUNT [--bytes N] [--name-length 14..255]"
                    " (COUNT a positive whole number), or make_many_deleted IMAGE --listed FILE");
    std::vector<PlannedFile> files;
    if (options->listed) {
        auto listed = listed_files(*options->listed);
        if (!listed) return fail("cannot read the list " + *options->listed);
        files = std::move(*listed);
    } else {
        files = numbered_files(*options);
    }

    auto writer = NtfsWriter::mount(argv[1]);
    if (!writer) return fail(writer.error());
    std::map<std::string, std::uint64_t> folders{{"", kRootRecord}};
    std::vector<std::uint64_t> records;
    records.reserve(files.size());
    for (std::uint64_t i = 0; i < files.size(); ++i) {
        const PlannedFile& file = files[i];
        auto folder = folders.find(file.folder);
        if (folder == folders.end()) {
            auto made = writer->create(kRootRecord, utf8_to_utf16(file.folder), true);
            if (!made) return fail(made.error());
            folder = folders.emplace(file.folder, *made).first;
        }
        auto record = writer->create(folder->second, utf8_to_utf16(file.name), false);
        if (!record) return fail(record.error());
        for (std::uint64_t at = 0; at < file.size; at += kWritePiece) {
            const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kWritePiece, file.size - at));
            if (auto written = writer->write(*record, at, content(i, at, n)); !written)
                return fail(written.error());
        }
        records.push_back(*record);
    }
    for (std::uint64_t i = 0; i < files.size(); ++i) {
        const PlannedFile& file = files[i];
        const std::string path = (file.folder.empty() ? "" : "/" + file.folder) + "/" + file.name;
        if (auto removed = writer->remove(folders.at(file.folder), records[i], utf8_to_utf16(file.name), path);
            !removed)
            return fail(removed.error());
    }
    if (auto done = writer->unmount(); !done) return fail(done.error());
    return 0;
}

// make_many_deleted IMAGE COUNT [--bytes N] [--name-length L]
//
// Fills an mkntfs-formatted image through libntfs-3g with COUNT small text
// files in the folder "many" and then deletes them all, the way a driver does.
// All are created before any is deleted, so no freed record is reused and
// every one stays in the $MFT as a deleted file with its resident bytes: more
// than a scan's row limit when COUNT is above 20,000. File i holds 1 + i % 500
// bytes of text, so sizes differ and the scan's order by size is visible.
//
// --bytes N: each file holds N bytes of that text instead (written a piece at
// a time, so N may be gigabytes; no cluster of it is zero).
// --name-length L: the files' names and their folder's are L characters long
// (NTFS allows 255), so the window meets names that do not fit its table.
#include "ntfs_writer.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::uint64_t kRootRecord = 5;
constexpr std::size_t kWritePiece = 1 << 20;
constexpr std::size_t kNtfsNameMax = 255;

struct Options {
    std::uint64_t count = 0;
    std::optional<std::uint64_t> bytes{};
    std::optional<std::size_t> name_length{};
};

std::u16string ascii_to_u16(const std::string& text) {
    return std::u16string(text.begin(), text.end());
}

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

std::string folder_name(const Options& options) {
    return sized_name("many", "", options.name_length);
}

std::string file_name(std::uint64_t i, const Options& options) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%05llu", static_cast<unsigned long long>(i));
    return sized_name(std::string("many-") + digits, ".txt", options.name_length);
}

std::uint64_t file_size(std::uint64_t i, const Options& options) {
    return options.bytes.value_or(1 + i % 500);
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

template <typename T>
std::optional<T> whole_number(std::string_view text) {
    T value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<Options> parse(int argc, char** argv) {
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
                    " (COUNT a positive whole number)");

    auto writer = NtfsWriter::mount(argv[1]);
    if (!writer) return fail(writer.error());
    const std::string folder_text = folder_name(*options);
    auto folder = writer->create(kRootRecord, ascii_to_u16(folder_text), true);
    if (!folder) return fail(folder.error());

    std::vector<std::uint64_t> records;
    records.reserve(options->count);
    for (std::uint64_t i = 0; i < options->count; ++i) {
        auto record = writer->create(*folder, ascii_to_u16(file_name(i, *options)), false);
        if (!record) return fail(record.error());
        const std::uint64_t size = file_size(i, *options);
        for (std::uint64_t at = 0; at < size; at += kWritePiece) {
            const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kWritePiece, size - at));
            if (auto written = writer->write(*record, at, content(i, at, n)); !written)
                return fail(written.error());
        }
        records.push_back(*record);
    }
    for (std::uint64_t i = 0; i < options->count; ++i) {
        const std::string name = file_name(i, *options);
        if (auto removed = writer->remove(*folder, records[i], ascii_to_u16(name), "/" + folder_text + "/" + name);
            !removed)
            return fail(removed.error());
    }
    if (auto done = writer->unmount(); !done) return fail(done.error());
    return 0;
}

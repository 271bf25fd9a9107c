// make_many_deleted IMAGE COUNT
//
// Fills an mkntfs-formatted image through libntfs-3g with COUNT small text
// files in the folder "many" and then deletes them all, the way a driver does.
// All are created before any is deleted, so no freed record is reused and
// every one stays in the $MFT as a deleted file with its resident bytes: more
// than a scan's row limit when COUNT is above 20,000. File i holds 1 + i % 500
// bytes of text, so sizes differ and the scan's order by size is visible.
#include "ntfs_writer.h"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr std::uint64_t kRootRecord = 5;

std::u16string ascii_to_u16(const std::string& text) {
    return std::u16string(text.begin(), text.end());
}

std::string file_name(std::uint64_t i) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%05llu", static_cast<unsigned long long>(i));
    return std::string("many-") + digits + ".txt";
}

std::vector<std::uint8_t> content(std::uint64_t i) {
    const std::string line = "deleted file " + std::to_string(i) + "\n";
    std::vector<std::uint8_t> bytes(1 + i % 500);
    for (std::size_t k = 0; k < bytes.size(); ++k) bytes[k] = static_cast<std::uint8_t>(line[k % line.size()]);
    return bytes;
}

int fail(const std::string& what) {
    std::fprintf(stderr, "make_many_deleted: %s\n", what.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return fail("usage: make_many_deleted IMAGE COUNT");
    std::uint64_t count = 0;
    const std::string count_text = argv[2];
    const auto [end, error] = std::from_chars(count_text.data(), count_text.data() + count_text.size(), count);
    if (error != std::errc{} || end != count_text.data() + count_text.size() || count == 0)
        return fail("COUNT must be a positive whole number");

    auto writer = NtfsWriter::mount(argv[1]);
    if (!writer) return fail(writer.error());
    auto folder = writer->create(kRootRecord, u"many", true);
    if (!folder) return fail(folder.error());

    std::vector<std::uint64_t> records;
    records.reserve(count);
    for (std::uint64_t i = 0; i < count; ++i) {
        auto record = writer->create(*folder, ascii_to_u16(file_name(i)), false);
        if (!record) return fail(record.error());
        const auto bytes = content(i);
        if (auto written = writer->write(*record, 0, bytes); !written) return fail(written.error());
        records.push_back(*record);
    }
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::string name = file_name(i);
        if (auto removed = writer->remove(*folder, records[i], ascii_to_u16(name), "/many/" + name); !removed)
            return fail(removed.error());
    }
    if (auto done = writer->unmount(); !done) return fail(done.error());
    return 0;
}

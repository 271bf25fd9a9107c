// Parsing one batch from its bytes alone: the counters, the folders' names,
// the candidates that pass the filter and the progress tests, in record order.
#include <gtest/gtest.h>

#include <algorithm>

#include "scan/internal/batch_parse.h"
#include "scan_fixture.h"

namespace kestrilo::testing {
namespace {

// Records laid end to end, as a batch is read.
Bytes batch_of(const std::vector<Bytes>& records) {
    Bytes bytes;
    for (const Bytes& r : records) bytes.insert(bytes.end(), r.begin(), r.end());
    return bytes;
}

TEST(BatchParse, CountsNamesAndCandidatesInRecordOrder) {
    const std::vector<Bytes> records = {
        RecordBuilder().directory(true).file_name(5, "Docs").build(),                 // 510
        RecordBuilder().file_name(510, "live.txt").resident_data(bytes_of("l")).build(),  // 511
        deleted_file("kept.txt", 510, "hello"),                                       // 512
        Bytes(1024),                                                                  // 513: empty slot
        RecordBuilder().in_use(false).directory(true).file_name(5, "Old").build(),    // 514
        deleted_file("dropped.bin", 5, "x"),                                          // 515
        RecordBuilder().in_use(false).file_name(5, "empty.txt").resident_data({}).build(),  // 516: no data
        deleted_file("late.txt", 5, "ab"),                                            // 517
    };
    Bytes bytes = batch_of(records);
    scan::ScanFilter filter;
    filter.ext = "txt";
    const scan::CompiledFilter compiled(filter);

    scan::BatchOutcome out;
    scan::parse_batch(bytes, 510, records.size(), 1024, compiled, out);
    EXPECT_EQ(out.parsed, 7u);  // every record but the empty slot
    EXPECT_EQ(out.in_use, 2u);
    EXPECT_EQ(out.is_dir, 1u);

    // The folders, in use or not, by number.
    ASSERT_EQ(out.folders.entries.size(), 2u);
    auto folder_name = [&](std::size_t k) {
        const auto& e = out.folders.entries[k];
        return out.folders.names.substr(e.offset, e.length);
    };
    EXPECT_EQ(out.folders.entries[0].number, 510u);
    EXPECT_EQ(folder_name(0), "Docs");
    EXPECT_EQ(out.folders.entries[1].number, 514u);
    EXPECT_EQ(folder_name(1), "Old");

    // Candidates for the deleted files the filter keeps, and the progress test
    // at record 512 after its candidate.
    struct Event {
        bool progress;
        std::uint64_t number;
        bool operator==(const Event&) const = default;
    };
    std::vector<Event> events;
    for (const auto& e : out.events) events.push_back({e.progress, e.number});
    EXPECT_EQ(events, (std::vector<Event>{{false, 512}, {true, 512}, {false, 516}, {false, 517}}));
    const auto& kept = out.events[0].candidate;
    EXPECT_EQ(kept.record_number, 512u);
    EXPECT_EQ(kept.data_size, 5u);
    EXPECT_TRUE(kept.has_data);
    EXPECT_EQ(kept.kind, scan::CandidateKind::Row);
    EXPECT_LE(std::uint64_t{kept.packed_offset} + kept.packed_length, out.block.size());
    EXPECT_FALSE(out.events[2].candidate.has_data);

    // Clearing keeps nothing of the batch for the next one.
    out.clear();
    EXPECT_EQ(out.parsed, 0u);
    EXPECT_TRUE(out.events.empty());
    EXPECT_TRUE(out.folders.entries.empty());
    EXPECT_TRUE(out.block.empty());
}

// A rejected deleted file at a multiple of 512 gives no progress test; the
// records asked for beyond the bytes given are never read.
TEST(BatchParse, SkipsTheProgressTestOfARejectedFileAndStaysInsideTheBytes) {
    Bytes bytes = batch_of({deleted_file("drop.bin", 5, "x"), deleted_file("keep.txt", 5, "y")});
    // Taken before the parse, which applies the fixups in place.
    Bytes partial(bytes.begin(), bytes.begin() + 1024 + 512);
    scan::ScanFilter filter;
    filter.name = "keep";
    const scan::CompiledFilter compiled(filter);
    scan::BatchOutcome out;
    scan::parse_batch(bytes, 1024, 50, 1024, compiled, out);
    EXPECT_EQ(out.parsed, 2u);
    ASSERT_EQ(out.events.size(), 1u);
    EXPECT_FALSE(out.events[0].progress);
    EXPECT_EQ(out.events[0].number, 1025u);

    // A half record at the end is no record.
    scan::BatchOutcome cut;
    scan::parse_batch(partial, 1024, 2, 1024, scan::CompiledFilter(scan::ScanFilter{}), cut);
    EXPECT_EQ(cut.parsed, 1u);
    ASSERT_EQ(cut.events.size(), 2u);
    EXPECT_TRUE(cut.events[1].progress);
    EXPECT_EQ(cut.events[1].number, 1024u);
}

}  // namespace
}  // namespace kestrilo::testing

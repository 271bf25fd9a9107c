// The part store: when it compacts, and the names and runs of the rows that
// stay while the parts of the dropped candidates pile up.
#include <gtest/gtest.h>

#include <cstring>

#include "scan/internal/candidates.h"
#include "scan/internal/part_store.h"
#include "scan_fixture.h"

namespace kestrilo::testing {
namespace {

// A part of `length` bytes: a header that says so, then name bytes of `fill`.
Bytes part_of(std::size_t length, char fill) {
    scan::PackedHeader h;
    h.name_bytes = static_cast<std::uint16_t>(length - sizeof h);
    Bytes part(length, static_cast<std::byte>(fill));
    std::memcpy(part.data(), &h, sizeof h);
    return part;
}

bool holds(const std::byte* at, const Bytes& part) {
    return std::memcmp(at, part.data(), part.size()) == 0;
}

// The store compacts once its chunks hold the compaction point and the dropped
// parts weigh at least as much as the live ones; the live parts move whole.
TEST(PartStore, CompactsFromItsPointOnceTheGarbageOutweighsTheLiveParts) {
    scan::ScanLimits limits;
    limits.part_chunk_bytes = 256;
    limits.part_compact_from = 1024;
    struct Case {
        const char* label;
        std::size_t length;  // of every part
        std::size_t parts;
        std::size_t dropped;  // the first ones
        bool compacts;
    };
    const Case cases[] = {
        {"below the point, all garbage", 64, 15, 15, false},
        {"at the point, as much garbage as live parts", 64, 16, 8, true},
        {"at the point, more live parts than garbage", 64, 16, 7, false},
        {"past the point, all garbage", 64, 40, 40, true},
        {"past the point, one part dropped", 64, 40, 1, false},
        {"parts larger than a chunk", 300, 8, 4, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        scan::PartStore store(limits);
        std::vector<Bytes> parts;
        std::vector<const std::byte*> at;
        for (std::size_t k = 0; k < c.parts; ++k) {
            parts.push_back(part_of(c.length, static_cast<char>('a' + k % 26)));
            at.push_back(store.add(parts.back()));
        }
        for (std::size_t k = 0; k < c.dropped; ++k) store.drop(at[k]);
        const std::vector<const std::byte*> before = at;
        int compactions = 0;
        auto each_live = [&](auto&& move_part) {
            ++compactions;
            for (std::size_t k = c.dropped; k < at.size(); ++k) move_part(at[k]);
        };
        store.compact_if_worth_it(each_live);
        EXPECT_EQ(compactions, c.compacts ? 1 : 0);
        for (std::size_t k = c.dropped; k < c.parts; ++k) {
            EXPECT_TRUE(holds(at[k], parts[k])) << k;
            EXPECT_EQ(at[k] != before[k], c.compacts) << k;
        }
        // Only the live parts are left: nothing to gain from another round,
        // and new parts go into the old chunks without touching the live ones.
        store.compact_if_worth_it(each_live);
        EXPECT_EQ(compactions, c.compacts ? 1 : 0);
        for (std::size_t k = 0; k < c.parts; ++k) {
            parts.push_back(part_of(c.length, static_cast<char>('A' + k % 26)));
            at.push_back(store.add(parts.back()));
        }
        for (std::size_t k = c.dropped; k < at.size(); ++k) EXPECT_TRUE(holds(at[k], parts[k])) << k;
    }
}

// 120 deleted files, each larger than the one before, with names of 304 bytes:
// every packed part is 352 bytes. With a compaction point of 4 KiB the store
// compacts over and over, and each time the old chunks are reused, so a row
// left pointing into one would show another file's name:
// - in the size order every file leads on arrival, and the leaders' rounds
//   drop the older parts down to the 10 largest: the store compacts 8 times,
//   holding 20 or 25 parts each time;
// - in the record order each trim of the 30 candidates to 15 (at the 31st
//   file, then every 15) drops 15 parts as heavy as the 15 kept: 6 compactions.
// With chunks of 1 KiB two parts share one; with 256 bytes every part is
// larger than a chunk and gets its own.
TEST(PartStore, RowsKeepTheirNamesWhileManyMoreComeAndGo) {
    scan::ScanLimits limits;
    limits.candidate_cap = 30;
    limits.candidate_keep = 15;
    limits.row_limit = 10;
    limits.records_per_batch = 16;
    limits.part_compact_from = 4096;
    constexpr std::uint64_t kFiles = 120;
    constexpr std::uint64_t kFirst = 16;
    auto name_of = [](std::uint64_t i) {
        std::string name = std::to_string(i);
        name.insert(0, 3 - name.size(), '0');
        name += "_";
        for (int k = 0; k < 100; ++k) name += "档";
        return name;
    };
    ImageBuilder image;
    std::vector<HeldFile> files;
    for (std::uint64_t i = 0; i < kFiles; ++i) {
        files.push_back({kFirst + i, 4096 * (1 + i)});
        const std::vector<DataRun> runs = {{100 + i, 1 + i}};
        image.record(kFirst + i, RecordBuilder()
                                     .in_use(false)
                                     .file_name(5, name_of(i))
                                     .nonresident_data(runs, files.back().size)
                                     .build());
    }
    TempDir dir;
    image.write(dir / "growing.img");
    const std::vector<HeldFile> held = held_after_trims(files, limits.candidate_cap, limits.candidate_keep);

    struct Order {
        const char* label;
        scan::ScanFilter filter;
        HeldOrder less;
    };
    const Order orders[] = {{"size order", {}, larger}, {"record order", {.sort = scan::RowOrder::Record}, earlier}};
    for (const std::size_t chunk : {std::size_t{1024}, std::size_t{256}}) {
        for (const Order& order : orders) {
            SCOPED_TRACE(std::string(order.label) + ", chunks of " + std::to_string(chunk));
            limits.part_chunk_bytes = chunk;
            ScanResult r = scan_ok(dir / "growing.img", order.filter, limits);
            const std::vector<HeldFile> listed = first_in_order(held, order.less, limits.row_limit);
            ASSERT_EQ(r.files.size(), limits.row_limit);
            EXPECT_EQ(r.diag.matched, held.size());
            EXPECT_EQ(r.diag.truncated, (kFiles - held.size()) + (held.size() - limits.row_limit));
            for (std::size_t k = 0; k < r.files.size(); ++k) {
                const std::uint64_t i = listed[k].record - kFirst;
                ASSERT_EQ(r.files[k].id, "mft-" + std::to_string(kFirst + i));
                ASSERT_EQ(r.files[k].name, name_of(i));
                ASSERT_EQ(r.files[k].runs, (std::vector<DataRun>{{100 + i, 1 + i}}));
            }
        }
    }
}

}  // namespace
}  // namespace kestrilo::testing

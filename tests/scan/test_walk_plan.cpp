// The walk plan by each rule: on an $MFT whose fragments hold whole records
// the scan's plan and the diagnosis's are the same steps; where a fragment
// ends inside a record, each rule gives its own.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "scan/internal/walk_plan.h"

namespace kestrilo::testing {
namespace {

using ntfs::MftFragment;
using scan::WalkRule;
using scan::WalkStep;

constexpr std::uint32_t kRecord = 1024;

ntfs::MftLayout layout_of(std::vector<MftFragment> fragments, std::uint64_t records) {
    ntfs::MftLayout layout;
    layout.record_count = records;
    layout.fragments = std::move(fragments);
    return layout;
}

struct PlanCase {
    const char* name;
    std::vector<MftFragment> fragments;
    std::uint64_t records = 16;
    std::uint64_t per_batch = 1024;
    std::vector<WalkStep> steps;
};

TEST(WalkPlan, FragmentsOfWholeRecordsGiveBothRulesTheSameSteps) {
    const PlanCase cases[] = {
        {.name = "one fragment in batches, the last one short",
         .fragments = {{true, 16384, 0, 10 * kRecord}},
         .records = 10,
         .per_batch = 4,
         .steps = {{16384, 4096, 0, 4}, {20480, 4096, 4, 4}, {24576, 2048, 8, 2}}},
        {.name = "a sparse fragment keeps the numbers of the records after it",
         .fragments = {{true, 16384, 0, 4096}, {false, 0, 4096, 4096}, {true, 122880, 8192, 4096}},
         .steps = {{16384, 4096, 0, 4}, {122880, 4096, 8, 4}}},
        {.name = "the record count ends the walk inside a fragment",
         .fragments = {{true, 16384, 0, 64 * kRecord}, {true, 1 << 20, 64 * kRecord, 4096}},
         .records = 20,
         .per_batch = 16,
         .steps = {{16384, 16384, 0, 16}, {32768, 4096, 16, 4}}},
        {.name = "512-byte clusters in runs of whole records, a sparse run, an empty run",
         .fragments = {{true, 8192, 0, 2048},
                       {false, 0, 2048, 1024},
                       {true, 40960, 3072, 0},
                       {true, 32768, 3072, 3072}},
         .steps = {{8192, 2048, 0, 2}, {32768, 3072, 3, 3}}},
        {.name = "the linear fallback",
         .fragments = {{true, 16384, 0, 16 * kRecord}},
         .per_batch = 6,
         .steps = {{16384, 6144, 0, 6}, {22528, 6144, 6, 6}, {28672, 4096, 12, 4}}},
        {.name = "offsets on the volume wrap",
         .fragments = {{true, UINT64_MAX - 1023, 0, 2 * kRecord}},
         .per_batch = 1,
         .steps = {{UINT64_MAX - 1023, 1024, 0, 1}, {0, 1024, 1, 1}}},
    };
    for (const PlanCase& c : cases) {
        SCOPED_TRACE(c.name);
        const ntfs::MftLayout layout = layout_of(c.fragments, c.records);
        EXPECT_EQ(plan_walk(layout, kRecord, c.per_batch, WalkRule::WholeRecordsPerFragment), c.steps);
        EXPECT_EQ(plan_walk(layout, kRecord, c.per_batch, WalkRule::RecordsByNumber), c.steps);
    }
}

// 512-byte clusters and 1,024-byte records with runs of an odd number of
// clusters: a record begins in one fragment and ends past it.
TEST(WalkPlan, AFragmentThatEndsInsideARecordIsWalkedByEachRuleAsItSays) {
    struct SplitCase {
        const char* name;
        std::vector<MftFragment> fragments;
        std::vector<WalkStep> whole_records;  // the scan's
        std::vector<WalkStep> by_number;      // the diagnosis's
    };
    const SplitCase cases[] = {
        {.name = "a record split across two fragments",
         // $MFT bytes [0, 1536) at 8192, then [1536, 4096) at 32768.
         .fragments = {{true, 8192, 0, 1536}, {true, 32768, 1536, 2560}},
         // Record 0; the half record after it is not read; the next fragment's
         // first batch is numbered 1536 / 1024 = 1 and starts at its first byte;
         // its last 512 bytes end the fragment with a check of the cancel flag.
         .whole_records = {{8192, 1024, 0, 1}, {9216, 0, 1, 0}, {32768, 2048, 1, 2}, {34816, 0, 3, 0}},
         // Records 0 and 1 from the first fragment in one span (record 1 runs
         // 512 bytes past its end), records 2 and 3 from 512 bytes into the next.
         .by_number = {{8192, 2048, 0, 2}, {33280, 2048, 2, 2}}},
        {.name = "a fragment that ends inside a record, then a sparse one",
         // [0, 1536) at 4096, a hole [1536, 3584), [3584, 7680) at 51200.
         .fragments = {{true, 4096, 0, 1536}, {false, 0, 1536, 2048}, {true, 51200, 3584, 4096}},
         .whole_records = {{4096, 1024, 0, 1}, {5120, 0, 1, 0}, {51200, 4096, 3, 4}},
         // Records 2 and 3 begin in the hole; record 4 begins 512 bytes into the
         // last fragment, and record 7 runs past its end.
         .by_number = {{4096, 2048, 0, 2}, {51712, 4096, 4, 4}}},
    };
    for (const SplitCase& c : cases) {
        SCOPED_TRACE(c.name);
        const ntfs::MftLayout layout = layout_of(c.fragments, 16);
        EXPECT_EQ(plan_walk(layout, kRecord, 1024, WalkRule::WholeRecordsPerFragment), c.whole_records);
        EXPECT_EQ(plan_walk(layout, kRecord, 1024, WalkRule::RecordsByNumber), c.by_number);
    }
}

}  // namespace
}  // namespace kestrilo::testing

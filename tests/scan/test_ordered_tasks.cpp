// Tasks on several threads: every task made once, taken in order, never made
// before the task a window ahead of it was taken; a stop ends the run, and a
// task or a taker that throws ends it with an error on either side.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "scan/internal/ordered_tasks.h"

namespace kestrilo::testing {
namespace {

using scan::TakeNext;
using scan::TaskPlan;

TEST(OrderedTasks, EachMadeOnceAndTakenInOrderWithinTheWindow) {
    struct Case {
        std::size_t count;
        unsigned helpers;
        bool caller_makes;
        std::size_t window;
    };
    const Case cases[] = {{0, 3, true, 0},  {1, 3, true, 0},   {2, 7, true, 0},
                          {500, 7, true, 0}, {500, 7, true, 3}, {500, 1, true, 1},
                          {37, 0, true, 2},  {500, 15, true, 16}, {500, 3, false, 6},
                          {37, 0, false, 2}, {500, 1, false, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.count << " tasks, " << c.helpers << " helpers, "
                                          << (c.caller_makes ? "caller makes" : "caller takes")
                                          << ", window " << c.window);
        std::vector<std::atomic<int>> made(c.count);
        std::atomic<std::size_t> taken{0};
        std::atomic<bool> caller_made{false};
        std::mutex failures_mutex;
        std::vector<std::size_t> too_early;
        std::vector<std::size_t> order;
        auto ran = scan::run_tasks_in_order(
            TaskPlan{.count = c.count, .helpers = c.helpers, .caller_makes = c.caller_makes,
                     .window = c.window},
            [&](std::size_t k, unsigned thread) {
                if (c.window != 0 && k >= c.window && taken.load() < k - c.window + 1) {
                    std::lock_guard lock(failures_mutex);
                    too_early.push_back(k);
                }
                if (thread == 0) caller_made = true;
                made[k].fetch_add(1);
            },
            [&](std::size_t k) {
                EXPECT_EQ(made[k].load(), 1);
                order.push_back(k);
                taken.store(k + 1);
                return TakeNext::Go;
            });
        ASSERT_TRUE(ran.has_value()) << ran.error();
        EXPECT_EQ(*ran, c.count);
        EXPECT_TRUE(too_early.empty());
        if (!c.caller_makes && c.helpers > 0 && c.count > 1) {
            EXPECT_FALSE(caller_made.load());
        }
        ASSERT_EQ(order.size(), c.count);
        for (std::size_t k = 0; k < c.count; ++k) {
            EXPECT_EQ(order[k], k);
            EXPECT_EQ(made[k].load(), 1);
        }
    }
}

TEST(OrderedTasks, AStopTakesNoLaterTask) {
    for (unsigned helpers : {0u, 3u}) {
        SCOPED_TRACE(helpers);
        std::vector<std::size_t> order;
        auto ran = scan::run_tasks_in_order(
            TaskPlan{.count = 1000, .helpers = helpers, .window = 8}, [](std::size_t, unsigned) {},
            [&](std::size_t k) {
                order.push_back(k);
                return k == 41 ? TakeNext::Stop : TakeNext::Go;
            });
        ASSERT_TRUE(ran.has_value());
        EXPECT_EQ(*ran, 42u);
        EXPECT_EQ(order.size(), 42u);
    }
}

// A throw on a helper, on the calling thread while it makes a task, or in the
// taker: the run ends with the exception's text, nothing after the failed task
// is taken, and the call returns (no hang, no terminate).
TEST(OrderedTasks, AThrowOnAnySideStopsTheRunWithItsText) {
    struct Case {
        const char* name;
        unsigned helpers;
        bool caller_makes;
        bool throw_in_take;
    };
    const Case cases[] = {{"a helper's task", 3, false, false},
                          {"the caller's task", 0, true, false},
                          {"a task, caller and helpers making", 3, true, false},
                          {"the taker, with helpers", 3, false, true},
                          {"the taker, alone", 0, true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        constexpr std::size_t kFailing = 57;
        std::atomic<std::size_t> last_taken{0};
        auto ran = scan::run_tasks_in_order(
            TaskPlan{.count = 2000, .helpers = c.helpers, .caller_makes = c.caller_makes, .window = 4},
            [&](std::size_t k, unsigned) {
                if (!c.throw_in_take && k == kFailing) throw std::runtime_error("task failed");
            },
            [&](std::size_t k) {
                if (c.throw_in_take && k == kFailing) throw std::runtime_error("take failed");
                last_taken = k;
                return TakeNext::Go;
            });
        ASSERT_FALSE(ran.has_value());
        EXPECT_EQ(ran.error(), c.throw_in_take ? "take failed" : "task failed");
        EXPECT_LT(last_taken.load(), kFailing);
    }
}

}  // namespace
}  // namespace kestrilo::testing

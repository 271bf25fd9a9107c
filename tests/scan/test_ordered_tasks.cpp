// Tasks on several threads: every task made once, taken in order,
// and never made before the task a window ahead of it was taken.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <mutex>
#include <vector>

#include "scan/ordered_tasks.h"

namespace kestrilo::testing {
namespace {

TEST(OrderedTasks, EachMadeOnceAndTakenInOrderWithinTheWindow) {
    struct Case {
        std::size_t count;
        unsigned threads;
        std::size_t window;
    };
    const Case cases[] = {{0, 4, 0}, {1, 4, 0}, {2, 8, 0}, {500, 8, 0}, {500, 8, 3},
                          {500, 2, 1}, {37, 1, 2}, {500, 16, 16}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.count << " tasks, " << c.threads
                                          << " threads, window " << c.window);
        std::vector<std::atomic<int>> made(c.count);
        std::atomic<std::size_t> taken{0};
        std::mutex failures_mutex;
        std::vector<std::size_t> too_early;
        std::vector<std::size_t> order;
        scan::run_tasks_in_order(
            c.count, c.threads,
            [&](std::size_t k) {
                if (c.window != 0 && k >= c.window && taken.load() < k - c.window + 1) {
                    std::lock_guard lock(failures_mutex);
                    too_early.push_back(k);
                }
                made[k].fetch_add(1);
            },
            [&](std::size_t k) {
                EXPECT_EQ(made[k].load(), 1);
                order.push_back(k);
                taken.store(k + 1);
            },
            c.window);
        EXPECT_TRUE(too_early.empty());
        ASSERT_EQ(order.size(), c.count);
        for (std::size_t k = 0; k < c.count; ++k) {
            EXPECT_EQ(order[k], k);
            EXPECT_EQ(made[k].load(), 1);
        }
    }
}

}  // namespace
}  // namespace kestrilo::testing

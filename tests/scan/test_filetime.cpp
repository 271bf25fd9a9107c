// NTFS time stamps as UTC text, and parent references as location text.
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "scan/internal/filetime.h"
#include "scan/scan.h"

namespace kestrilo::scan {
namespace {

constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t kTicksPerSecond = 10'000'000;
// The count of 100-nanosecond ticks from 1601-01-01 to 1970-01-01, which is the FILETIME of the
// Unix epoch.
constexpr std::uint64_t kUnixEpochTicks = 116'444'736'000'000'000;

// Only times from 1970 up to the start of 2100 are shown. Ticks below one millisecond are ignored:
// 9,999 ticks past 2100 still shows as 2100-01-01 00:00:00, but 10,000 ticks gives nothing, and so
// does one tick before 1970.
TEST(FileTime, FormatsTheShownRangeAndNothingElse) {
    struct Case {
        const char* label;
        std::uint64_t filetime;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"zero", 0, std::nullopt},
        {"one tick, 1601", 1, std::nullopt},
        {"last millisecond before 1970", 116'444'735'999'999'999, std::nullopt},
        {"1970 start", 116'444'736'000'000'000, "1970-01-01 00:00:00"},
        {"1970 start, sub-millisecond ticks", 116'444'736'000'009'999, "1970-01-01 00:00:00"},
        {"one second past 1970", 116'444'736'010'000'000, "1970-01-01 00:00:01"},
        {"milliseconds dropped, not rounded", 133'485'408'009'999'999, "2024-01-01 00:00:00"},
        {"leap day 2024", 133'536'836'960'000'000, "2024-02-29 12:34:56"},
        {"leap day 2000 (divisible by 400)", 125'963'423'990'000'000, "2000-02-29 23:59:59"},
        {"end of 1999", 125'911'583'990'000'000, "1999-12-31 23:59:59"},
        {"past the 32-bit unix limit", 137'919'572'480'000'000, "2038-01-19 03:14:08"},
        {"end of 2099", 157'469'183'990'000'000, "2099-12-31 23:59:59"},
        {"2100 start is shown", 157'469'184'000'000'000, "2100-01-01 00:00:00"},
        {"2100 start, sub-millisecond ticks", 157'469'184'000'009'999, "2100-01-01 00:00:00"},
        {"one millisecond past 2100", 157'469'184'000'010'000, std::nullopt},
        {"largest u64", kMaxU64, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_filetime(c.filetime), c.expected) << c.label;
    }
}

// Walks every day from 1970 to 2100 with a plain calendar counter and checks
// the date of its midnight and of its last second.
TEST(FileTime, EveryDayOfTheRangeHasItsCalendarDate) {
    // Gregorian leap rule: 2000 is a leap year, while 1900 and 2100 are not.
    auto days_in_month = [](int year, int month) {
        static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
        return month == 2 && leap ? 29 : kDays[month - 1];
    };
    int year = 1970;
    int month = 1;
    int day = 1;
    // The loop runs 47,482 days: 130 years of 365 days plus the 32 leap days from 1972 to 2096.
    for (std::uint64_t days = 0; year < 2100; ++days) {
        auto two = [](int n) { return std::string(n < 10 ? "0" : "") + std::to_string(n); };
        const std::string date = std::to_string(year) + "-" + two(month) + "-" + two(day);
        // The largest value, about 1.58e17 ticks, stays well inside 64 bits.
        const std::uint64_t midnight = kUnixEpochTicks + days * 86'400 * kTicksPerSecond;
        ASSERT_EQ(format_filetime(midnight), date + " 00:00:00") << days;
        // 86,399 seconds past midnight is 23:59:59 of the same day.
        ASSERT_EQ(format_filetime(midnight + 86'399 * kTicksPerSecond),
                  date + " 23:59:59")
            << days;
        // Advances the counter calendar by one day, rolling over month and year as needed.
        if (++day > days_in_month(year, month)) {
            day = 1;
            if (++month > 12) {
                month = 1;
                ++year;
            }
        }
    }
    // The loop stops at 2100-01-01 itself, whose exact bound the first test covers.
    EXPECT_EQ(year, 2100);
}

// Only the low 32 bits of a reference name the folder. 4,294,967,301 is 2^32 + 5 and is looked up
// as 5, and all 48 bits set gives 4294967295. No reference gives an empty name, and an unknown
// record gives MFT# followed by its number.
TEST(ParentName, UsesTheLow32BitsOfTheReference) {
    const FolderMap with_root_and_docs = {{5, "."}, {40, "Docs"}};
    const FolderMap with_docs_as_5 = {{5, "Docs"}};
    const FolderMap empty;
    struct Case {
        const char* label;
        const FolderMap& folders;
        std::optional<std::uint64_t> parent_ref;
        std::string expected;
    };
    const Case cases[] = {
        {"no reference", with_root_and_docs, std::nullopt, ""},
        {"root folder", with_root_and_docs, 5, "."},
        {"named folder", with_root_and_docs, 40, "Docs"},
        {"high bits dropped, found", with_docs_as_5, 4'294'967'301, "Docs"},
        {"high bits dropped, not found", empty, 4'294'967'301, "MFT#5"},
        {"not in the map", with_root_and_docs, 1'234, "MFT#1234"},
        {"all 48 bits set", empty, 0xFFFF'FFFF'FFFFu, "MFT#4294967295"},
        {"record zero", empty, 0, "MFT#0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parent_name(c.folders, c.parent_ref), c.expected) << c.label;
    }
}

}  // namespace
}  // namespace kestrilo::scan

// NTFS time stamps as the rows' UTC time text, and parent references as the
// rows' location text.
#include <cstdint>
#include <optional>
#include <string>

#include "scan/internal/filetime.h"

namespace kestrilo::scan {
namespace {

struct CivilDate {
    std::int64_t year = 0;
    unsigned month = 0;  // 1 to 12
    unsigned day = 0;    // 1 to 31
};

// The proleptic Gregorian date `days` days after 1970-01-01. The calendar is
// counted in 400-year eras that start on 1 March, so that the leap day is the
// last day of its year.
CivilDate civil_from_days(std::int64_t days) {
    const std::int64_t z = days + 719'468;  // days since 0000-03-01
    const std::int64_t era = (z >= 0 ? z : z - 146'096) / 146'097;
    const auto day_of_era = static_cast<std::uint64_t>(z - era * 146'097);  // [0, 146096]
    const std::uint64_t year_of_era =
        (day_of_era - day_of_era / 1'460 + day_of_era / 36'524 - day_of_era / 146'096) / 365;
    const std::uint64_t day_of_year =
        day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);  // from 1 March
    const std::uint64_t month_from_march = (5 * day_of_year + 2) / 153;          // 0 = March
    CivilDate date;
    date.day = static_cast<unsigned>(day_of_year - (153 * month_from_march + 2) / 5 + 1);
    date.month = static_cast<unsigned>(month_from_march < 10 ? month_from_march + 3
                                                             : month_from_march - 9);
    date.year = static_cast<std::int64_t>(year_of_era) + era * 400 + (date.month <= 2 ? 1 : 0);
    return date;
}

void append_padded(std::string& out, std::uint64_t value, int width) {
    char digits[20];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0 && count < 20);
    for (int pad = count; pad < width; ++pad) {
        out.push_back('0');
    }
    while (count > 0) {
        out.push_back(digits[--count]);
    }
}

}  // namespace

std::optional<std::string> format_filetime(std::uint64_t filetime) {
    if (filetime == 0) {
        return std::nullopt;
    }
    // Wraps for times before 1970, which then lie far above the latest time shown.
    const std::uint64_t ms = filetime / 10'000 - FILETIME_EPOCH_MS;
    if (ms > FILETIME_MAX_MS) {
        return std::nullopt;
    }
    const std::uint64_t seconds = ms / 1'000;  // milliseconds dropped, not rounded
    const std::uint64_t days = seconds / 86'400;
    const std::uint64_t second_of_day = seconds % 86'400;
    const CivilDate date = civil_from_days(static_cast<std::int64_t>(days));

    std::string text;
    text.reserve(19);
    append_padded(text, static_cast<std::uint64_t>(date.year), 4);
    text.push_back('-');
    append_padded(text, date.month, 2);
    text.push_back('-');
    append_padded(text, date.day, 2);
    text.push_back(' ');
    append_padded(text, second_of_day / 3'600, 2);
    text.push_back(':');
    append_padded(text, second_of_day / 60 % 60, 2);
    text.push_back(':');
    append_padded(text, second_of_day % 60, 2);
    return text;
}

std::string parent_name(const FolderMap& folders, std::optional<std::uint64_t> parent_ref) {
    if (!parent_ref) {
        return {};
    }
    // Only the low 32 bits name the folder; bits 32 to 47 are dropped.
    const std::uint64_t key = *parent_ref & 0xFFFF'FFFFu;
    if (const auto found = folders.find(key); found != folders.end()) {
        return found->second;
    }
    return "MFT#" + std::to_string(key);
}

}  // namespace kestrilo::scan

// libntfs-3g stamps every record it writes with the wall clock. To make the
// image byte-identical on every run, this program supplies the clock the
// library reads: the symbols below interpose on the C library's, so each call
// (from the library or from here) returns a fixed instant that moves on by one
// minute per call. The order of calls is fixed, so the times are too.
#include <ctime>

namespace {

constexpr time_t kClockStart = 1710495000;  // 2024-03-15 09:30:00 UTC
constexpr time_t kClockStep = 60;
time_t clock_calls = 0;

time_t next_instant() {
    return kClockStart + kClockStep * clock_calls++;
}

}  // namespace

extern "C" int clock_gettime(clockid_t, struct timespec* now) noexcept {
    now->tv_sec = next_instant();
    now->tv_nsec = 0;
    return 0;
}

extern "C" time_t time(time_t* out) noexcept {
    const time_t now = next_instant();
    if (out != nullptr) {
        *out = now;
    }
    return now;
}

// Natural order of names: "sda2" before "sda10".
#include "platform/system.h"

namespace kestrilo::platform {

// Compares runs of digits by their value and all other characters byte by byte. For example, with
// "sda2" and "sda10", "sda" matches, then the run "2" is shorter than "10", so the result is true.
bool natural_less(std::string_view a, std::string_view b) {
    std::size_t i = 0, j = 0;
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    while (i < a.size() && j < b.size()) {
        if (digit(a[i]) && digit(b[j])) {
            std::size_t ei = i, ej = j;
            while (ei < a.size() && digit(a[ei])) ++ei;
            while (ej < b.size() && digit(b[ej])) ++ej;
            std::string_view na = a.substr(i, ei - i), nb = b.substr(j, ej - j);
            while (na.size() > 1 && na.front() == '0') na.remove_prefix(1);
            while (nb.size() > 1 && nb.front() == '0') nb.remove_prefix(1);
            // With leading zeros stripped, a longer run is a larger number, so no integer
            // conversion can overflow. "007" equals "7", and the scan goes on.
            if (na.size() != nb.size()) return na.size() < nb.size();
            if (na != nb) return na < nb;
            i = ei;
            j = ej;
        } else {
            if (a[i] != b[j]) return a[i] < b[j];
            ++i;
            ++j;
        }
    }
    // One name is used up here, so the one with nothing left is less. Equal names give false.
    return a.size() - i < b.size() - j;
}

}  // namespace kestrilo::platform

// Rows as JSON text, the way the page sends them back, and mutations of them:
// for the tests that hold the reader of the rows' events against the tree
// reader. A row is written member by member, so that a case can hold what a
// tree cannot: a key twice, keys in any order, a number in any spelling.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace kestrilo::testing {

// One member of an object as JSON text: its key and its value's text.
struct MemberText {
    std::string key;
    std::string value;
};
using ObjectText = std::vector<MemberText>;

// "{...}" of the members in their order.
std::string object_text(const ObjectText& members);
// "[...]" of the elements in their order.
std::string array_text(const std::vector<std::string>& elements);

// Values of every JSON kind, the numbers at each edge the readers draw
// (negative, -0, fractions, whole floats below and past 2^53, integers past
// 2^64, one too large for a double), texts with escapes, nested values.
const std::vector<std::string>& odd_values();

// A stream of rows from one seed: the same seed gives the same rows.
class RowTexts {
public:
    explicit RowTexts(std::uint64_t seed) : random_(seed) {}

    // A row as the writer writes it, with the page's `_i` now and then.
    ObjectText sound_row();
    // A sound row with up to `faults` changes: a member dropped, given twice,
    // given an odd value, moved, or an unknown member added; the same inside
    // its runs and its resident bytes. About a third of the rows stay sound.
    ObjectText row(int faults = 3);
    // An array of up to `most` rows, now and then with an element that is no
    // row at all.
    std::string list(std::size_t most);

    std::uint64_t below(std::uint64_t n) { return random_() % n; }
    const std::string& any_odd_value() { return odd_values()[below(odd_values().size())]; }

private:
    std::string runs_text(int faults);
    std::string resident_text(int faults);
    void change(ObjectText& object, int faults, const std::vector<std::string>& known_keys);

    std::mt19937_64 random_;
    std::uint64_t next_i_ = 0;
};

}  // namespace kestrilo::testing

// UTF-16, the text of the Windows calls, and UTF-8, the text of the rest of
// the program. Portable, so that both builds test it.
//
// Windows names (paths, arguments, labels) are sequences of 16-bit units that
// need not be valid UTF-16: a lone surrogate is a legal part of a file name.
// To carry such a name through UTF-8 and back unchanged, a lone surrogate is
// written as the three bytes that UTF-8's pattern gives its code point
// (U+D800..U+DFFF as ED A0 80..ED BF BF), the generalized UTF-8 known as
// WTF-8. A valid pair is always one four-byte character, never two such
// sequences, so every unit sequence has exactly one form and turns back into
// itself; valid UTF-16 gives plain UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace kestrilo::platform {

enum class LoneSurrogates {
    Keep,     // as their generalized three-byte form, which round-trips
    Replace,  // as U+FFFD, for texts shown to users (labels)
};

std::string wide_to_utf8(std::u16string_view wide, LoneSurrogates lone = LoneSurrogates::Keep);

// The reverse: UTF-8 with generalized surrogates into 16-bit units. A byte
// that starts no well-formed sequence becomes U+FFFD (the program's texts are
// valid UTF-8; only a corrupt one meets this).
std::u16string utf8_to_wide(std::string_view text);

}  // namespace kestrilo::platform

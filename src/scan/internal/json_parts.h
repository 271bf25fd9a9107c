// Inside the JSON forms: a row's method as its word, written and read, and
// the `diag` member alone, which the result's writers share.
#pragma once

#include <string>
#include <string_view>

#include "scan/scan.h"
#include "text/json_writer.h"

namespace kestrilo::scan {

// "mft", "mft-empty", "carve"; Other, a row read back with a word of none of
// them, writes the empty text.
std::string_view method_word(RowMethod method);
// The method a row's word names; any word but the three is Other.
RowMethod row_method(std::string_view word);

// The `diag` member: key, the style's separator and the object. `indent` is the
// indentation of the line that holds the key (indented style only).
std::string serialize_scan_diag(const ScanDiag& diag, text::JsonStyle style, int indent = 0);

}  // namespace kestrilo::scan

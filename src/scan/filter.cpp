// The scan's filter, sort orders and row cap.
//
// The MFT walk tests every deleted record, millions on a large volume, with
// one CompiledFilter made per scan, so the tests avoid allocating in the
// common case: the filter's texts are trimmed and lower-cased once, ASCII names are matched
// case-insensitively byte by byte, and the extension list is split without
// building a list. Non-ASCII texts take the full Unicode lower-case mapping.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <numeric>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "scan/internal/row_filter.h"
#include "text/text.h"

namespace kestrilo::scan {
namespace {

constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();

bool has_ascii_upper(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

// A lower-cased text that borrows its input when lower-casing would not change it.
class Lowered {
public:
    explicit Lowered(std::string_view text) {
        if (text::is_ascii(text) && !has_ascii_upper(text)) {
            borrowed_ = text;
        } else {
            owned_ = text::to_lower(text);
            owns_ = true;
        }
    }
    Lowered(const Lowered&) = delete;
    Lowered& operator=(const Lowered&) = delete;

    std::string_view view() const { return owns_ ? std::string_view(owned_) : borrowed_; }

private:
    std::string owned_;
    std::string_view borrowed_;
    bool owns_ = false;
};

// Whether the lower-cased `text` contains `needle`, which is already lower-cased.
bool lower_contains(std::string_view text, std::string_view needle) {
    if (text::is_ascii(text)) {
        const auto found = std::search(text.begin(), text.end(), needle.begin(), needle.end(),
                                       [](char t, char n) { return text::ascii_lower(t) == n; });
        return found != text.end() || needle.empty();
    }
    return text::to_lower(text).find(needle) != std::string::npos;
}

// Calls `piece` for each piece of an extension list, in order; stops early when
// it returns true, and returns whether it did.
template <class Piece>
bool any_ext_piece(std::string_view text, Piece piece) {
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find_first_of(" ,.;", start), text.size());
        const std::string_view part = text.substr(start, end - start);
        if (!part.empty() && part != "*" && piece(part)) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

// Whether a row of `method` passes the filter's method.
bool passes_method(MethodFilter filter, RowMethod method) {
    switch (filter) {
        case MethodFilter::Any: return true;
        case MethodFilter::Mft: return method == RowMethod::Mft;
        case MethodFilter::MftEmpty: return method == RowMethod::MftEmpty;
        case MethodFilter::Carve: return method == RowMethod::Carve;
        case MethodFilter::NoRow: break;
    }
    return false;
}

}  // namespace

CompiledFilter::CompiledFilter(const ScanFilter& filter)
    : filter_(filter),
      name_(Lowered(text::trim(filter.name)).view()),
      ext_(Lowered(filter.ext).view()),
      parent_(Lowered(text::trim(filter.parent)).view()) {}

bool CompiledFilter::matches(std::string_view name, std::uint64_t size, RowMethod method) const {
    if (!name_.empty() && !lower_contains(name, name_)) {
        return false;
    }
    if (!matches_extension(name)) {
        return false;
    }
    if (size < filter_.min_size) {
        return false;
    }
    if (filter_.max_size != 0 && size > filter_.max_size) {
        return false;
    }
    if (filter_.recoverable_only && method == RowMethod::MftEmpty) {
        return false;
    }
    return passes_method(filter_.method, method);
}

bool CompiledFilter::keeps_parent(std::string_view parent) const {
    return parent_.empty() || lower_contains(parent, parent_);
}

bool CompiledFilter::keeps(const FoundFile& file) const {
    return matches(file.name, file.size, file.method) && keeps_parent(file.parent);
}

bool CompiledFilter::matches_extension(std::string_view name) const {
    bool has_piece = false;
    std::optional<Lowered> extension;  // lower-cased only once a piece needs it
    const bool found = any_ext_piece(ext_, [&](std::string_view piece) {
        has_piece = true;
        if (!extension) {
            extension.emplace(text::extension_of(name));
        }
        return extension->view() == piece;
    });
    return found || !has_piece;
}

std::uint64_t row_cap(std::uint64_t limit, std::uint64_t row_limit) {
    return limit >= 1 && limit < row_limit ? limit : row_limit;
}

bool matches_filter(const ScanFilter& filter, std::string_view name, std::uint64_t size,
                    RowMethod method) {
    return CompiledFilter(filter).matches(name, size, method);
}

std::vector<std::string> split_ext_list(std::string_view text) {
    std::vector<std::string> pieces;
    any_ext_piece(text, [&pieces](std::string_view piece) {
        pieces.emplace_back(piece);
        return false;
    });
    return pieces;
}

bool keep_found_file(const ScanFilter& filter, const FoundFile& file) {
    return CompiledFilter(filter).keeps(file);
}

bool filter_is_active(const ScanFilter& filter) {
    return !text::trim(filter.name).empty() || !text::trim(filter.ext).empty() || filter.min_size != 0 ||
           filter.max_size != 0 || !text::trim(filter.parent).empty() || filter.recoverable_only ||
           filter.method != MethodFilter::Any;
}

void filter_sort_limit(std::vector<FoundFile>& rows, const ScanFilter& filter, ScanDiag& diag,
                       std::uint64_t row_limit) {
    if (filter_is_active(filter)) {
        const CompiledFilter matcher(filter);
        std::erase_if(rows, [&matcher](const FoundFile& row) { return !matcher.keeps(row); });
    }
    diag.matched = rows.size();
    if (rows.size() >= 2) {
        // Each row's key is made once; ties keep the list order.
        const RowOrder order = filter.sort;
        std::vector<RowSortKey> keys;
        keys.reserve(rows.size());
        for (const FoundFile& row : rows) keys.push_back(row_sort_key(order, row));
        std::vector<std::size_t> positions(rows.size());
        std::iota(positions.begin(), positions.end(), std::size_t{0});
        std::stable_sort(positions.begin(), positions.end(), [&](std::size_t a, std::size_t b) {
            return sorts_before(order, keys[a], keys[b]);
        });
        std::vector<FoundFile> sorted;
        sorted.reserve(rows.size());
        for (std::size_t position : positions) sorted.push_back(std::move(rows[position]));
        rows = std::move(sorted);
    }
    const std::uint64_t cap = row_cap(filter.limit, row_limit);
    if (rows.size() > cap) {
        const std::uint64_t dropped = rows.size() - cap;
        rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(cap), rows.end());
        diag.truncated = ntfs::saturating_add(diag.truncated, dropped);
    }
    diag.listed = rows.size();
}

MethodFilter method_filter(std::string_view word) {
    if (word.empty() || word == "all") return MethodFilter::Any;
    if (word == "mft") return MethodFilter::Mft;
    if (word == "mft-empty") return MethodFilter::MftEmpty;
    if (word == "carve") return MethodFilter::Carve;
    return MethodFilter::NoRow;  // a word no row's method is, in any case or spelling
}

RowOrder row_order(std::string_view word) {
    if (word == "name") return RowOrder::Name;
    if (word == "record") return RowOrder::Record;
    if (word == "size_asc") return RowOrder::SizeAsc;
    if (word == "time_desc") return RowOrder::TimeDesc;
    return RowOrder::SizeDesc;  // the default, for any other text too
}

RowSortKey row_sort_key(RowOrder order, const FoundFile& row) {
    switch (order) {
        case RowOrder::Name: return {.text = text::to_lower(row.name)};
        case RowOrder::Record: return {.number = record_sort_key(row.id)};
        case RowOrder::TimeDesc: return {.text = row.modified};
        case RowOrder::SizeAsc:
        case RowOrder::SizeDesc: break;
    }
    return {.number = row.size};
}

bool sorts_before(RowOrder order, const RowSortKey& a, const RowSortKey& b) {
    switch (order) {
        // std::string compares its bytes as unsigned char: the bytewise UTF-8 order.
        case RowOrder::Name: return *a.text < *b.text;
        case RowOrder::Record:
        case RowOrder::SizeAsc: return a.number < b.number;
        case RowOrder::SizeDesc: return a.number > b.number;
        // Newest first: the time texts sort bytewise in time order. Rows
        // without a time go last.
        case RowOrder::TimeDesc: return a.text && (!b.text || *a.text > *b.text);
    }
    return false;
}

std::uint64_t record_sort_key(std::string_view id) {
    const std::size_t dash = id.rfind('-');
    const std::string_view digits = dash == std::string_view::npos ? id : id.substr(dash + 1);
    return text::read_decimal_u64(digits).value_or(kMaxU64);
}

bool name_less(std::string_view a, std::string_view b) {
    const Lowered lower_a(a);
    const Lowered lower_b(b);
    return lower_a.view() < lower_b.view();
}

}  // namespace kestrilo::scan

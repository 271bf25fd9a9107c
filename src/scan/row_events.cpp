// The rows a command receives, read from a JSON parser's events instead of a
// tree of values: the page sends every row it recovers back in one argument
// (tens of MB for tens of thousands of rows), and a tree of that text holds
// about ten times its size before a single record is made. Here each event
// goes straight into the record it belongs to, so the reading holds the
// records and one row's bookkeeping, nothing more.
//
// The rules are those of the tree reader (json_read.cpp), which tests and the
// fuzzing harness hold this one against, and the value rules and texts are
// shared with it (json_values.h). What a tree gives for free is kept by hand:
//   - a key may come in any order and more than once: each member has a slot
//     that its last occurrence fills (a tree keeps the last value of a key),
//     and a row's fault is chosen when the row ends, by member order;
//   - a value of an unknown key, or an array or object where a member wants a
//     scalar, is passed over by counting the containers it opens;
//   - after a fault the rest of the value is still read through (the parser
//     must see all of it), but nothing more is kept.
#include <cstdint>
#include <utility>

#include <nlohmann/json.hpp>

#include "scan/internal/json_parts.h"
#include "scan/internal/json_values.h"
#include "platform/platform.h"
#include "scan/json.h"

namespace kestrilo::scan {
namespace {

using json_values::Found;

template <class T>
using Read = std::expected<T, std::string>;

// A member's JSON form, and so the word its type error expects.
enum class Form : std::uint8_t { Text, OptionalText, U64, OptionalU64, Bool, Runs, OptionalBytes };

struct Member {
    std::string_view name;
    Form form;
    bool required;  // absent is an error; otherwise it keeps its default
};

// FoundFile's members in the record's order, which decides between faults.
enum RowMember : std::size_t {
    kId, kVolume, kName, kParent, kSize, kModified, kDeleted, kMethod, kSignature, kRuns,
    kResident, kHeadOffset, kSelected
};
constexpr std::array<Member, FoundFileEvents::kRowMembers> kRowTable{{
    {"id", Form::Text, true},
    {"volume", Form::Text, true},
    {"name", Form::Text, true},
    {"parent", Form::Text, true},
    {"size", Form::U64, true},
    {"modified", Form::OptionalText, false},
    {"deleted", Form::Bool, true},
    {"method", Form::Text, true},
    {"signature", Form::OptionalText, false},
    {"runs", Form::Runs, true},
    {"resident", Form::OptionalBytes, false},
    {"head_offset", Form::U64, false},
    {"selected", Form::Bool, true},
}};

enum RunMember : std::size_t { kLcn, kClusters };
constexpr std::array<Member, FoundFileEvents::kRunMembers> kRunTable{{
    {"lcn", Form::OptionalU64, false},
    {"clusters", Form::U64, true},
}};

std::string_view expected_word(Form form) {
    switch (form) {
        case Form::Text:
        case Form::OptionalText: return json_values::kString;
        case Form::U64:
        case Form::OptionalU64: return json_values::kU64;
        case Form::Bool: return json_values::kBoolean;
        case Form::Runs:
        case Form::OptionalBytes: break;
    }
    return json_values::kSequence;
}

// The member a key names, or `N` for none. Keys mostly come in member order,
// so the search starts after the member of the key before (`N`: none).
template <std::size_t N>
std::size_t member_of(const std::array<Member, N>& table, std::string_view name, std::size_t previous) {
    const std::size_t from = previous < N ? previous + 1 : 0;
    for (std::size_t step = 0; step < N; ++step) {
        const std::size_t index = (from + step) % N;
        if (table[index].name == name) return index;
    }
    return N;
}

// A scalar in a member's form; a fault is the member's text.
template <class T>
std::optional<std::string> assign(T& out, Read<T> read) {
    if (!read) return std::move(read.error());
    out = std::move(*read);
    return std::nullopt;
}

Read<std::string> text_of(const Found& found) {
    if (found.kind != Found::Kind::String) {
        return std::unexpected(json_values::invalid_type(found, json_values::kString));
    }
    return std::string(found.string);
}

Read<RowMethod> method_of(const Found& found) {
    if (found.kind != Found::Kind::String) {
        return std::unexpected(json_values::invalid_type(found, json_values::kString));
    }
    return row_method(found.string);
}

Read<std::optional<std::string>> optional_text_of(const Found& found) {
    if (found.kind == Found::Kind::Null) return std::nullopt;
    return text_of(found);
}

Read<std::uint64_t> u64_of(const Found& found) {
    return json_values::read_unsigned(found, UINT64_MAX, json_values::kU64);
}

Read<std::optional<std::uint64_t>> optional_u64_of(const Found& found) {
    if (found.kind == Found::Kind::Null) return std::nullopt;
    return u64_of(found);
}

Read<bool> bool_of(const Found& found) {
    if (found.kind != Found::Kind::Boolean) {
        return std::unexpected(json_values::invalid_type(found, json_values::kBoolean));
    }
    return found.boolean;
}

// A scalar as the value of a row's member; `runs` and `resident` take an
// array (read element by element elsewhere), `resident` null too.
std::optional<std::string> store(FoundFile& row, std::size_t member, const Found& found) {
    switch (member) {
        case kId: return assign(row.id, text_of(found));
        case kVolume: return assign(row.volume, text_of(found));
        case kName: return assign(row.name, text_of(found));
        case kParent: return assign(row.parent, text_of(found));
        case kSize: return assign(row.size, u64_of(found));
        case kModified: return assign(row.modified, optional_text_of(found));
        case kDeleted: return assign(row.deleted, bool_of(found));
        case kMethod: return assign(row.method, method_of(found));
        case kSignature: return assign(row.signature, optional_text_of(found));
        case kRuns: return json_values::invalid_type(found, json_values::kSequence);
        case kResident:
            if (found.kind == Found::Kind::Null) {
                row.resident.reset();
                return std::nullopt;
            }
            return json_values::invalid_type(found, json_values::kSequence);
        case kHeadOffset: return assign(row.head_offset, u64_of(found));
        case kSelected: return assign(row.selected, bool_of(found));
        default: return std::nullopt;  // a key of no member
    }
}

std::optional<std::string> store(DataRun& run, std::size_t member, const Found& found) {
    switch (member) {
        case kLcn: return assign(run.lcn, optional_u64_of(found));
        case kClusters: return assign(run.clusters, u64_of(found));
        default: return std::nullopt;
    }
}

// The fault of an object whose members are read: the first wrong-typed
// member in member order, else the first missing one.
template <std::size_t N, class Slots>
std::optional<std::string> object_fault(const std::array<Member, N>& table, Slots& slots) {
    for (auto& slot : slots) {
        if (slot.fault) return std::move(*slot.fault);
    }
    for (std::size_t i = 0; i < N; ++i) {
        if (table[i].required && !slots[i].present) return json_values::missing_field(table[i].name);
    }
    return std::nullopt;
}

}  // namespace

// The shortest text of a row that reads: every member without a default,
// each with its shortest value, and the comma before the next row.
constexpr std::size_t kShortestRow =
    std::string_view(R"({"id":"","volume":"","name":"","parent":"","size":0,"deleted":true,)"
                     R"("method":"","runs":[],"selected":true},)").size();

FoundFileEvents::FoundFileEvents(Shape shape, std::size_t text_size) : shape_(shape) {
    if (shape == Shape::List && text_size > 0) {
        rows_.reserve(text_size / kShortestRow + 1);
        // Most of the memory the rows take is this list, touched page by
        // page as it fills; a first touch of a huge page costs a fraction of
        // the ordinary pages it replaces.
        platform::advise_huge_pages(rows_.data(), rows_.capacity() * sizeof(FoundFile));
    }
}

void FoundFileEvents::skip_from(Where back) {
    where_ = back;
    skip_depth_ = 1;
}

void FoundFileEvents::row_fault(std::string text) {
    Slot& slot = row_slots_[row_member_];
    if (!slot.fault) slot.fault = std::move(text);
}

// A fault of one run is the fault of the row's `runs`: the first one counts.
void FoundFileEvents::runs_fault(std::string text) {
    Slot& slot = row_slots_[kRuns];
    if (!slot.fault) slot.fault = std::move(text);
}

// The row is made where it stays, at the end of the list: a row that reads
// is never moved, and the list's memory is touched once.
void FoundFileEvents::begin_row() {
    rows_.emplace_back();
    row_slots_ = {};
    row_member_ = kRowMembers;
    where_ = Where::Row;
}

void FoundFileEvents::end_row() {
    auto fault = object_fault(kRowTable, row_slots_);
    if (shape_ == Shape::One) {
        where_ = Where::Done;
    } else {
        where_ = Where::List;
        if (fault_) return;  // an earlier row has failed the list (and none is begun after it)
    }
    if (fault) {
        fault_ = std::move(*fault);
        rows_ = {};
    }
}

void FoundFileEvents::end_run() {
    where_ = Where::Runs;
    if (auto fault = object_fault(kRunTable, run_slots_)) return runs_fault(std::move(*fault));
    if (!row_slots_[kRuns].fault) runs_read_.push_back(run_);
}

void FoundFileEvents::scalar(const Found& found) {
    if (skip_depth_ > 0) return;
    switch (where_) {
        case Where::Start:
            fault_ = json_values::invalid_type(
                found, shape_ == Shape::List ? json_values::kSequence : json_values::kFoundFile);
            where_ = Where::Done;
            break;
        case Where::List:
            if (!fault_) {
                fault_ = json_values::invalid_type(found, json_values::kFoundFile);
                rows_ = {};
            }
            break;
        case Where::RowValue:
            where_ = Where::Row;
            if (auto fault = store(rows_.back(), row_member_, found)) row_fault(std::move(*fault));
            break;
        case Where::Runs:
            runs_fault(json_values::invalid_type(found, json_values::kDataRun));
            break;
        case Where::RunValue:
            where_ = Where::Run;
            if (auto fault = store(run_, run_member_, found)) {
                Slot& slot = run_slots_[run_member_];
                if (!slot.fault) slot.fault = std::move(*fault);
            }
            break;
        case Where::Bytes: {
            Slot& slot = row_slots_[kResident];
            if (slot.fault) break;
            auto byte = json_values::read_unsigned(found, 255, json_values::kU8);
            if (!byte) {
                slot.fault = std::move(byte.error());
                break;
            }
            bytes_read_.push_back(static_cast<std::byte>(*byte));
            break;
        }
        case Where::Row:
        case Where::Run:
        case Where::Done:
            break;  // no value stands there in text that parses
    }
}

void FoundFileEvents::null() { scalar(json_values::null_found()); }
void FoundFileEvents::boolean(bool value) { scalar(json_values::boolean_found(value)); }
void FoundFileEvents::number_unsigned(std::uint64_t value) {
    // The resident bytes are most of a list's values: a byte that reads is
    // kept at once, anything else goes the common way for its fault.
    if (where_ == Where::Bytes && skip_depth_ == 0 && value <= 255 && !row_slots_[kResident].fault) {
        bytes_read_.push_back(static_cast<std::byte>(value));
        return;
    }
    scalar(json_values::unsigned_found(value));
}
void FoundFileEvents::number_integer(std::int64_t value) { scalar(json_values::signed_found(value)); }
void FoundFileEvents::number_float(double value) { scalar(json_values::float_found(value)); }
void FoundFileEvents::string(std::string_view value) {
    // A row's texts are most of a list's strings: one that a text member
    // takes goes into its place at once, as the common path would put it.
    if (where_ == Where::RowValue && skip_depth_ == 0) {
        FoundFile& row = rows_.back();
        switch (row_member_) {
            case kId: row.id.assign(value); break;
            case kVolume: row.volume.assign(value); break;
            case kName: row.name.assign(value); break;
            case kParent: row.parent.assign(value); break;
            case kModified: row.modified.emplace(value); break;
            case kSignature: row.signature.emplace(value); break;
            default: return scalar(json_values::string_found(value));
        }
        where_ = Where::Row;
        return;
    }
    scalar(json_values::string_found(value));
}

// An array or object where a run's number, a resident byte or nothing at all
// was expected: the fault is noted where a value was expected, and the
// container is passed over.
void FoundFileEvents::skip_container(const Found& found) {
    switch (where_) {
        case Where::RunValue:
            if (run_member_ < kRunMembers) {
                Slot& slot = run_slots_[run_member_];
                if (!slot.fault) slot.fault = json_values::invalid_type(found, json_values::kU64);
            }
            skip_from(Where::Run);
            break;
        case Where::Bytes: {
            Slot& slot = row_slots_[kResident];
            if (!slot.fault) slot.fault = json_values::invalid_type(found, json_values::kU8);
            skip_from(Where::Bytes);
            break;
        }
        default:
            skip_from(where_);
            break;
    }
}

void FoundFileEvents::start_array() {
    if (skip_depth_ > 0) {
        ++skip_depth_;
        return;
    }
    const Found found = json_values::sequence_found();
    switch (where_) {
        case Where::Start:
            if (shape_ == Shape::List) {
                where_ = Where::List;
            } else {
                fault_ = json_values::invalid_type(found, json_values::kFoundFile);
                skip_from(Where::Done);
            }
            break;
        case Where::List:
            if (!fault_) {
                fault_ = json_values::invalid_type(found, json_values::kFoundFile);
                rows_ = {};
            }
            skip_from(Where::List);
            break;
        case Where::RowValue:
            if (row_member_ == kRuns) {
                runs_read_.clear();
                where_ = Where::Runs;
            } else if (row_member_ == kResident) {
                bytes_read_.clear();
                where_ = Where::Bytes;
            } else {
                if (row_member_ < kRowMembers)
                    row_fault(json_values::invalid_type(found, expected_word(kRowTable[row_member_].form)));
                skip_from(Where::Row);
            }
            break;
        case Where::Runs:
            runs_fault(json_values::invalid_type(found, json_values::kDataRun));
            skip_from(Where::Runs);
            break;
        case Where::RunValue:
        case Where::Bytes:
        case Where::Row:
        case Where::Run:
        case Where::Done:
            skip_container(found);
            break;
    }
}

void FoundFileEvents::end_array() {
    if (skip_depth_ > 0) {
        --skip_depth_;
        return;
    }
    switch (where_) {
        case Where::List: where_ = Where::Done; break;
        // Copied out of the buffers they were gathered in, each list takes
        // exactly its own size: grown in place it would hold up to twice that.
        case Where::Runs:
            rows_.back().runs = std::vector<DataRun>(runs_read_.begin(), runs_read_.end());
            where_ = Where::Row;
            break;
        case Where::Bytes:
            rows_.back().resident.emplace(bytes_read_.begin(), bytes_read_.end());
            where_ = Where::Row;
            break;
        default: break;
    }
}

void FoundFileEvents::start_object() {
    if (skip_depth_ > 0) {
        ++skip_depth_;
        return;
    }
    const Found found = json_values::map_found();
    switch (where_) {
        case Where::Start:
            if (shape_ == Shape::One) {
                begin_row();
            } else {
                fault_ = json_values::invalid_type(found, json_values::kSequence);
                skip_from(Where::Done);
            }
            break;
        case Where::List:
            if (fault_) {
                skip_from(Where::List);  // the list has failed: the rest is not read
            } else {
                begin_row();
            }
            break;
        case Where::RowValue:
            if (row_member_ < kRowMembers)
                row_fault(json_values::invalid_type(found, expected_word(kRowTable[row_member_].form)));
            skip_from(Where::Row);
            break;
        case Where::Runs:
            if (row_slots_[kRuns].fault) {
                skip_from(Where::Runs);
            } else {
                run_ = DataRun{};
                run_slots_ = {};
                run_member_ = kRunMembers;
                where_ = Where::Run;
            }
            break;
        case Where::RunValue:
        case Where::Bytes:
        case Where::Row:
        case Where::Run:
        case Where::Done:
            skip_container(found);
            break;
    }
}

void FoundFileEvents::key(std::string_view name) {
    if (skip_depth_ > 0) return;
    if (where_ == Where::Row) {
        row_member_ = member_of(kRowTable, name, row_member_);
        if (row_member_ < kRowMembers) row_slots_[row_member_] = Slot{.present = true};
        where_ = Where::RowValue;
    } else if (where_ == Where::Run) {
        run_member_ = member_of(kRunTable, name, run_member_);
        if (run_member_ < kRunMembers) run_slots_[run_member_] = Slot{.present = true};
        where_ = Where::RunValue;
    }
}

void FoundFileEvents::end_object() {
    if (skip_depth_ > 0) {
        --skip_depth_;
        return;
    }
    if (where_ == Where::Row) {
        end_row();
    } else if (where_ == Where::Run) {
        end_run();
    }
}

std::expected<std::vector<FoundFile>, std::string> FoundFileEvents::take() && {
    if (fault_) return std::unexpected(std::move(*fault_));
    return std::move(rows_);
}

namespace {

// nlohmann's event parser handing its events to the reader.
struct RowsParse {
    FoundFileEvents& rows;
    std::optional<std::string> error{};

    bool null() {
        rows.null();
        return true;
    }
    bool boolean(bool value) {
        rows.boolean(value);
        return true;
    }
    bool number_integer(std::int64_t value) {
        rows.number_integer(value);
        return true;
    }
    bool number_unsigned(std::uint64_t value) {
        rows.number_unsigned(value);
        return true;
    }
    bool number_float(double value, const std::string&) {
        rows.number_float(value);
        return true;
    }
    bool string(std::string& value) {
        rows.string(value);
        return true;
    }
    bool binary(nlohmann::json::binary_t&) { return true; }  // only binary formats have it
    bool start_object(std::size_t) {
        rows.start_object();
        return true;
    }
    bool key(std::string& name) {
        rows.key(name);
        return true;
    }
    bool end_object() {
        rows.end_object();
        return true;
    }
    bool start_array(std::size_t) {
        rows.start_array();
        return true;
    }
    bool end_array() {
        rows.end_array();
        return true;
    }
    template <class Exception>
    bool parse_error(std::size_t, const std::string&, const Exception& failure) {
        error = failure.what();
        return false;
    }
};

}  // namespace

std::expected<std::vector<FoundFile>, std::string> read_found_files(std::string_view json_text,
                                                                    FoundFileEvents::Shape shape) {
    FoundFileEvents rows(shape, json_text.size());
    RowsParse parse{rows};
    nlohmann::json::sax_parse(json_text, &parse);
    if (parse.error) return std::unexpected(std::move(*parse.error));
    return std::move(rows).take();
}

}  // namespace kestrilo::scan

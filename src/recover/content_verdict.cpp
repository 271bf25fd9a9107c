// The content verdict: a look at the first 512 bytes of a recovered file and at
// how its runs were read, so the user can tell a good copy from clusters that
// have been zeroed (TRIM) or reused by other data since the file was deleted.
#include <algorithm>
#include <array>

#include "ntfs/ntfs.h"
#include "recover/messages.h"
#include "recover/recover.h"
#include "scan/file_magics.h"
#include "text/json_writer.h"
#include "text/text.h"

namespace kestrilo::recover {
namespace {

// Extensions whose content must read as text, matched exactly against the lower-cased extension.
// They are looked up only when no entry of scan::FILE_MAGICS has that extension.
constexpr std::array<std::string_view, 28> kTextExtensions{
    "c",   "h",   "md",  "js",  "ts",  "py",  "rs",  "sh",   "txt",  "xml",
    "csv", "log", "sql", "ini", "cfg", "yml", "htm", "css",  "cpp",  "bat",
    "ps1", "tmp", "srt", "vtt", "json", "yaml", "html", "java",
};

// Bytes below 0x20 other than tab, line feed and carriage return.
double control_share(std::span<const std::byte> head) {
    // Counts the control bytes and divides by the head's size, so the head must not be empty;
    // content_verdict_from_head returns before calling this on an empty head. With 512 bytes, 25
    // control bytes give about 0.0488, below CONTROL_CHAR_RATIO, while 26 give about 0.0508, which
    // is not.
    const auto controls = std::count_if(head.begin(), head.end(), [](std::byte b) {
        const auto c = std::to_integer<unsigned char>(b);
        return c < 0x20 && c != 0x09 && c != 0x0A && c != 0x0D;
    });
    return static_cast<double>(controls) / static_cast<double>(head.size());
}

// After the last '.', lower-cased; a name without one is its own extension.
std::string lower_extension(std::string_view name) { return text::to_lower(text::extension_of(name)); }

bool holds_magic(std::span<const std::byte> head, const scan::FileMagic& type) {
    // A head too short to hold the magic at its offset fails instead of reading past its end: a
    // 4-byte magic at offset 4 needs at least 8 bytes.
    if (head.size() < type.head_offset + type.head.size()) return false;
    for (std::size_t i = 0; i < type.head.size(); ++i) {
        if (head[type.head_offset + i] != static_cast<std::byte>(type.head[i])) return false;
    }
    return true;
}

}  // namespace

const std::span<const std::string_view> TEXT_EXTENSIONS = kTextExtensions;

std::string_view status_word(CheckStatus status) {
    switch (status) {
        case CheckStatus::Ok: return "ok";
        case CheckStatus::Suspect: return "suspect";
        case CheckStatus::Cleared: return "cleared";
        case CheckStatus::Unknown: return "unknown";
    }
    // Reached only for a value outside the four enumerators.
    return "unknown";
}

bool head_is_cleared(std::span<const std::byte> head) {
    const auto all_are = [head](std::byte value) {
        return std::all_of(head.begin(), head.end(), [value](std::byte b) { return b == value; });
    };
    // Only a head made all of 0x00 or all of 0xFF counts as cleared; a head mixing the two does
    // not.
    return head.empty() || all_are(std::byte{0x00}) || all_are(std::byte{0xFF});
}

ContentCheck new_content_check(std::string_view name, CheckStatus status, std::string detail) {
    return ContentCheck{std::string(name), status, std::move(detail)};
}

ContentCheck content_verdict_from_head(std::string_view name, std::span<const std::byte> head,
                                       std::uint64_t content_length,
                                       const std::optional<ReadOutcome>& outcome) {
    // The cut lets a caller pass more than 512 bytes and still be judged on the same bytes as the
    // streaming path.
    head = head.first(std::min(head.size(), HEAD_CHECK_BYTES));
    // Zero length is checked before control_share, which divides by the head's size.
    if (content_length == 0 || head.empty())
        return new_content_check(name, CheckStatus::Cleared, messages::kNoData);
    if (head_is_cleared(head))
        return new_content_check(name, CheckStatus::Cleared, messages::kHeadCleared);

    const std::string extension = lower_extension(name);
    const bool reads_as_text = control_share(head) < CONTROL_CHAR_RATIO;
    ContentCheck check;
    // An extension in the magic table is judged by its magic alone, whatever its share of control
    // bytes; the first entry with that extension is used.
    const auto magic =
        std::find_if(scan::FILE_MAGICS.begin(), scan::FILE_MAGICS.end(),
                     [&](const scan::FileMagic& type) { return type.extension == extension; });
    if (magic != scan::FILE_MAGICS.end()) {
        check = holds_magic(head, *magic)
                    ? new_content_check(name, CheckStatus::Ok, messages::kHeaderOk)
                    : new_content_check(name, CheckStatus::Suspect,
                                        text::fill_slots(messages::kHeaderBad, {extension}));
    } else if (std::find(TEXT_EXTENSIONS.begin(), TEXT_EXTENSIONS.end(), extension) !=
               TEXT_EXTENSIONS.end()) {
        check = reads_as_text ? new_content_check(name, CheckStatus::Ok, messages::kTextOk)
                              : new_content_check(name, CheckStatus::Suspect, messages::kTextBinary);
    } else {
        check = reads_as_text
                    ? new_content_check(name, CheckStatus::Ok, messages::kPlainText)
                    : new_content_check(name, CheckStatus::Unknown, messages::kNoSignature);
    }

    // The read outcome overrides the head's verdict, Ok included, and a read error takes
    // precedence over incompleteness. A cleared head has already returned, so it stays Cleared
    // whatever the read did.
    if (outcome) {
        if (outcome->error) {
            check = new_content_check(name, CheckStatus::Suspect, *outcome->error);
        } else if (!outcome->complete && content_length < outcome->size) {
            check = new_content_check(
                name, CheckStatus::Suspect,
                text::fill_slots(messages::kIncomplete, {std::to_string(content_length),
                                                         std::to_string(outcome->size)}));
        }
    }
    return check;
}

ContentCheck content_verdict(std::string_view name, std::span<const std::byte> content,
                             const std::optional<ReadOutcome>& outcome) {
    // The whole content's size goes in as the length, so this verdict matches what a streaming
    // reader derives from the same bytes.
    return content_verdict_from_head(name, content.first(std::min(content.size(), HEAD_CHECK_BYTES)),
                                     content.size(), outcome);
}

void write_check(text::JsonWriter& w, const ContentCheck& check) {
    w.open('{');
    w.member("name", check.name);
    w.member("status", status_word(check.status));
    w.member("detail", check.detail);
    w.close('}');
}

void write_checks(text::JsonWriter& w, std::span<const ContentCheck> checks) {
    // Each check becomes one object through write_check, in the order of the span.
    w.array(checks, [&w](const ContentCheck& check) { write_check(w, check); });
}

}  // namespace kestrilo::recover

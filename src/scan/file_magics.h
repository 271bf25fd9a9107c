// The file magics: what the first bytes of a file of each type hold. One
// table serves two users. The content check of a recovered file tests the
// `head` of its extension's row; carving searches the volume for the
// `carve.magic` of the rows it carves (a stricter form, from the file's first
// byte, that holds `head`) and takes a hit's size by the row's carve rule.
// The rows that carving does not search say so by their rule, NotCarved.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kestrilo::scan {

// How carving treats a type: not searched at all, or searched with the size
// of a hit found one of these ways (one cluster when the way finds none).
enum class CarveRule : std::uint8_t {
    NotCarved,
    OneCluster,  // nothing in the file tells its size
    Footer,      // to the end of the first footer 16 bytes or more after the hit, plus `extra`
    BmpHeader,   // the header's little-endian 32-bit file size at byte 2
};

struct CarveMagic {
    CarveRule rule = CarveRule::NotCarved;
    std::string_view magic{};   // raw bytes at the file's first byte
    std::string_view footer{};  // raw bytes; CarveRule::Footer only
    std::uint64_t extra = 0;    // bytes after the footer's start that still belong to the file
};

struct FileMagic {
    std::string_view extension;  // lower-case, as a file name ends
    std::size_t head_offset = 0;
    std::string_view head;       // raw bytes that every file of the type holds at head_offset
    CarveMagic carve{};
};

namespace file_magic_bytes {
using namespace std::string_view_literals;
// The bytes carving searches for, some holding NUL bytes.
inline constexpr std::string_view kJpg = "\xFF\xD8\xFF"sv;
inline constexpr std::string_view kJpgEnd = "\xFF\xD9"sv;
inline constexpr std::string_view kPng = "\x89PNG\r\n\x1A\n"sv;
inline constexpr std::string_view kPngEnd = "IEND"sv;
inline constexpr std::string_view kGif = "GIF8"sv;
inline constexpr std::string_view kGifEnd = "\0;"sv;
inline constexpr std::string_view kBmp = "BM"sv;
inline constexpr std::string_view kPdf = "%PDF-"sv;
inline constexpr std::string_view kPdfEnd = "%%EOF"sv;
inline constexpr std::string_view kZip = "PK\x03\x04"sv;
inline constexpr std::string_view kZipEnd = "PK\x05\x06"sv;  // end of central directory
inline constexpr std::string_view kMp4 = "\0\0\0\x18" "ftyp"sv;
inline constexpr std::string_view kOle = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"sv;  // compound file
}  // namespace file_magic_bytes

inline constexpr std::array<FileMagic, 42> FILE_MAGICS = [] {
    using namespace file_magic_bytes;
    using enum CarveRule;
    return std::array<FileMagic, 42>{{
        {"jpg", 0, kJpg, {Footer, kJpg, kJpgEnd, 2}},
        {"jpeg", 0, kJpg},
        {"png", 0, kPng, {Footer, kPng, kPngEnd, 8}},
        {"gif", 0, kGif, {Footer, kGif, kGifEnd, 2}},
        {"bmp", 0, kBmp, {BmpHeader, kBmp}},
        {"pdf", 0, "%PDF", {Footer, kPdf, kPdfEnd, 5}},
        {"zip", 0, "PK", {Footer, kZip, kZipEnd, 22}},
        {"odt", 0, "PK"},
        {"ods", 0, "PK"},
        {"odp", 0, "PK"},
        {"jar", 0, "PK"},
        {"apk", 0, "PK"},
        {"docx", 0, "PK"},
        {"xlsx", 0, "PK"},
        {"pptx", 0, "PK"},
        {"epub", 0, "PK"},
        {"doc", 0, kOle},
        {"xls", 0, kOle},
        {"ppt", 0, kOle},
        {"msg", 0, kOle},
        {"rar", 0, "Rar!"},
        {"gz", 0, "\x1F\x8B"},
        {"tgz", 0, "\x1F\x8B"},
        {"7z", 0, "7z\xBC\xAF\x27\x1C"},
        {"exe", 0, "MZ"},
        {"dll", 0, "MZ"},
        {"sys", 0, "MZ"},
        {"db", 0, "SQLite format 3"},
        {"db3", 0, "SQLite format 3"},
        {"sqlite", 0, "SQLite format 3"},
        {"mp4", 4, "ftyp", {OneCluster, kMp4}},
        {"mov", 4, "ftyp"},
        {"m4a", 4, "ftyp"},
        {"m4v", 4, "ftyp"},
        {"mp3", 0, "ID3"},
        {"psd", 0, "8BPS"},
        {"avi", 0, "RIFF"},
        {"wav", 0, "RIFF"},
        {"webp", 0, "RIFF"},
        {"ogg", 0, "OggS"},
        {"flac", 0, "fLaC"},
        {"rtf", 0, "{\\rtf"},
    }};
}();

// A carved hit is a file of its type: the carve magic holds the head, so the
// content check of a carved file's own extension passes on its first bytes.
static_assert(std::all_of(FILE_MAGICS.begin(), FILE_MAGICS.end(), [](const FileMagic& m) {
    return m.carve.rule == CarveRule::NotCarved ||
           (m.carve.magic.size() >= m.head_offset + m.head.size() &&
            m.carve.magic.substr(m.head_offset, m.head.size()) == m.head);
}));

}  // namespace kestrilo::scan

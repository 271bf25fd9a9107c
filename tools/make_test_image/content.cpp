/*
 * Builds the bytes of generated test files: a seeded random source, filler bytes and text kept
 * clear of chosen signature bytes, and small hand-built JPEG, PNG, PDF, ZIP, GIF and BMP files.
 * The builders share the endian put helpers, CRC-32 and Adler-32. Those that need bulk draw it
 * from the Rng passed in, so the same starting state yields the same bytes. Keeping filler off the
 * signature bytes means each file's own markers, such as its end marker, occur only where the
 * builder writes them.
 */
#include "content.h"

#include <algorithm>
#include <array>
#include <string>

namespace {

void put(Bytes& out, std::initializer_list<std::uint8_t> bytes) {
    out.insert(out.end(), bytes);
}

void put(Bytes& out, std::string_view text) {
    out.insert(out.end(), text.begin(), text.end());
}

void put(Bytes& out, std::span<const std::uint8_t> bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}

// Writes the low byte first and keeps only the low 16 bits of v; put_le32 is two such halves, low
// half first.
void put_le16(Bytes& out, std::uint32_t v) {
    put(out, {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)});
}

void put_le32(Bytes& out, std::uint32_t v) {
    put_le16(out, v & 0xFFFF);
    put_le16(out, v >> 16);
}

// Big-endian order, high byte first, as PNG and JPEG lengths use it.
void put_be16(Bytes& out, std::uint32_t v) {
    put(out, {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)});
}

void put_be32(Bytes& out, std::uint32_t v) {
    put_be16(out, v >> 16);
    put_be16(out, v & 0xFFFF);
}

// Adler-32 as zlib ends its stream with it. a is one plus the byte sum and b is the sum of the
// running a values, both taken mod 65521, and b goes into the high half.
std::uint32_t adler32(std::span<const std::uint8_t> bytes) {
    std::uint32_t a = 1;
    std::uint32_t b = 0;
    for (const std::uint8_t byte : bytes) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    return b << 16 | a;
}

// A PNG chunk: big-endian length, type, data, CRC over type and data.
void put_png_chunk(Bytes& out, std::string_view type, std::span<const std::uint8_t> data) {
    put_be32(out, static_cast<std::uint32_t>(data.size()));
    // The CRC starts after the length field, so it covers type and data only.
    const std::size_t crc_from = out.size();
    put(out, type);
    put(out, data);
    put_be32(out, crc32(std::span(out).subspan(crc_from)));
}

// Splits total bytes into n near-equal parts, each at least 1.
std::vector<std::size_t> split_evenly(std::size_t total, std::size_t most_per_part) {
    // For example, total 10 with at most 4 per part gives 3 parts of 3, and the remainder 1 goes
    // to the first part: 4, 3, 3. A total of 0 gives one part of 0.
    const std::size_t parts = std::max<std::size_t>(1, (total + most_per_part - 1) / most_per_part);
    std::vector<std::size_t> sizes(parts, total / parts);
    for (std::size_t i = 0; i < total % parts; ++i) {
        ++sizes[i];
    }
    return sizes;
}

// Lower-case words only, so lowercase_text holds no upper-case letter and cannot form "PK".
constexpr std::array<std::string_view, 24> kWords = {
    "disk",   "cluster", "record", "index", "folder", "volume", "sector", "backup",
    "report", "draft",   "budget", "photo", "travel", "notes",  "lunch",  "meeting",
    "river",  "summer",  "copy",   "table", "letter", "garden", "music",  "window",
};

constexpr std::array<std::string_view, 16> kChinesePhrases = {
    "今天", "我们", "去了", "海边", "天气", "很好", "照片", "备份",
    "会议", "记录", "旅行", "计划", "晚上", "回家", "朋友", "文件",
};

}  // namespace

std::uint64_t Rng::next() {
    // Each call adds a fixed odd constant to the state and scrambles a copy with xor-shifts and
    // multiplies, so the sequence depends only on the starting state.
    state += 0x9E3779B97F4A7C15ULL;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

std::size_t Rng::below(std::size_t bound) {
    // Reduces the next value modulo bound, which must not be zero.
    return static_cast<std::size_t>(next() % bound);
}

bool is_signature_byte(std::uint8_t b) {
    switch (b) {
    case 0xFF: case 0x89: case 0x25: case 0x50: case 0x47: case 0x42: case 0x00: case 0x49:
        return true;
    default:
        return false;
    }
}

std::uint8_t clean_byte(unsigned v) {
    auto b = static_cast<std::uint8_t>(v);
    // Steps upward past signature bytes, wrapping at 255. For example, 0x49 becomes 0x4A, while
    // 0xFF wraps to 0x00, which is excluded too, so it ends at 0x01.
    while (is_signature_byte(b)) {
        ++b;
    }
    return b;
}

Bytes clean_bytes(Rng& rng, std::size_t n) {
    Bytes out;
    out.reserve(n);
    // Takes the low byte of each draw and discards signature bytes, so roughly 8 draws in 256 are
    // lost; the loop runs until exactly n bytes are kept.
    while (out.size() < n) {
        const auto b = static_cast<std::uint8_t>(rng.next());
        if (!is_signature_byte(b)) {
            out.push_back(b);
        }
    }
    return out;
}

Bytes lowercase_text(Rng& rng, std::size_t n) {
    std::string text;
    std::size_t words_on_line = 0;
    // Words are joined by spaces, and about one word in ten gains a number. The break threshold is
    // drawn anew after every word and 13 always meets it, so a line holds 8 to 13 words.
    while (text.size() < n) {
        text += kWords[rng.below(kWords.size())];
        if (rng.below(10) == 0) {
            text += std::to_string(rng.below(10000));
        }
        ++words_on_line;
        if (words_on_line >= 8 + rng.below(6)) {
            text += '\n';
            words_on_line = 0;
        } else {
            text += ' ';
        }
    }
    // The overshoot of the last word is cut, and the final byte is forced to a newline, so the
    // result is exactly n bytes.
    text.resize(n);
    if (n > 0) {
        text.back() = '\n';
    }
    return from_text(text);
}

Bytes chinese_text(Rng& rng, std::size_t n) {
    std::string text;
    // About one pick in twelve is a full stop with a line break, and two in twelve a comma. The
    // loop stops at the first piece that would pass n, so no multi-byte character is split, and
    // newlines fill the rest.
    while (true) {
        std::string_view phrase = kChinesePhrases[rng.below(kChinesePhrases.size())];
        const std::size_t pick = rng.below(12);
        if (pick == 0) {
            phrase = "。\n";
        } else if (pick < 3) {
            phrase = "，";
        }
        if (text.size() + phrase.size() > n) {
            break;
        }
        text += phrase;
    }
    text.append(n - text.size(), '\n');
    return from_text(text);
}

Bytes from_text(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

std::uint32_t crc32(std::span<const std::uint8_t> bytes) {
    // Bitwise reflected CRC-32, as PNG chunks and ZIP headers store it. The mask 0U - (crc & 1) is
    // all ones only when the low bit is set, so the polynomial is applied without a branch.
    std::uint32_t crc = 0xFFFFFFFF;
    for (const std::uint8_t byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc >> 1) ^ (0xEDB88320U & (0U - (crc & 1U)));
        }
    }
    return ~crc;
}

Bytes make_jpeg(Rng& rng, std::size_t total_size) {
    // A 64x64 one-component baseline JPEG: every block has DC difference 0
    // and an immediate end-of-block, coded with one-symbol Huffman tables
    // (code "0"), so the scan is 64 blocks x 2 bits = 16 zero bytes and the
    // picture is flat grey. Comment segments of clean bytes pad it to size;
    // they hold no FF, so the only FF D9 is the end-of-image marker.
    constexpr unsigned kSide = 64;
    Bytes head;
    put(head, {0xFF, 0xD8});
    put(head, {0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00, 0x01, 0x01, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00});
    Bytes frame;
    put(frame, {0xFF, 0xDB, 0x00, 0x43, 0x00});
    frame.insert(frame.end(), 64, 0x01);
    put(frame, {0xFF, 0xC0, 0x00, 0x0B, 0x08});
    put_be16(frame, kSide);
    put_be16(frame, kSide);
    put(frame, {0x01, 0x01, 0x11, 0x00});
    for (const std::uint8_t table_class : {std::uint8_t{0x00}, std::uint8_t{0x10}}) {
        put(frame, {0xFF, 0xC4, 0x00, 0x14, table_class, 0x01});
        frame.insert(frame.end(), 15, 0x00);
        put(frame, {0x00});
    }
    put(frame, {0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00});
    frame.insert(frame.end(), (kSide / 8) * (kSide / 8) * 2 / 8, 0x00);
    put(frame, {0xFF, 0xD9});

    // The comment segments go between the JFIF header and the tables, so the start-of-image marker
    // and JFIF stay at the front.
    Bytes out = head;
    const std::size_t fixed = head.size() + frame.size();
    const std::size_t padding = total_size > fixed ? total_size - fixed : 0;
    // When total_size leaves fewer than 5 bytes beyond the fixed parts, no comment is added and
    // the output is just head and frame.
    if (padding >= 5) {
        for (const std::size_t segment : split_evenly(padding, 60000)) {
            put(out, {0xFF, 0xFE});
            // A segment of s bytes is FF FE, a length of s - 2 that counts itself, and s - 4 clean
            // bytes. Parts of at most 60000 keep that length within 16 bits.
            put_be16(out, static_cast<std::uint32_t>(segment - 2));
            put(out, clean_bytes(rng, segment - 4));
        }
    }
    put(out, frame);
    return out;
}

Bytes make_png(unsigned width, unsigned height) {
    // Scanlines (filter 0, then RGB) of a gradient whose bytes skip the
    // signature bytes, so "IEND" and other magics cannot occur in them.
    Bytes raw;
    for (unsigned y = 0; y < height; ++y) {
        raw.push_back(0);
        for (unsigned x = 0; x < width; ++x) {
            put(raw, {clean_byte(x * 255 / width), clean_byte(y * 255 / height), clean_byte(96 + (x + y) % 64)});
        }
    }
    // zlib stream of stored deflate blocks.
    Bytes zlib;
    // Stored blocks carry the scanlines uncompressed. Each block is a header byte with only the
    // final flag, set on the last block, then LEN and its one's complement, little-endian. The
    // zlib trailer is the big-endian Adler-32 of the raw scanlines.
    put(zlib, {0x78, 0x01});
    constexpr std::size_t kStoredBlock = 16384;
    for (std::size_t at = 0; at < raw.size(); at += kStoredBlock) {
        const std::size_t len = std::min(kStoredBlock, raw.size() - at);
        zlib.push_back(at + len == raw.size() ? 1 : 0);
        put_le16(zlib, static_cast<std::uint32_t>(len));
        put_le16(zlib, static_cast<std::uint32_t>(~len & 0xFFFF));
        put(zlib, std::span(raw).subspan(at, len));
    }
    put_be32(zlib, adler32(raw));

    Bytes out;
    put(out, {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A});
    Bytes header;
    put_be32(header, width);
    put_be32(header, height);
    // Bit depth 8 and colour type 2 (RGB), followed by compression, filter and interlace methods
    // 0.
    put(header, {8, 2, 0, 0, 0});
    put_png_chunk(out, "IHDR", header);
    put_png_chunk(out, "IDAT", zlib);
    put_png_chunk(out, "IEND", {});
    return out;
}

Bytes make_pdf(Rng& rng, std::size_t padding) {
    // One page with a filled rectangle, plus an unreferenced stream object of
    // clean bytes (no '%') that gives the file its bulk. The file ends right
    // after "%%EOF".
    const std::string drawing = "0.2 0.4 0.8 rg 20 20 160 60 re f\n";
    const Bytes filler = clean_bytes(rng, padding);
    Bytes out;
    std::vector<std::size_t> offsets;
    put(out, "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n");
    auto object = [&](std::string_view body) {
        // Objects are numbered from 1 in the order written, and each one's start offset is
        // recorded for the cross-reference table.
        offsets.push_back(out.size());
        put(out, std::to_string(offsets.size()) + " 0 obj\n");
        put(out, body);
        put(out, "\nendobj\n");
    };
    object("<< /Type /Catalog /Pages 2 0 R >>");
    object("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    object("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Contents 4 0 R >>");
    object("<< /Length " + std::to_string(drawing.size()) + " >>\nstream\n" + drawing + "endstream");
    // Object 5 is written outside the lambda, but its offset is recorded the same way, so the
    // table lists objects 1 to 5.
    offsets.push_back(out.size());
    put(out, "5 0 obj\n<< /Length " + std::to_string(filler.size()) + " >>\nstream\n");
    put(out, filler);
    put(out, "\nendstream\nendobj\n");
    const std::size_t xref_at = out.size();
    // Six entries: the free entry 0, then the five objects. Each offset is zero-padded to ten
    // digits so every table line has the same length.
    put(out, "xref\n0 6\n0000000000 65535 f \n");
    for (const std::size_t offset : offsets) {
        std::string line = std::to_string(offset);
        line.insert(0, 10 - line.size(), '0');
        put(out, line + " 00000 n \n");
    }
    put(out, "trailer\n<< /Size 6 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref_at) + "\n%%EOF");
    return out;
}

Bytes make_zip(Rng& rng, std::size_t payload) {
    // One stored member; its text has no upper-case letters, so no "PK".
    const std::string_view name = "notes.txt";
    const Bytes data = lowercase_text(rng, payload);
    const std::uint32_t crc = crc32(data);
    constexpr std::uint32_t kDosTime = (10U << 11) | (30U << 5);           // 10:30:00
    constexpr std::uint32_t kDosDate = ((2024U - 1980U) << 9) | (3U << 5) | 15U;  // 2024-03-15
    const auto size = static_cast<std::uint32_t>(data.size());
    const auto name_len = static_cast<std::uint32_t>(name.size());

    Bytes out;
    put(out, {'P', 'K', 0x03, 0x04});
    put_le16(out, 10);  // version needed
    put_le16(out, 0);   // flags
    put_le16(out, 0);   // stored
    put_le16(out, kDosTime);
    put_le16(out, kDosDate);
    put_le32(out, crc);
    put_le32(out, size);
    put_le32(out, size);
    put_le16(out, name_len);
    put_le16(out, 0);
    put(out, name);
    put(out, data);

    // The central entry repeats the local header's fields. Its local header offset is 0 because
    // the member opens the file.
    const auto directory_at = static_cast<std::uint32_t>(out.size());
    put(out, {'P', 'K', 0x01, 0x02});
    put_le16(out, 20);  // version made by
    put_le16(out, 10);
    put_le16(out, 0);
    put_le16(out, 0);
    put_le16(out, kDosTime);
    put_le16(out, kDosDate);
    put_le32(out, crc);
    put_le32(out, size);
    put_le32(out, size);
    put_le16(out, name_len);
    put_le16(out, 0);  // extra
    put_le16(out, 0);  // comment
    put_le16(out, 0);  // disk
    put_le16(out, 0);  // internal attributes
    put_le32(out, 0);  // external attributes
    put_le32(out, 0);  // local header offset
    put(out, name);
    const auto directory_size = static_cast<std::uint32_t>(out.size()) - directory_at;

    // End of central directory: both disk numbers 0, one entry on this disk and one in all, then
    // the directory's size and offset and an empty comment.
    put(out, {'P', 'K', 0x05, 0x06});
    put_le16(out, 0);
    put_le16(out, 0);
    put_le16(out, 1);
    put_le16(out, 1);
    put_le32(out, directory_size);
    put_le32(out, directory_at);
    put_le16(out, 0);
    return out;
}

Bytes make_gif(Rng& rng, std::size_t total_size) {
    // A 1x1 GIF89a with a two-colour table and a comment extension of clean
    // bytes (no 00) in sub-blocks of at most 254 bytes; the only 00 3B is the
    // block terminator of the image data followed by the trailer.
    Bytes head;
    put(head, "GIF89a");
    put(head, {0x01, 0x00, 0x01, 0x00, 0x80, 0x00, 0x00});
    put(head, {0x20, 0x60, 0xA0, 0xE0, 0xC0, 0x40});
    Bytes image;
    put(image, {0x2C, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00});
    put(image, {0x02, 0x02, 0x44, 0x01, 0x00, 0x3B});

    Bytes out = head;
    // Three extra bytes: the 21 FE introducer and the 00 that ends the comment's sub-blocks.
    const std::size_t fixed = head.size() + image.size() + 3;  // 21 FE ... 00
    const std::size_t comment = total_size > fixed ? total_size - fixed : 0;
    put(out, {0x21, 0xFE});
    // Each sub-block costs one length byte on top of its data.
    std::size_t data = comment - (comment + 254) / 255;
    for (const std::size_t block : split_evenly(data, 254)) {
        out.push_back(static_cast<std::uint8_t>(block));
        put(out, clean_bytes(rng, block));
    }
    put(out, {0x00});
    put(out, image);
    return out;
}

Bytes make_bmp(unsigned width, unsigned height) {
    // Rows are padded to a multiple of 4 bytes: width 5 gives 15 bytes and a stride of 16.
    const unsigned stride = (width * 3 + 3) / 4 * 4;
    const unsigned pixels = stride * height;
    // 54 header bytes precede the pixels: the 14-byte file header and the 40-byte info header
    // written below.
    const unsigned size = 54 + pixels;
    Bytes out;
    put(out, {'B', 'M'});
    put_le32(out, size);
    put_le32(out, 0);
    put_le32(out, 54);
    put_le32(out, 40);
    put_le32(out, width);
    put_le32(out, height);
    put_le16(out, 1);
    put_le16(out, 24);
    put_le32(out, 0);
    put_le32(out, pixels);
    put_le32(out, 2835);
    put_le32(out, 2835);
    put_le32(out, 0);
    put_le32(out, 0);
    for (unsigned y = 0; y < height; ++y) {
        for (unsigned x = 0; x < width; ++x) {
            // Each pixel is three bytes in the blue, green, red order of 24-bit BMP, each passed
            // through clean_byte.
            put(out, {clean_byte(200 - x * 150 / width), clean_byte(40 + y * 180 / height), clean_byte(x * 255 / width)});
        }
        // Row padding uses 0x01 because 0x00 is a signature byte.
        out.insert(out.end(), stride - width * 3, 0x01);
    }
    return out;
}

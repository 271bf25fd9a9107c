// Deterministic file contents for the test image: plain bytes and text that
// no carving signature can start in, and small but well-formed JPEG, PNG, PDF,
// ZIP, GIF and BMP files whose size a carver can tell from the file alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

// splitmix64: small, fast and the same on every platform.
struct Rng {
    std::uint64_t state;
    std::uint64_t next();
    std::size_t below(std::size_t bound);
};

// True for the bytes no generated body contains: the first bytes of every
// carving magic (FF 89 25 50 47 42 00) and the first byte of "IEND" (49).
bool is_signature_byte(std::uint8_t b);

// The nearest byte at or above v that is not a signature byte.
std::uint8_t clean_byte(unsigned v);

// n pseudo-random bytes, none of them a signature byte.
Bytes clean_bytes(Rng& rng, std::size_t n);

// Exactly n bytes of lower-case words, spaces and line feeds.
Bytes lowercase_text(Rng& rng, std::size_t n);

// Exactly n bytes of Chinese UTF-8 text: phrases, full-width punctuation and
// line feeds (line feeds also fill the last bytes a character would not fit).
Bytes chinese_text(Rng& rng, std::size_t n);

Bytes from_text(std::string_view text);

std::uint32_t crc32(std::span<const std::uint8_t> bytes);

// Each builder returns a whole file that ends with its type's footer (or, for
// BMP, whose header holds its size), with no footer pattern anywhere earlier.
Bytes make_jpeg(Rng& rng, std::size_t total_size);  // 64x64 grey baseline JPEG
Bytes make_png(unsigned width, unsigned height);      // RGB gradient, stored deflate
Bytes make_pdf(Rng& rng, std::size_t padding);        // one page, one filler stream
Bytes make_zip(Rng& rng, std::size_t payload);        // one stored member
Bytes make_gif(Rng& rng, std::size_t total_size);     // 1x1 GIF89a with a comment
Bytes make_bmp(unsigned width, unsigned height);      // 24-bit gradient

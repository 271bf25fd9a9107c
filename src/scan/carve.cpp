// Signature carving: the volume is read in 1 MiB steps and every position is
// tested for the magic of seven file types; each hit outside the $MFT's own
// clusters becomes a row whose size comes from the type's header or footer.
//
// Testing position by position is the rule, but most positions cannot start
// any magic. The step's bytes are first screened 32 positions at a time with
// portable vector code: a position stays a candidate only when it passes the
// screen pair of some magic, two of its bytes derived from the signature
// table (for MP4, whose magic starts with zeros, its first byte 0 and its
// fourth 0x18), which no real magic can fail.
// Only blocks holding a candidate are tested byte by byte, so long runs of
// zeros or of random bytes cost a few vector operations per 32 bytes.
#include <algorithm>
#include <array>
#include <bit>
#include <iterator>
#include <utility>
#include <cstring>
#include <string>

#include "scan/messages.h"
#include "scan/scan.h"
#include "text/text.h"

namespace kestrilo::scan {
namespace {

constexpr std::byte operator""_b(unsigned long long value) {
    return static_cast<std::byte>(value);
}

constexpr std::byte kJpgMagic[] = {0xFF_b, 0xD8_b, 0xFF_b};
constexpr std::byte kJpgFooter[] = {0xFF_b, 0xD9_b};
constexpr std::byte kPngMagic[] = {0x89_b, 0x50_b, 0x4E_b, 0x47_b, 0x0D_b, 0x0A_b, 0x1A_b, 0x0A_b};
constexpr std::byte kPngFooter[] = {0x49_b, 0x45_b, 0x4E_b, 0x44_b};  // "IEND"
constexpr std::byte kPdfMagic[] = {0x25_b, 0x50_b, 0x44_b, 0x46_b, 0x2D_b};  // "%PDF-"
constexpr std::byte kPdfFooter[] = {0x25_b, 0x25_b, 0x45_b, 0x4F_b, 0x46_b};  // "%%EOF"
constexpr std::byte kZipMagic[] = {0x50_b, 0x4B_b, 0x03_b, 0x04_b};
constexpr std::byte kZipFooter[] = {0x50_b, 0x4B_b, 0x05_b, 0x06_b};  // end of central directory
constexpr std::byte kGifMagic[] = {0x47_b, 0x49_b, 0x46_b, 0x38_b};  // "GIF8"
constexpr std::byte kGifFooter[] = {0x00_b, 0x3B_b};
constexpr std::byte kBmpMagic[] = {0x42_b, 0x4D_b};  // "BM"
constexpr std::byte kMp4Magic[] = {0x00_b, 0x00_b, 0x00_b, 0x18_b, 0x66_b, 0x74_b, 0x79_b, 0x70_b};

constexpr CarveSignature kSignatures[] = {
    {"JPG", kJpgMagic, kJpgFooter, 2},
    {"PNG", kPngMagic, kPngFooter, 8},
    {"PDF", kPdfMagic, kPdfFooter, 5},
    {"ZIP", kZipMagic, kZipFooter, 22},
    {"GIF", kGifMagic, kGifFooter, 2},
    {"BMP", kBmpMagic, {}, 0},
    {"MP4", kMp4Magic, {}, 0},
};

// Every magic fits in this many bytes; positions closer to a read's end are not tested.
constexpr std::size_t kLongestMagic = 8;
// The footer search starts this far after the hit.
constexpr std::uint64_t kFooterStart = 16;
// A BMP header's file size below this is no size.
constexpr std::uint32_t kBmpMinSize = 15;


// The signatures whose magic starts with each byte, as a bit per signature
// in table order.
using SignatureSet = std::uint16_t;
static_assert(std::size(kSignatures) <= 8 * sizeof(SignatureSet));
constexpr std::array<SignatureSet, 256> kByFirstByte = [] {
    std::array<SignatureSet, 256> table{};
    for (std::size_t i = 0; i < std::size(kSignatures); ++i)
        table[std::to_integer<std::size_t>(kSignatures[i].magic[0])] |=
            static_cast<SignatureSet>(1u << i);
    return table;
}();

// ---------------------------------------------------------------------------
// Screening 32 positions at a time

// The screen's test of one magic: its first byte and the byte `offset` after
// it, the first one after it that is not zero (so that the magic of MP4,
// which starts with three zeros, does not make every zero a candidate). Made
// from the signature table, so that no magic can be missed by the screen.
struct ScreenPair {
    std::uint8_t first = 0;
    std::uint8_t offset = 1;
    std::uint8_t second = 0;
};

constexpr ScreenPair screen_pair(const CarveSignature& signature) {
    ScreenPair pair;
    pair.first = std::to_integer<std::uint8_t>(signature.magic[0]);
    std::size_t at = 1;
    while (at + 1 < signature.magic.size() && signature.magic[at] == std::byte{0}) ++at;
    pair.offset = static_cast<std::uint8_t>(at);
    pair.second = std::to_integer<std::uint8_t>(signature.magic[at]);
    return pair;
}

constexpr std::array<ScreenPair, std::size(kSignatures)> kScreenPairs = [] {
    std::array<ScreenPair, std::size(kSignatures)> pairs{};
    for (std::size_t i = 0; i < std::size(kSignatures); ++i) pairs[i] = screen_pair(kSignatures[i]);
    return pairs;
}();

// Every magic is at least two bytes long (the screen tests two) and fits in
// kLongestMagic.
static_assert(std::all_of(std::begin(kSignatures), std::end(kSignatures), [](const CarveSignature& s) {
    return s.magic.size() >= 2 && s.magic.size() <= kLongestMagic;
}));

typedef unsigned char Lanes __attribute__((vector_size(32)));
constexpr std::size_t kLanes = sizeof(Lanes);
// A block reads this many bytes past its last position: the farthest second
// byte of a screen pair.
constexpr std::size_t kBlockSlack = [] {
    std::size_t slack = 0;
    for (const ScreenPair& pair : kScreenPairs) slack = std::max<std::size_t>(slack, pair.offset);
    return slack;
}();

// Marks the lanes of a block whose bytes at 0 and at the pair's offset are
// the pair's. (Lanes travel by reference: a vector passed by value would
// change the calling convention between the builds below.)
template <std::size_t I>
[[gnu::always_inline]] inline void add_pair_hits(const std::byte* block, const Lanes& b0, Lanes& hits) {
    constexpr ScreenPair pair = kScreenPairs[I];
    const Lanes zero{};
    Lanes bk;
    std::memcpy(&bk, block + pair.offset, sizeof bk);
    hits |= (b0 == zero + pair.first) & (bk == zero + pair.second);
}

template <std::size_t... I>
[[gnu::always_inline]] inline void add_all_pair_hits(const std::byte* block, const Lanes& b0,
                                                     Lanes& hits, std::index_sequence<I...>) {
    (add_pair_hits<I>(block, b0, hits), ...);
}

// The first block start from `from` on, in steps of kLanes, whose block may hold
// a candidate; the first start past `last_block` when none does. A position of
// a block may start a magic when it passes some magic's screen pair. Reads up
// to last_block + kLanes + kBlockSlack. Inlined into each build below.
[[gnu::always_inline]] inline std::size_t scan_blocks(const std::byte* bytes, std::size_t from,
                                                      std::size_t last_block) {
    for (; from <= last_block; from += kLanes) {
        Lanes b0, hits{};
        std::memcpy(&b0, bytes + from, sizeof b0);
        add_all_pair_hits(bytes + from, b0, hits, std::make_index_sequence<std::size(kScreenPairs)>{});
        std::uint64_t words[sizeof hits / 8];
        std::memcpy(words, &hits, sizeof hits);
        std::uint64_t any = 0;
        for (std::uint64_t w : words) any |= w;
        if (any != 0) return from;
    }
    return from;
}

std::size_t scan_blocks_baseline(const std::byte* bytes, std::size_t from, std::size_t last_block) {
    return scan_blocks(bytes, from, last_block);
}

#if defined(__GNUC__) && defined(__x86_64__)
// The same loop for processors with AVX2, chosen at run time: 32 positions per
// vector operation instead of 16.
[[gnu::target("avx2")]] std::size_t scan_blocks_avx2(const std::byte* bytes, std::size_t from,
                                                     std::size_t last_block) {
    return scan_blocks(bytes, from, last_block);
}

std::size_t next_candidate_block(const std::byte* bytes, std::size_t from, std::size_t last_block) {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2 ? scan_blocks_avx2(bytes, from, last_block)
                : scan_blocks_baseline(bytes, from, last_block);
}
#else
std::size_t next_candidate_block(const std::byte* bytes, std::size_t from, std::size_t last_block) {
    return scan_blocks_baseline(bytes, from, last_block);
}
#endif

// The signature whose whole magic starts at `at`, or none. The caller makes sure
// that kLongestMagic bytes can be read.
const CarveSignature* magic_at(const std::byte* at) {
    for (SignatureSet set = kByFirstByte[std::to_integer<std::size_t>(*at)]; set != 0;
         set = static_cast<SignatureSet>(set & (set - 1))) {
        const CarveSignature& signature = kSignatures[std::countr_zero(set)];
        if (std::memcmp(at, signature.magic.data(), signature.magic.size()) == 0) return &signature;
    }
    return nullptr;
}

// Calls on_hit(i, signature) for each position i < count of `bytes` that starts
// a magic, in increasing order, until it returns false. `bytes` holds at least
// count + kLongestMagic bytes.
template <class OnHit>
void find_magics(const std::byte* bytes, std::size_t count, OnHit on_hit) {
    auto test_one = [&](std::size_t at) {
        if (const CarveSignature* signature = magic_at(bytes + at)) return on_hit(at, *signature);
        return true;
    };
    static_assert(kBlockSlack <= kLongestMagic);
    std::size_t i = 0;
    if (count >= kLanes) {
        // Whole blocks of positions below count; the last one's slack lies in
        // the kLongestMagic bytes after count.
        const std::size_t last_block = count - kLanes;
        while ((i = next_candidate_block(bytes, i, last_block)) <= last_block) {
            for (std::size_t j = i; j < i + kLanes; ++j)
                if (!test_one(j)) return;
            i += kLanes;
        }
    }
    for (; i < count; ++i)
        if (!test_one(i)) return;
}

// ---------------------------------------------------------------------------
// Rows

bool in_skip_set(std::uint64_t off, const BootInfo& boot, std::span<const DataRun> skip_runs,
                 std::uint64_t zone_length) {
    const std::uint64_t cs = boot.cluster_size;
    if (!skip_runs.empty()) {
        return std::any_of(skip_runs.begin(), skip_runs.end(), [&](const DataRun& run) {
            if (!run.lcn) return false;
            const std::uint64_t start = ntfs::saturating_mul(*run.lcn, cs);
            const std::uint64_t stop =
                ntfs::saturating_add(start, ntfs::saturating_mul(run.clusters, cs));
            return start <= off && off < stop;
        });
    }
    if (zone_length == 0) return false;
    const std::uint64_t start = ntfs::saturating_mul(boot.mft_lcn, cs);
    return start <= off && off < ntfs::saturating_add(start, zone_length);
}

FoundFile carved_row(const ntfs::Volume& volume, const BootInfo& boot, std::uint64_t off,
                     const CarveSignature& signature, const std::string& volume_path) {
    const std::uint64_t cs = boot.cluster_size;  // at least 1 in every parsed boot sector
    const std::string ext(signature.extension);
    const std::string offset = std::to_string(off);
    FoundFile row;
    row.id = "carve-" + offset + "-" + ext;
    row.volume = volume_path;
    row.name = "recovered_" + offset + "." + text::ascii_lower(ext);
    row.parent = messages::kCarvedParent;
    row.size = estimate_carved_size(volume, off, ext, boot.bytes_per_sector).value_or(cs);
    row.modified = std::nullopt;
    row.deleted = true;
    row.method = method_word(RowMethod::Carve);
    row.signature = ext;
    row.head_offset = off % cs;
    const std::uint64_t span = ntfs::saturating_add(row.head_offset, row.size);
    const std::uint64_t clusters = std::max<std::uint64_t>(1, span / cs + (span % cs != 0));
    row.runs = {DataRun{off / cs, clusters}};
    row.resident = std::nullopt;
    row.selected = false;
    return row;
}

}  // namespace

const std::span<const CarveSignature> CARVE_SIGNATURES = kSignatures;

CarveResult carve_volume(const ntfs::Volume& volume, const BootInfo& boot,
                         std::span<const DataRun> skip_runs, std::uint64_t zone_length,
                         const std::string& volume_path, const std::atomic<bool>& cancel,
                         const ProgressSink& progress) {
    CarveResult result;
    const std::uint64_t end = ntfs::volume_length(volume);
    if (end == 0) return result;

    // One buffer serves every step: a step either fills all of it that it uses
    // or is skipped, so no byte of an earlier step is ever tested again. No
    // step reads more than the volume holds.
    std::vector<std::byte> buffer(
        static_cast<std::size_t>(std::min(end, CARVE_CHUNK + CARVE_OVERLAP)));
    for (std::uint64_t pos = 0; pos < end && result.rows.size() < CARVE_MAX_FILES;
         pos += CARVE_CHUNK) {
        if (cancel.load(std::memory_order_acquire)) {
            result.canceled = true;
            break;
        }
        const std::size_t len =
            static_cast<std::size_t>(std::min(end - pos, CARVE_CHUNK + CARVE_OVERLAP));
        std::span<std::byte> bytes(buffer.data(), len);
        if (!ntfs::read_aligned_at(volume, pos, bytes, boot.bytes_per_sector)) continue;

        const std::size_t tested =
            len > kLongestMagic ? std::min<std::size_t>(CARVE_CHUNK, len - kLongestMagic) : 0;
        find_magics(bytes.data(), tested, [&](std::size_t i, const CarveSignature& signature) {
            const std::uint64_t off = pos + i;
            if (!in_skip_set(off, boot, skip_runs, zone_length))
                result.rows.push_back(carved_row(volume, boot, off, signature, volume_path));
            return result.rows.size() < CARVE_MAX_FILES;
        });

        if (progress)
            progress(ScanProgress{pos + CARVE_CHUNK, end, result.rows.size(), messages::kPhaseCarve});
        result.bytes_read = ntfs::saturating_add(result.bytes_read, len);
    }
    return result;
}

std::optional<std::uint64_t> estimate_carved_size(const ntfs::Volume& volume, std::uint64_t hit,
                                                  std::string_view extension,
                                                  std::uint32_t bytes_per_sector) {
    if (extension == "BMP") {
        std::byte header[6] = {};
        if (!ntfs::read_aligned_at(volume, hit, header, bytes_per_sector)) return std::nullopt;
        std::uint32_t size = 0;
        for (int i = 5; i >= 2; --i) size = (size << 8) | std::to_integer<std::uint32_t>(header[i]);
        if (size < kBmpMinSize) return std::nullopt;
        return size;
    }
    for (const CarveSignature& signature : kSignatures) {
        if (signature.extension == extension && !signature.footer.empty())
            return find_footer(volume, hit, signature.footer, signature.footer_extra,
                               bytes_per_sector);
    }
    return std::nullopt;
}

std::optional<std::uint64_t> find_footer(const ntfs::Volume& volume, std::uint64_t hit,
                                         std::span<const std::byte> footer, std::uint64_t extra,
                                         std::uint32_t bytes_per_sector) {
    const std::uint64_t vol_len = ntfs::volume_length(volume);
    const std::uint64_t limit = std::min(ntfs::saturating_add(hit, FOOTER_SEARCH_SPAN), vol_len);
    const std::uint64_t flen = footer.size();
    // No window reads past the limit, which is within the volume.
    std::vector<std::byte> buffer(static_cast<std::size_t>(std::min(FOOTER_WINDOW + flen, limit)));
    for (std::uint64_t at = ntfs::saturating_add(hit, kFooterStart);;
         at = ntfs::saturating_add(at, FOOTER_WINDOW)) {
        if (at >= limit || limit - at < flen) return std::nullopt;
        const std::size_t n = static_cast<std::size_t>(std::min(FOOTER_WINDOW + flen, limit - at));
        std::span<std::byte> bytes(buffer.data(), n);
        if (!ntfs::read_aligned_at(volume, at, bytes, bytes_per_sector)) return std::nullopt;
        if (flen == 0) return std::min(at + extra, vol_len) - hit;
        // Candidates by the footer's first byte, then the whole footer.
        const std::byte* data = bytes.data();
        const std::byte* last = data + (n - flen);  // the last position that fits
        for (const std::byte* p = data; p <= last;) {
            const void* found = std::memchr(p, std::to_integer<int>(footer[0]),
                                            static_cast<std::size_t>(last - p) + 1);
            if (!found) break;
            p = static_cast<const std::byte*>(found);
            if (std::memcmp(p, footer.data(), flen) == 0) {
                const std::uint64_t q = at + static_cast<std::uint64_t>(p - data);
                return std::min(ntfs::saturating_add(q, extra), vol_len) - hit;
            }
            ++p;
        }
    }
}

}  // namespace kestrilo::scan

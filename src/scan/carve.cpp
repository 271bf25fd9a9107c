// Signature carving: the volume is read in 1 MiB steps and every position is
// tested for the magics of the carved types of the magic table
// (file_magics.h); each hit outside the $MFT's own clusters becomes a row
// whose size comes from the type's header or footer.
//
// Testing position by position is the rule, but most positions cannot start
// any magic. The step's bytes are first screened 32 positions at a time with
// portable vector code: a position stays a candidate only when it passes the
// screen pair of some magic, two of its bytes derived from the magic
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

#include "scan/file_magics.h"
#include "scan/internal/carve.h"
#include "scan/internal/messages.h"
#include "scan/scan.h"
#include "text/text.h"

namespace kestrilo::scan {
namespace {

constexpr bool is_carved(const FileMagic& type) { return type.carve.rule != CarveRule::NotCarved; }

// The carved types, in the order of the magic table, which is also the order
// in which a position is tested against them.
constexpr std::size_t kCarvedCount =
    static_cast<std::size_t>(std::count_if(FILE_MAGICS.begin(), FILE_MAGICS.end(), is_carved));
constexpr std::array<FileMagic, kCarvedCount> kCarved = [] {
    std::array<FileMagic, kCarvedCount> carved{};
    std::copy_if(FILE_MAGICS.begin(), FILE_MAGICS.end(), carved.begin(), is_carved);
    return carved;
}();

// Every magic fits in this many bytes; positions closer to a read's end are not tested.
constexpr std::size_t kLongestMagic = 8;
// The footer search starts this far after the hit.
constexpr std::uint64_t kFooterStart = 16;
// A BMP header's file size below this is no size.
constexpr std::uint32_t kBmpMinSize = 15;


constexpr std::uint8_t byte_at(std::string_view bytes, std::size_t at) {
    return static_cast<std::uint8_t>(bytes[at]);
}

// The carved types whose magic starts with each byte, as a bit per type in
// table order.
using TypeSet = std::uint16_t;
static_assert(kCarvedCount <= 8 * sizeof(TypeSet));
constexpr std::array<TypeSet, 256> kByFirstByte = [] {
    std::array<TypeSet, 256> table{};
    for (std::size_t i = 0; i < kCarvedCount; ++i)
        table[byte_at(kCarved[i].carve.magic, 0)] |= static_cast<TypeSet>(1u << i);
    return table;
}();

// ---------------------------------------------------------------------------
// Screening 32 positions at a time

// The screen's test of one magic: its first byte and the byte `offset` after
// it, the first one after it that is not zero (so that the magic of MP4,
// which starts with three zeros, does not make every zero a candidate). Made
// from the magic table, so that no magic can be missed by the screen.
struct ScreenPair {
    std::uint8_t first = 0;
    std::uint8_t offset = 1;
    std::uint8_t second = 0;
};

constexpr ScreenPair screen_pair(std::string_view magic) {
    ScreenPair pair;
    pair.first = byte_at(magic, 0);
    std::size_t at = 1;
    while (at + 1 < magic.size() && magic[at] == '\0') ++at;
    pair.offset = static_cast<std::uint8_t>(at);
    pair.second = byte_at(magic, at);
    return pair;
}

constexpr std::array<ScreenPair, kCarvedCount> kScreenPairs = [] {
    std::array<ScreenPair, kCarvedCount> pairs{};
    for (std::size_t i = 0; i < kCarvedCount; ++i) pairs[i] = screen_pair(kCarved[i].carve.magic);
    return pairs;
}();

// Every magic is at least two bytes long (the screen tests two) and fits in
// kLongestMagic.
static_assert(std::all_of(kCarved.begin(), kCarved.end(), [](const FileMagic& type) {
    return type.carve.magic.size() >= 2 && type.carve.magic.size() <= kLongestMagic;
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

// The first carved type in table order whose whole magic starts at `at`, or
// none. The caller makes sure that kLongestMagic bytes can be read.
const FileMagic* magic_at(const std::byte* at) {
    for (TypeSet set = kByFirstByte[std::to_integer<std::size_t>(*at)]; set != 0;
         set = static_cast<TypeSet>(set & (set - 1))) {
        const FileMagic& type = kCarved[static_cast<std::size_t>(std::countr_zero(set))];
        if (std::memcmp(at, type.carve.magic.data(), type.carve.magic.size()) == 0) return &type;
    }
    return nullptr;
}

// Calls on_hit(i, type) for each position i < count of `bytes` that starts
// a magic, in increasing order, until it returns false. `bytes` holds at least
// count + kLongestMagic bytes.
template <class OnHit>
void find_magics(const std::byte* bytes, std::size_t count, OnHit on_hit) {
    auto test_one = [&](std::size_t at) {
        if (const FileMagic* type = magic_at(bytes + at)) return on_hit(at, *type);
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
                     const FileMagic& type, const std::string& volume_path) {
    const std::uint64_t cs = boot.cluster_size;  // at least 1 in every parsed boot sector
    // The row's signature is the extension in upper case ("JPG").
    const std::string signature = text::ascii_upper(type.extension);
    const std::string offset = std::to_string(off);
    FoundFile row;
    row.id = "carve-" + offset + "-" + signature;
    row.volume = volume_path;
    row.name = "recovered_" + offset + "." + std::string(type.extension);
    row.parent = messages::kCarvedParent;
    row.size = estimate_carved_size(volume, off, type, boot.bytes_per_sector).value_or(cs);
    row.modified = std::nullopt;
    row.deleted = true;
    row.method = RowMethod::Carve;
    row.signature = signature;
    row.head_offset = off % cs;
    const std::uint64_t span = ntfs::saturating_add(row.head_offset, row.size);
    const std::uint64_t clusters = std::max<std::uint64_t>(1, span / cs + (span % cs != 0));
    row.runs = {DataRun{off / cs, clusters}};
    row.resident = std::nullopt;
    row.selected = false;
    return row;
}

}  // namespace

const std::span<const FileMagic> CARVED_MAGICS = kCarved;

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
        find_magics(bytes.data(), tested, [&](std::size_t i, const FileMagic& type) {
            const std::uint64_t off = pos + i;
            if (!in_skip_set(off, boot, skip_runs, zone_length))
                result.rows.push_back(carved_row(volume, boot, off, type, volume_path));
            return result.rows.size() < CARVE_MAX_FILES;
        });

        if (progress)
            progress(ScanProgress{pos + CARVE_CHUNK, end, result.rows.size(), messages::kPhaseCarve});
        result.bytes_read = ntfs::saturating_add(result.bytes_read, len);
    }
    return result;
}

std::optional<std::uint64_t> estimate_carved_size(const ntfs::Volume& volume, std::uint64_t hit,
                                                  const FileMagic& type,
                                                  std::uint32_t bytes_per_sector) {
    switch (type.carve.rule) {
        case CarveRule::BmpHeader: {
            std::byte header[6] = {};
            if (!ntfs::read_aligned_at(volume, hit, header, bytes_per_sector)) return std::nullopt;
            std::uint32_t size = 0;
            for (int i = 5; i >= 2; --i) size = (size << 8) | std::to_integer<std::uint32_t>(header[i]);
            if (size < kBmpMinSize) return std::nullopt;
            return size;
        }
        case CarveRule::Footer:
            return find_footer(volume, hit, std::as_bytes(std::span(type.carve.footer)),
                               type.carve.extra, bytes_per_sector);
        case CarveRule::OneCluster:
        case CarveRule::NotCarved: break;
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

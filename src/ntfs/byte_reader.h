// Little-endian field reads over a byte span that never leave the span.
#pragma once

#include <bit>
#include <cstddef>
#include <cstring>
#include <cstdint>
#include <span>

namespace kestrilo::ntfs {

// Reads fields at offsets relative to one view of bytes. A read that would
// leave the view gives 0 and clears ok(); callers check ok() once after a group
// of reads instead of testing every offset. A sub-view narrows the bytes to one
// structure (an attribute, a value) so that its fields are read at the offsets
// of the on-disk table and cannot reach past it.
class LeReader {
public:
    LeReader() = default;
    explicit LeReader(std::span<const std::byte> bytes) : bytes_(bytes) {}

    std::uint8_t u8(std::uint64_t offset) { return static_cast<std::uint8_t>(read<1>(offset)); }
    std::uint16_t u16(std::uint64_t offset) { return static_cast<std::uint16_t>(read<2>(offset)); }
    std::uint32_t u32(std::uint64_t offset) { return static_cast<std::uint32_t>(read<4>(offset)); }
    std::uint64_t u64(std::uint64_t offset) { return read<8>(offset); }

    // An unsigned field of `width` bytes, 1 to 8 (a width outside that range fails).
    std::uint64_t uint(std::uint64_t offset, unsigned width) {
        if (width < 1 || width > 8 || !holds(offset, width)) {
            ok_ = false;
            return 0;
        }
        std::uint64_t value = 0;
        for (unsigned i = 0; i < width; ++i)
            value |= std::to_integer<std::uint64_t>(bytes_[offset + i]) << (8 * i);
        return value;
    }

    // The bytes [offset, offset + count) as a reader of their own, with offsets
    // counted from `offset`. Out of bounds, or taken of a view that has failed:
    // an empty view whose ok() is false. This view itself is unchanged.
    LeReader view(std::uint64_t offset, std::uint64_t count) const {
        if (!ok_ || !holds(offset, count)) return failed();
        return LeReader(bytes_.subspan(offset, count));
    }
    // The bytes from `offset` to the end of this view.
    LeReader from(std::uint64_t offset) const {
        if (!ok_ || offset > bytes_.size()) return failed();
        return LeReader(bytes_.subspan(offset));
    }

    // True when every byte in [offset, offset + count) lies inside the view.
    bool holds(std::uint64_t offset, std::uint64_t count) const {
        return offset <= bytes_.size() && count <= bytes_.size() - offset;
    }
    bool ok() const { return ok_; }
    std::size_t size() const { return bytes_.size(); }
    std::span<const std::byte> bytes() const { return bytes_; }

private:
    static LeReader failed() {
        LeReader none;
        none.ok_ = false;
        return none;
    }

    template <unsigned Width>
    std::uint64_t read(std::uint64_t offset) {
        if (!holds(offset, Width)) {
            ok_ = false;
            return 0;
        }
        std::uint64_t value = 0;
        if constexpr (std::endian::native == std::endian::little) {
            // One unaligned load; the field's bytes are already in host order.
            std::memcpy(&value, bytes_.data() + offset, Width);
        } else {
            for (unsigned i = 0; i < Width; ++i)
                value |= std::to_integer<std::uint64_t>(bytes_[offset + i]) << (8 * i);
        }
        return value;
    }

    std::span<const std::byte> bytes_{};
    bool ok_ = true;
};

}  // namespace kestrilo::ntfs

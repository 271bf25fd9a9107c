// Little-endian field reads over a byte span that never leave the span.
#pragma once

#include <bit>
#include <cstddef>
#include <cstring>
#include <cstdint>
#include <span>

namespace kestrilo::ntfs {

// Reads fields at absolute offsets of one buffer. A read that would leave the
// buffer gives 0 and clears ok(); callers check ok() once after a group of reads.
class LeReader {
public:
    explicit LeReader(std::span<const std::byte> bytes) : bytes_(bytes) {}

    std::uint8_t u8(std::uint64_t offset) { return static_cast<std::uint8_t>(read(offset, 1)); }
    std::uint16_t u16(std::uint64_t offset) { return static_cast<std::uint16_t>(read(offset, 2)); }
    std::uint32_t u32(std::uint64_t offset) { return static_cast<std::uint32_t>(read(offset, 4)); }
    std::uint64_t u64(std::uint64_t offset) { return read(offset, 8); }

    // True when every byte in [offset, offset + count) lies inside the buffer.
    bool holds(std::uint64_t offset, std::uint64_t count) const {
        return offset <= bytes_.size() && count <= bytes_.size() - offset;
    }
    bool ok() const { return ok_; }
    std::size_t size() const { return bytes_.size(); }

private:
    std::uint64_t read(std::uint64_t offset, unsigned width) {
        if (!holds(offset, width)) {
            ok_ = false;
            return 0;
        }
        std::uint64_t value = 0;
        if constexpr (std::endian::native == std::endian::little) {
            // One unaligned load; the field's bytes are already in host order.
            std::memcpy(&value, bytes_.data() + offset, width);
        } else {
            for (unsigned i = 0; i < width; ++i)
                value |= std::to_integer<std::uint64_t>(bytes_[offset + i]) << (8 * i);
        }
        return value;
    }

    std::span<const std::byte> bytes_;
    bool ok_ = true;
};

}  // namespace kestrilo::ntfs

// The libFuzzer entry of one harness; KESTRILO_FUZZ_HARNESS names its body.
#include <cstdint>

#include "fuzz/harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kestrilo::fuzz::KESTRILO_FUZZ_HARNESS(
        std::as_bytes(std::span<const std::uint8_t>(data, size)));
    return 0;
}

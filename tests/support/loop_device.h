// A real NTFS file system on a loop device, for the tests that read the
// machine's volumes: made with mkntfs in a temporary folder, attached with
// losetup, detached again when the object goes, whatever the test did.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "support/image_builder.h"

namespace kestrilo::testing {

class LoopDevice {
public:
    // An image of `bytes` bytes with the label, attached read-only; empty
    // `device()` and the reason in `skip_reason()` where the machine does not
    // allow it (no losetup or mkntfs, not root, no /dev/loop-control).
    LoopDevice(std::uint64_t bytes, const std::string& label);
    ~LoopDevice();
    LoopDevice(const LoopDevice&) = delete;
    LoopDevice& operator=(const LoopDevice&) = delete;

    const std::string& device() const { return device_; }  // "/dev/loop3"
    const std::string& skip_reason() const { return skip_reason_; }

private:
    TempDir dir_;
    std::string device_;
    std::string skip_reason_;
};

}  // namespace kestrilo::testing

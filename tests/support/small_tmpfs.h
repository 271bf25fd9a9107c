// A small tmpfs of the test's own, for recoveries that must not fill a disk:
// mounted in a mount namespace private to the test process, so that it is
// seen by the children the test starts and vanishes with the process, even
// one that crashes. Needs root (or the rights to unshare and mount).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "support/image_builder.h"

namespace kestrilo::testing {

class SmallTmpfs {
public:
    // Mounts `bytes` of tmpfs on a fresh folder; `why_not()` tells when that
    // was not possible.
    explicit SmallTmpfs(std::uint64_t bytes);
    ~SmallTmpfs();
    SmallTmpfs(const SmallTmpfs&) = delete;
    SmallTmpfs& operator=(const SmallTmpfs&) = delete;

    const std::optional<std::string>& why_not() const { return why_not_; }
    const std::filesystem::path& path() const { return dir_.path(); }

    std::uint64_t used_bytes() const;
    std::uint64_t free_bytes() const;

private:
    TempDir dir_;
    bool mounted_ = false;
    std::optional<std::string> why_not_;
};

}  // namespace kestrilo::testing

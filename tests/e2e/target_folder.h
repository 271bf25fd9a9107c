// A recovery target for the end-to-end tests: a fresh folder on another file
// system than the image's, since a target on the source's drive is refused.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>

#include "platform/platform.h"

namespace kestrilo::testing {

namespace fs = std::filesystem;

// A fresh folder on another file system than the image, where the machine
// has one: the source-disk refusal cannot be switched off, so without one the
// recoveries are skipped.
class TargetFolder {
public:
    explicit TargetFolder(const fs::path& image) {
        auto file = platform::ReadOnlyFile::open(image.string());
        const auto source = file ? platform::identify_source(*file) : std::nullopt;
        for (const fs::path& candidate :
             {fs::temp_directory_path(), fs::path("/dev/shm"), fs::path("/run/shm")}) {
            std::error_code error;
            if (!fs::is_directory(candidate, error)) continue;
            const auto folder = platform::folder_identity(candidate.string());
            if (source && folder && !platform::folder_backed_by_source(*folder, *source)) {
                path_ = candidate / ("kestrilo-e2e-" + std::to_string(std::random_device{}()));
                return;
            }
        }
    }
    ~TargetFolder() {
        std::error_code ignored;
        if (!path_.empty()) fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }
    bool usable() const { return !path_.empty(); }

private:
    fs::path path_;
};

#define KESTRILO_NEED_TARGET(target) \
    if (!(target).usable()) GTEST_SKIP() << "no file system besides the image's for the target"

}  // namespace kestrilo::testing

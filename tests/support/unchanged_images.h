// Proof that a test program leaves the images it reads as they were: the
// SHA-256 of each is taken before the program's first test and compared after
// its last, and a change fails the run.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace kestrilo::testing {

// The SHA-256 of a file's whole content as lower-case hex; empty when the file
// cannot be read.
std::string file_sha256(const std::filesystem::path& path);

// The real NTFS images of the test-image folder: those its manifests name.
// Empty when the fixture has not made them.
std::vector<std::filesystem::path> fixture_images(const std::filesystem::path& folder);

// A global environment over the images that `images` lists when the program
// starts its tests.
class UnchangedImages : public ::testing::Environment {
public:
    explicit UnchangedImages(std::function<std::vector<std::filesystem::path>()> images)
        : images_(std::move(images)) {}

    void SetUp() override;
    void TearDown() override;

private:
    std::function<std::vector<std::filesystem::path>()> images_;
    std::vector<std::pair<std::filesystem::path, std::string>> before_;
};

// Registers the environment over the fixture images of `folder`; for a
// namespace-scope initializer in a test program.
bool watch_fixture_images(const std::filesystem::path& folder);

}  // namespace kestrilo::testing

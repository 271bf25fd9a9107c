/*
 * Hashes the fixture images that a folder's manifests name before a test program's first test and
 * checks them again after its last, through a googletest global environment. fixture_images reads
 * each "*-manifest.json" for its "image" entry. SetUp calls the list function given at
 * construction and records path and hash pairs. TearDown hashes each image again and fails the run
 * on any change.
 */
#include "support/unchanged_images.h"

#include <fstream>

#include <nlohmann/json.hpp>

#include "support/image_builder.h"

namespace kestrilo::testing {

namespace fs = std::filesystem;

std::string file_sha256(const fs::path& path) {
    std::error_code error;
    // A missing or non-regular path hashes to the empty string, so an image absent both before and
    // after compares equal.
    if (!fs::is_regular_file(path, error)) return {};
    return sha256_hex(read_file(path));
}

std::vector<fs::path> fixture_images(const fs::path& folder) {
    std::vector<fs::path> images;
    std::error_code error;
    // The error_code overloads end the walk at the first error instead of throwing, so a missing
    // folder yields no images.
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const fs::path& path = it->path();
        if (!path.filename().string().ends_with("-manifest.json")) continue;
        std::ifstream in(path);
        // Parsed without exceptions: a manifest that is not valid JSON, or has no string "image",
        // is skipped.
        const auto manifest = nlohmann::json::parse(in, nullptr, false);
        if (manifest.is_object() && manifest.contains("image") && manifest["image"].is_string())
            images.push_back(folder / manifest["image"].get<std::string>());
    }
    return images;
}

void UnchangedImages::SetUp() {
    // Cleared so that a second SetUp, as with repeated runs, starts from no pairs.
    before_.clear();
    for (const fs::path& image : images_()) before_.emplace_back(image, file_sha256(image));
}

void UnchangedImages::TearDown() {
    for (const auto& [image, hash] : before_)
        EXPECT_EQ(file_sha256(image), hash) << image << " changed while the tests read it";
}

bool watch_fixture_images(const fs::path& folder) {
    ::testing::AddGlobalTestEnvironment(new UnchangedImages([folder] { return fixture_images(folder); }));
    return true;
}

}  // namespace kestrilo::testing

// Read-only files: positioned reads, the length a handle reports, error texts.
#include <gtest/gtest.h>

#include "platform/platform.h"
#include "support/image_builder.h"
#include "support/os_texts.h"

namespace kestrilo::testing {
namespace {

using platform::ReadOnlyFile;

TEST(ReadOnlyFile, ReadsAtOffsetsAndReportsTheLength) {
    TempDir dir;
    Bytes bytes(3000);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::byte>(i % 253);
    write_file(dir / "f.bin", bytes);
    auto file = ReadOnlyFile::open((dir / "f.bin").string());
    ASSERT_TRUE(file);
    EXPECT_EQ(file->length(), 3000u);

    Bytes piece(100);
    ASSERT_TRUE(file->read_exact_at(2900, piece));
    EXPECT_TRUE(std::equal(piece.begin(), piece.end(), bytes.begin() + 2900));
    Bytes none;
    EXPECT_TRUE(file->read_exact_at(1u << 30, none));  // nothing asked, nothing read

    auto past = file->read_exact_at(2950, piece);
    ASSERT_FALSE(past);
    EXPECT_TRUE(past.error().end_of_data);
    EXPECT_EQ(platform::io_error_text(past.error()), "failed to fill whole buffer");
    auto beyond_off_t = file->read_exact_at(std::uint64_t{1} << 63, piece);
    ASSERT_FALSE(beyond_off_t);
    EXPECT_EQ(platform::io_error_text(beyond_off_t.error()), os_text(kBadOffset));
}

TEST(ReadOnlyFile, OpenAndReadFailures) {
    TempDir dir;
    auto missing = ReadOnlyFile::open((dir / "missing").string());
    ASSERT_FALSE(missing);
    EXPECT_EQ(platform::io_error_text(missing.error()), os_text(kNoSuchFile));
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));  // never created

#if !defined(_WIN32)  // Windows opens no folder as a file, and has no /dev/null
    // A folder opens read-only but cannot be read; its length is not a size.
    auto folder = ReadOnlyFile::open(dir.path().string());
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder->length(), 0u);
    Bytes one(1);
    auto read = folder->read_exact_at(0, one);
    ASSERT_FALSE(read);
    EXPECT_EQ(platform::io_error_text(read.error()), "Is a directory (os error 21)");

    // A character device has no length to report: 0, unknown.
    auto null_device = ReadOnlyFile::open("/dev/null");
    ASSERT_TRUE(null_device);
    EXPECT_EQ(null_device->length(), 0u);
    EXPECT_TRUE(null_device->read_exact_at(0, one).error().end_of_data);
#endif
}

TEST(ReadOnlyFile, MovingHandsTheHandleOver) {
    TempDir dir;
    write_file(dir / "f.bin", Bytes(10));
    auto opened = ReadOnlyFile::open((dir / "f.bin").string());
    ASSERT_TRUE(opened);
    const platform::OsHandle handle = opened->handle();
    ASSERT_TRUE(handle.valid());
    ReadOnlyFile moved = std::move(*opened);
    EXPECT_EQ(moved.handle(), handle);
    EXPECT_FALSE(opened->handle().valid());
    Bytes ten(10);
    EXPECT_TRUE(moved.read_exact_at(0, ten));
}

}  // namespace
}  // namespace kestrilo::testing

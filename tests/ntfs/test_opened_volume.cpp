// Opening an NTFS volume once: each failing step and its two texts, and what
// each LayoutNeed reads.
#include <gtest/gtest.h>

#include "ntfs/ntfs.h"
#include "support/image_builder.h"
#include "support/os_texts.h"

namespace kestrilo::testing {
namespace {

using ntfs::LayoutNeed;
using ntfs::OpenStep;

TEST(OpenedVolume, EachFailingStepAndItsTexts) {
    TempDir dir;
    // This file is never created, so the open step itself fails.
    const std::string missing = (dir / "missing.img").string();
    // 100 bytes is shorter than a 512-byte boot sector; 8192 zero bytes can be read in full but do
    // not parse as NTFS.
    write_file(dir / "short.img", Bytes(100));
    write_file(dir / "zeros.img", Bytes(8192));
    BootSectorFields far_mft;
    far_mft.mft_lcn = 1'000'000;  // record 0 lies far past the image's end
    ImageBuilder(far_mft).record0(Bytes(1024)).size(64 * 1024).write(dir / "far.img");
    // The open failure names the path and the OS error, and reads the same in both renderings.
    const std::string open_text =
        "无法打开 " + missing + ": " + os_text(kNoSuchFile) + "（原始卷需管理员权限）";

    struct Case {
        const char* name;
        std::string path;
        LayoutNeed need;
        OpenStep step;
        std::string text;       // --diagnose, the preview and the recovery
        std::string scan_text;  // the scan
    };
    // Only the boot-sector read gets a prefix in the scan's text; every other step reads the same
    // in both.
    const Case cases[] = {
        {"a path that cannot be opened", missing, LayoutNeed::WithMftLayout, OpenStep::Open,
         open_text, open_text},
        {"a path that cannot be opened, boot only", missing, LayoutNeed::BootOnly, OpenStep::Open,
         open_text, open_text},
        {"an image shorter than a boot sector", (dir / "short.img").string(),
         LayoutNeed::WithMftLayout, OpenStep::ReadBootSector, "failed to fill whole buffer",
         "读取引导扇区失败: failed to fill whole buffer"},
        {"an image shorter than a boot sector, boot only", (dir / "short.img").string(),
         LayoutNeed::BootOnly, OpenStep::ReadBootSector, "failed to fill whole buffer",
         "读取引导扇区失败: failed to fill whole buffer"},
        {"not NTFS", (dir / "zeros.img").string(), LayoutNeed::WithMftLayout,
         OpenStep::ParseBootSector, "not an NTFS boot sector", "not an NTFS boot sector"},
        {"record 0 unreadable", (dir / "far.img").string(), LayoutNeed::WithMftLayout,
         OpenStep::ReadRecord0, "failed to fill whole buffer", "failed to fill whole buffer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row must fail at exactly its step. Only a WithMftLayout open reaches ReadRecord0,
        // so that row has no BootOnly twin.
        auto opened = ntfs::open_ntfs_volume(c.path, c.need);
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error().step, c.step);
        EXPECT_EQ(ntfs::open_error_text(opened.error()), c.text);
        EXPECT_EQ(ntfs::scan_open_error_text(opened.error()), c.scan_text);
    }
}

TEST(OpenedVolume, BootOnlyNeedsNoReadableRecordZero) {
    TempDir dir;
    BootSectorFields far_mft;
    far_mft.mft_lcn = 1'000'000;
    ImageBuilder(far_mft).record0(Bytes(1024)).size(64 * 1024).write(dir / "far.img");
    const std::string path = (dir / "far.img").string();

    // BootOnly stops after parsing the boot sector, so record 0 at cluster 1,000,000 of a 64 KiB
    // image is never read, and the open succeeds.
    auto opened = ntfs::open_ntfs_volume(path, LayoutNeed::BootOnly);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->path, path);
    EXPECT_EQ(opened->boot.mft_lcn, 1'000'000u);
    EXPECT_EQ(opened->boot.cluster_size, 4096u);
    EXPECT_EQ(opened->layout.record_count, 0u);  // not read
    EXPECT_TRUE(opened->layout.fragments.empty());
    Bytes sector(512);
    EXPECT_TRUE(ntfs::read_exact_at(opened->volume, 0, sector));  // the volume stays open
}

TEST(OpenedVolume, WithTheLayoutReadsTheBootSectorAndTheMft) {
    TempDir dir;
    ImageBuilder image;
    // Two runs of 2 clusters, so the layout has 16 records in 2 fragments.
    image.mft_runs({{4, 2}, {20, 2}}).record(9, RecordBuilder().file_name(5, "nine").build());
    image.write(dir / "good.img");
    const std::string path = (dir / "good.img").string();

    auto opened = ntfs::open_ntfs_volume(path, LayoutNeed::WithMftLayout);
    ASSERT_TRUE(opened) << opened.error().text;
    EXPECT_EQ(opened->path, path);
    const Bytes bytes = read_file(path);
    // The boot info must equal a direct parse of the image's first 512 bytes.
    EXPECT_EQ(opened->boot, *ntfs::parse_boot_sector(std::span(bytes).first(512)));
    EXPECT_TRUE(opened->layout.runs_usable);
    EXPECT_EQ(opened->layout.record_count, 16u);
    EXPECT_EQ(opened->layout.fragments.size(), 2u);

    // The boot-only open of the same image reads the same geometry.
    auto boot_only = ntfs::open_ntfs_volume(path, LayoutNeed::BootOnly);
    ASSERT_TRUE(boot_only);
    EXPECT_EQ(boot_only->boot, opened->boot);
}

}  // namespace
}  // namespace kestrilo::testing

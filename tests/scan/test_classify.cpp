// The choice of deleted files on a small volume with every kind of record the
// walk tells apart: the rows, the counters and the summary, and the filter
// before the candidates and on the rows.
#include <gtest/gtest.h>

#include "scan_fixture.h"

namespace kestrilo::testing {
namespace {

// A small sound volume with every kind of record the walk tells apart.
class SoundVolume : public ::testing::Test {
protected:
    // Builds the volume's $MFT. Each first argument is a record number, and each name's parent is
    // a record number as well, so the folder names on the rows come from records 5, 16, 17 and
    // 200.
    void SetUp() override {
        ImageBuilder image;
        image.record(5, RecordBuilder().directory(true).file_name(5, ".").build());
        image.record(16, RecordBuilder().directory(true).file_name(5, "Docs").build());
        // A deleted folder still names its children: movie.bin in record 19 expects "Old" as its
        // parent.
        image.record(17, RecordBuilder().in_use(false).directory(true).file_name(16, "Old").build());
        image.record(18, deleted_file("report.txt", 16, "hello"));
        // This record has no $STANDARD_INFORMATION, so the row's time comes from the $FILE_NAME
        // time, which the test expects as 2023-03-01.
        image.record(19, RecordBuilder()
                             .in_use(false)
                             .file_name(17, "movie.bin", kMar2023)
                             .nonresident_data(movie_runs_, 20000)
                             .build());
        // The resident data is empty, so the row is MftEmpty and unselected, and with size 0 it
        // sorts last.
        image.record(20, RecordBuilder()
                             .in_use(false)
                             .standard_information(kJan2024)
                             .file_name(5, "empty.txt")
                             .resident_data({})
                             .build());
        image.record(21, RecordBuilder()
                             .in_use(false)
                             .standard_information(0)
                             .file_name(5, "zero-time.doc", kMar2023)
                             .resident_data(bytes_of("abc"))
                             .build());
        // An extension record of base record 18. It is counted under base_ref and gives no row,
        // even though it has a name and data.
        image.record(22, RecordBuilder()
                             .in_use(false)
                             .base_ref(18)
                             .file_name(16, "extension.txt")
                             .resident_data(bytes_of("x"))
                             .build());
        // With no $FILE_NAME at all, this record counts under no_name.
        image.record(23, RecordBuilder().in_use(false).standard_information(kJan2024).build());
        // Records 24 and 25 are the two that the summary counts as system names. The .profile in
        // record 26 is not one of them and is listed.
        image.record(24, deleted_file("$R3KZ1.docx", 5, "s"));
        image.record(25, deleted_file(".", 5, "s"));
        image.record(26, deleted_file(".profile", 5, "export A=1"));
        image.record(27, RecordBuilder().file_name(5, "live.txt").resident_data(bytes_of("l")).build());
        // A parent reference above 32 bits. Only its low 32 bits, 16, are looked up.
        image.record(28, deleted_file("high-ref.txt", (std::uint64_t{1} << 32) + 16, "0123456"));
        // Parent 1234 is not a folder record, so the location falls back to MFT#1234.
        image.record(29, deleted_file("orphan.txt", 1234, "01234567"));
        image.record(30, deleted_file("late-parent.txt", 200, "012345678"));
        // The signature is not FILE, so this record is neither parsed nor listed.
        image.record(31, RecordBuilder().in_use(false).signature("BAAD").file_name(5, "bad.txt").build());
        image.record(200, RecordBuilder().in_use(false).directory(true).file_name(5, "Late").build());
        path_ = dir_ / "sound.img";
        image.write(path_);
    }

    TempDir dir_;
    std::filesystem::path path_;
    // Three clusters at LCN 100, then a two-cluster sparse run: 5 × 4096 = 20480 bytes, which
    // covers the 20000 bytes of movie.bin.
    std::vector<DataRun> movie_runs_ = {{100, 3}, {std::nullopt, 2}};
};

TEST_F(SoundVolume, ListsDeletedFilesWithCountersAndSummary) {
    // The image is read before the scan so the last check can show the scan left it unchanged.
    const Bytes before = read_file(path_);
    auto run = run_scan(path_);
    ASSERT_TRUE(run.result.has_value()) << run.result.error();
    const ScanResult& r = *run.result;

    EXPECT_EQ(r.volume, path_.string());
    EXPECT_EQ(r.mode, "quick");
    EXPECT_EQ(r.boot.cluster_size, 4096u);
    EXPECT_EQ(r.boot.mft_lcn, 4u);
    EXPECT_FALSE(r.canceled);
    // 18 parsed records: the 17 built here other than record 31, plus record 0.
    EXPECT_EQ(r.scanned_records, 18u);
    // All 256 record slots of 1 KiB are read, though only 18 of them hold records.
    EXPECT_EQ(r.scanned_bytes, 256u * 1024);

    // Largest first: the default order.
    EXPECT_EQ(ids_of(r.files),
              (std::vector<std::string>{"mft-19", "mft-26", "mft-30", "mft-29", "mft-28",
                                        "mft-18", "mft-21", "mft-20"}));

    FoundFile movie;
    movie.id = "mft-19";
    movie.volume = path_.string();
    movie.name = "movie.bin";
    movie.parent = "Old";
    movie.size = 20000;
    movie.modified = "2023-03-01 00:00:00";
    movie.method = scan::RowMethod::Mft;
    movie.runs = movie_runs_;
    movie.selected = true;
    // The largest row compared in full. Its runs are taken from the record, it has no resident
    // bytes, and it is selected.
    EXPECT_EQ(*row_by_id(r, "mft-19"), movie);

    FoundFile report;
    report.id = "mft-18";
    report.volume = path_.string();
    report.name = "report.txt";
    report.parent = "Docs";
    report.size = 5;
    report.modified = "2024-01-01 00:00:00";
    report.method = scan::RowMethod::Mft;
    report.resident = bytes_of("hello");
    report.selected = true;
    EXPECT_EQ(*row_by_id(r, "mft-18"), report);

    // Its parent, record 5, is the root, which is named ".".
    const FoundFile& empty = *row_by_id(r, "mft-20");
    EXPECT_EQ(empty.method, scan::RowMethod::MftEmpty);
    EXPECT_EQ(empty.resident, Bytes{});
    EXPECT_FALSE(empty.selected);
    EXPECT_EQ(empty.parent, ".");
    // A $STANDARD_INFORMATION time of 0 wins over a valid $FILE_NAME time.
    EXPECT_EQ(row_by_id(r, "mft-21")->modified, std::nullopt);
    EXPECT_EQ(row_by_id(r, "mft-28")->parent, "Docs");  // 2^32 + 16 is looked up as 16
    EXPECT_EQ(row_by_id(r, "mft-29")->parent, "MFT#1234");
    EXPECT_EQ(row_by_id(r, "mft-30")->parent, "Late");  // folder met after the file

    // The counters split the 18 parsed records. In use: 0, 5, 16 and 27. Deleted folders: 17 and
    // 200. Extension: 22. Nameless: 23. System names: 24 and 25. The other eight are matched and
    // listed.
    const scan::ScanDiag& d = r.diag;
    EXPECT_EQ(d.mft_runs, 1u);
    EXPECT_EQ(d.parsed, 18u);
    EXPECT_EQ(d.in_use, 4u);
    EXPECT_EQ(d.is_dir, 2u);
    EXPECT_EQ(d.base_ref, 1u);
    EXPECT_EQ(d.no_name, 1u);
    EXPECT_EQ(d.system_name, 2u);
    EXPECT_EQ(d.no_data, 1u);
    EXPECT_EQ(d.matched, 8u);
    EXPECT_EQ(d.listed, 8u);
    EXPECT_EQ(d.truncated, 0u);
    EXPECT_EQ(d.text,
              "MFT 分片 1 / 寻址 分片映射 / 解析 18 / 在用 4 / 目录 2 / 扩展 1 / 无文件名 1 / "
              "系统名 2 / 无数据(TRIM) 1 / 符合条件 8 / 列出 8");

    // Record 0 is in use, so its step comes first; the extension record and the
    // system names are candidates too.
    EXPECT_EQ(run.steps, (std::vector<ScanProgress>{step(0, 256, 0), step(256, 256, 12, "整理结果")}));
    // The scan only reads: the image bytes are the same as before it ran.
    EXPECT_EQ(read_file(path_), before);
}

TEST_F(SoundVolume, FilterRunsBeforeCandidatesAndAgainOnRows) {
    scan::ScanFilter filter;
    filter.ext = "txt";
    filter.parent = "docs";
    auto run = run_scan(path_, false, filter);
    // Six .txt names become candidates before any parent is known: records 18, 20, 22, 28, 29 and
    // 30. The location test on the rows then keeps only those under Docs.
    ASSERT_TRUE(run.result.has_value());
    // Candidates: the .txt files (the extension record's name is .txt too).
    EXPECT_EQ(run.steps.back(), step(256, 256, 6, "整理结果"));
    // Record 28 reaches Docs through the low 32 bits of its reference. Empty.txt under "." and the
    // rows under MFT#1234 and Late drop out. The order is largest first.
    EXPECT_EQ(ids_of(run.result->files), (std::vector<std::string>{"mft-28", "mft-18"}));
    EXPECT_EQ(run.result->diag.matched, 2u);
    // The extension record is counted under base_ref whether or not its name passes the filter.
    EXPECT_EQ(run.result->diag.base_ref, 1u);
}

}  // namespace
}  // namespace kestrilo::testing

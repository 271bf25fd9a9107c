// The folder names that the batches collect, naming the rows of other batches.
#include <gtest/gtest.h>

#include "scan_fixture.h"

namespace kestrilo::testing {
namespace {

// Folders met in different batches name the rows of other batches; a parent
// that is no folder, or lies past every folder, keeps its number.
TEST(FolderNames, ParentsAreFoundWhicheverBatchHoldsThem) {
    TempDir dir;
    ImageBuilder image;
    for (auto [n, name] : {std::pair<std::uint64_t, const char*>{20, "First"}, {1100, "Middle"},
                           {1990, "Last"}})
        image.record(n, RecordBuilder().directory(true).file_name(5, name).build());
    struct Row {
        std::uint64_t record;
        std::uint64_t parent;
        const char* parent_name;
    };
    const Row rows[] = {{30, 1990, "Last"},     {1050, 20, "First"},  {1500, 1100, "Middle"},
                        {1600, 1500, "MFT#1500"}, {1995, 5000, "MFT#5000"},
                        {1996, (7ull << 48) | 20, "First"}};
    for (const Row& row : rows)
        image.record(row.record, deleted_file("f" + std::to_string(row.record), row.parent, "x"));
    auto path = two_thousand_records(dir, image);

    for (const char* location : {"", "i"}) {
        SCOPED_TRACE(std::string("location filter '") + location + "'");
        scan::ScanFilter filter;
        filter.sort = scan::RowOrder::Record;
        filter.parent = location;
        ScanResult r = scan_ok(path, filter);
        std::vector<std::string> parents;
        for (const FoundFile& file : r.files) parents.push_back(file.parent);
        if (*location == '\0') {
            EXPECT_EQ(parents, (std::vector<std::string>{"Last", "First", "Middle", "MFT#1500",
                                                         "MFT#5000", "First"}));
        } else {
            EXPECT_EQ(parents, (std::vector<std::string>{"First", "Middle", "First"}));
        }
    }
}

}  // namespace
}  // namespace kestrilo::testing

// The volume list as the Windows program gives it, through the command layer:
// the NTFS drives by their roots, in letter order, each with its raw path; the
// system's drive among them; and a drive whose label was set for the test
// (scripts/windows-check.sh links one in wine's dosdevices and names it in
// KESTRILO_LABELLED_DRIVE), listed with that label.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "app/command_fixture.h"

namespace kestrilo::testing {
namespace {

// The label the check gives the drive it names; not ASCII, so that the UTF-16
// the system answers is seen turned into UTF-8.
constexpr const char* kTestLabel = "Kestrilo 卷";

std::string root_of(char letter) { return {letter, ':', '\\'}; }
std::string raw_path_of(char letter) { return {'\\', '\\', '.', '\\', letter, ':'}; }

class VolumeList : public CommandTest {
protected:
    void SetUp() override { start(); }

    nlohmann::json volumes() { return nlohmann::json::parse(ok("list_volumes", R"({"ignored":1})")); }

    // The entry named by this root, or null.
    nlohmann::json entry(const nlohmann::json& list, const std::string& root) {
        for (const auto& volume : list)
            if (volume.at("name") == root) return volume;
        return nullptr;
    }
};

TEST_F(VolumeList, NamesEachDriveByItsRootInLetterOrder) {
    const auto list = volumes();
    ASSERT_TRUE(list.is_array()) << list.dump();
    char previous = 'A' - 1;
    for (const auto& volume : list) {
        SCOPED_TRACE(volume.dump());
        ASSERT_EQ(volume.size(), 6u);
        const std::string name = volume.at("name");
        ASSERT_EQ(name.size(), 3u);
        const char letter = name[0];
        ASSERT_TRUE(letter >= 'A' && letter <= 'Z');
        EXPECT_GT(letter, previous) << "each letter once, A to Z";
        previous = letter;
        EXPECT_EQ(name, root_of(letter));
        EXPECT_EQ(volume.at("raw_path"), raw_path_of(letter));
        EXPECT_EQ(volume.at("fs"), "NTFS");
        EXPECT_TRUE(volume.at("label").is_string());
        EXPECT_LE(volume.at("free_bytes").get<std::uint64_t>(), volume.at("total_bytes").get<std::uint64_t>());
    }
}

TEST_F(VolumeList, HoldsTheSystemDrive) {
    const char* system_drive = std::getenv("SystemDrive");
    const std::string drive = system_drive && *system_drive ? system_drive : "C:";
    ASSERT_EQ(drive.size(), 2u) << drive;
    const auto list = volumes();
    const auto found = entry(list, root_of(drive[0]));
    ASSERT_FALSE(found.is_null()) << drive << " not in " << list.dump();
    EXPECT_GT(found.at("total_bytes").get<std::uint64_t>(), 0u);
}

TEST_F(VolumeList, HoldsTheLabelledDriveWithItsLabel) {
    const char* named = std::getenv("KESTRILO_LABELLED_DRIVE");
    if (!named || !*named) GTEST_SKIP() << "no drive named in KESTRILO_LABELLED_DRIVE";
    const std::string drive = named;
    ASSERT_EQ(drive.size(), 2u) << drive;
    const auto list = volumes();
    const auto found = entry(list, root_of(drive[0]));
    ASSERT_FALSE(found.is_null()) << drive << " not in " << list.dump();
    EXPECT_EQ(found.at("label"), kTestLabel);
    EXPECT_EQ(found.at("raw_path"), raw_path_of(drive[0]));
}

}  // namespace
}  // namespace kestrilo::testing

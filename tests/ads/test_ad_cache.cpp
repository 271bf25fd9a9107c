// The ads cache record: its text, what a load takes and refuses, and the
// data folder's place.
#include <gtest/gtest.h>

#include <map>

#include "ads/ads.h"

namespace kestrilo::testing {
namespace {

TEST(AdCache, ParseTakesExactlyTheRecord) {
    const std::string good =
        R"({"product_id":"p","tier":"free","fetched_at_ms":17,"ads":[{"b":1,"a":"x"},2,null]})";
    const auto cache = ads::parse_ad_cache(good);
    ASSERT_TRUE(cache.has_value());
    EXPECT_EQ(ads::serialize_ad_cache(*cache), good);  // the ads keep the page's key order

    const auto extra = ads::parse_ad_cache(
        " \r\n\t{\"x\":[1],\"tier\":\"t\",\"ads\":[],\"fetched_at_ms\":18446744073709551615,"
        "\"product_id\":\"\"}\n");
    ASSERT_TRUE(extra.has_value());
    EXPECT_EQ(ads::serialize_ad_cache(*extra),
              R"({"product_id":"","tier":"t","fetched_at_ms":18446744073709551615,"ads":[]})");

    struct Bad {
        const char* label;
        std::string text;
    };
    const Bad bad[] = {
        {"empty", ""},
        {"no tier", R"({"product_id":"p","fetched_at_ms":1,"ads":[]})"},
        {"negative time", R"({"product_id":"p","tier":"t","fetched_at_ms":-1,"ads":[]})"},
        {"fractional time", R"({"product_id":"p","tier":"t","fetched_at_ms":1.5,"ads":[]})"},
        {"time past u64", R"({"product_id":"p","tier":"t","fetched_at_ms":18446744073709551616,"ads":[]})"},
        {"ads not a list", R"({"product_id":"p","tier":"t","fetched_at_ms":1,"ads":{}})"},
        {"tier a number", R"({"product_id":"p","tier":1,"fetched_at_ms":1,"ads":[]})"},
        {"repeated key", R"({"product_id":"p","tier":"t","tier":"u","fetched_at_ms":1,"ads":[]})"},
        {"repeated unknown key", R"({"x":1,"product_id":"p","tier":"t","x":2,"fetched_at_ms":1,"ads":[]})"},
        {"trailing text", R"({"product_id":"p","tier":"t","fetched_at_ms":1,"ads":[]}x)"},
        {"two objects", R"({"product_id":"p","tier":"t","fetched_at_ms":1,"ads":[]}{})"},
        {"half written", R"({"product_id":"p","tier":"t","fetched_at_ms":1,"ads":[{"a")"},
        {"not UTF-8", "{\"product_id\":\"\xFF\",\"tier\":\"t\",\"fetched_at_ms\":1,\"ads\":[]}"},
        {"byte-order mark", "\xEF\xBB\xBF{\"product_id\":\"p\",\"tier\":\"t\",\"fetched_at_ms\":1,\"ads\":[]}"},
        {"an array", R"([1])"},
    };
    for (const Bad& b : bad) EXPECT_FALSE(ads::parse_ad_cache(b.text).has_value()) << b.label;
    // A key repeated inside an ad is the ad's own business.
    EXPECT_TRUE(ads::parse_ad_cache(
                    R"({"product_id":"p","tier":"t","fetched_at_ms":1,"ads":[{"a":1,"a":2}]})")
                    .has_value());
}

// The ads are written by the program's JSON writer as the JSON library's own
// compact dump writes them, so a cache reads back and is written again the same.
TEST(AdCache, AdsAreWrittenAsTheJsonLibraryWritesThem) {
    const char* ads[] = {
        R"({})",
        R"([])",
        R"({"b":1,"a":"x","c":{"z":[1,{"y":null}],"k":[]}})",
        R"({"quote\"and\\back":"tab\tline\nnul\u0000bell\u0007","del":"\u007f","/":"\/"})",
        R"({"中文":"广告 ☃ \ud83d\ude00"})",
        R"([true,false,null,0,-0,-1,-9223372036854775808,18446744073709551615])",
        R"([0.5,1.0,-2.25,1e21,1E-7,123456789012345678901234567890,0.1,3.141592653589793,5e-324])",
        R"("plain string")",
        R"({"a":1,"a":2})",
    };
    for (const char* text : ads) {
        SCOPED_TRACE(text);
        const auto ad = nlohmann::ordered_json::parse(text);
        const ads::AdCache cache{.product_id = "pé\"", .tier = "t", .fetched_at_ms = 5, .ads = {ad, ad}};
        EXPECT_EQ(ads::serialize_ad_cache(cache),
                  R"({"product_id":"pé\"","tier":"t","fetched_at_ms":5,"ads":[)" + ad.dump() + "," +
                      ad.dump() + "]}");
    }
}

TEST(AdCache, DataFolderIsAlwaysAbsolute) {
    struct Case {
        const char* label;
        std::map<std::string, std::string> env;
        std::optional<std::string> account;
        const char* folder;
    };
#if defined(_WIN32)
    // Windows: APPDATA as it is, or "C:\", and the folder after a backslash.
    const Case cases[] = {
        {"APPDATA", {{"APPDATA", "D:\\Roaming"}, {"HOME", "/h"}}, "/h", "D:\\Roaming\\Kestrilo"},
        {"APPDATA with its backslash", {{"APPDATA", "D:\\"}}, std::nullopt, "D:\\Kestrilo"},
        {"relative APPDATA", {{"APPDATA", "data"}}, std::nullopt, "data\\Kestrilo"},
        {"empty APPDATA", {{"APPDATA", ""}}, std::nullopt, "Kestrilo"},
        {"no APPDATA", {{"XDG_DATA_HOME", "/x"}}, "/h", "C:\\Kestrilo"},
    };
#else
    const Case cases[] = {
        {"APPDATA", {{"APPDATA", "/data/"}, {"XDG_DATA_HOME", "/x"}}, "/h", "/data/Kestrilo"},
        {"relative APPDATA", {{"APPDATA", "data"}, {"XDG_DATA_HOME", "/x//"}}, "/h", "/x/Kestrilo"},
        {"HOME", {{"XDG_DATA_HOME", "rel"}, {"HOME", "/home/a"}}, "/h", "/home/a/.local/share/Kestrilo"},
        {"account", {{"HOME", "rel"}}, "/home/b", "/home/b/.local/share/Kestrilo"},
        {"root", {}, std::nullopt, "/.local/share/Kestrilo"},
        {"root APPDATA", {{"APPDATA", "/"}}, std::nullopt, "/Kestrilo"},
    };
#endif
    for (const Case& c : cases) {
        const ads::EnvironmentText read = [&](const std::string& name) -> std::optional<std::string> {
            const auto found = c.env.find(name);
            if (found == c.env.end()) return std::nullopt;
            return found->second;
        };
        EXPECT_EQ(ads::app_data_dir(read, c.account), c.folder) << c.label;
    }
}

}  // namespace
}  // namespace kestrilo::testing

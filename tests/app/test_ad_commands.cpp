// The ads commands through the dispatch, with a temporary data folder and the
// browser opener replaced by a recorder.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/opened_sources.h"
#include "app/shared_state.h"
#include "command_fixture.h"
#include "scan/scan.h"
#include "support/image_builder.h"
#include "text/json_writer.h"
#include "support/os_texts.h"

namespace kestrilo::testing {
namespace {

namespace fs = std::filesystem;

class AdCommands : public CommandTest {
protected:
    void SetUp() override {
        system_.environment["APPDATA"] = dir_.path().string();
        start();
    }
    fs::path cache_file() const { return dir_ / "Kestrilo" / "ads-cache.json"; }
    void write_cache(std::string_view text) {
        fs::create_directories(dir_ / "Kestrilo");
        write_file(cache_file(), bytes_of(text));
    }

    TempDir dir_;
};

TEST_F(AdCommands, ActivationServer) {
    EXPECT_EQ(ok("activation_server"), R"("https://ads-srv.ktrl.test")");
    system_.environment["KESTRILO_ACTIVATION_URL"] = "https://other.example/";
    EXPECT_EQ(ok("activation_server"), R"("https://other.example/")");
}

TEST_F(AdCommands, SaveThenLoad) {
    EXPECT_EQ(ok("load_ads_cache"), "null");
    EXPECT_EQ(ok("save_ads_cache",
                  R"({"productId":"kestrilo","tier":"free","adsList":[{"url":"u","id":3},"x"],"_":1})"),
              "null");
    const std::string record =
        R"({"product_id":"kestrilo","tier":"free","fetched_at_ms":1700000000123,"ads":[{"url":"u","id":3},"x"]})";
    const Bytes saved = read_file(cache_file());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(saved.data()), saved.size()), record);
    EXPECT_EQ(ok("load_ads_cache"), record);
    // Only the cache lies in the folder: the temporary file was renamed over it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "Kestrilo"), fs::directory_iterator()), 1);

    system_.now_ms = -5;
    EXPECT_EQ(ok("save_ads_cache", R"({"productId":"p","tier":"t","adsList":[]})"), "null");
    EXPECT_EQ(ok("load_ads_cache"), R"({"product_id":"p","tier":"t","fetched_at_ms":0,"ads":[]})");

    // A call with bad arguments leaves the file as it was.
    error("save_ads_cache", R"({"productId":"q","tier":"t","adsList":null})");
    EXPECT_EQ(ok("load_ads_cache"), R"({"product_id":"p","tier":"t","fetched_at_ms":0,"ads":[]})");
}

TEST_F(AdCommands, DamagedCachesReadAsNone) {
    for (const char* text :
         {"", "{", R"({"product_id":"p","tier":"t","fetched_at_ms":1,"ads":[],"tier":"t"})",
          R"({"product_id":"p","fetched_at_ms":1,"ads":[]})"}) {
        write_cache(text);
        EXPECT_EQ(ok("load_ads_cache"), "null") << text;
    }
    write_cache(R"({"product_id":"p","tier":"t","fetched_at_ms":1,"ads":[],"more":{}})");
    EXPECT_EQ(ok("load_ads_cache"), R"({"product_id":"p","tier":"t","fetched_at_ms":1,"ads":[]})");
}

TEST_F(AdCommands, SaveFailsWithTheIoError) {
    write_file(dir_ / "Kestrilo", bytes_of("a file where the folder goes"));
    EXPECT_EQ(error("save_ads_cache", R"({"productId":"p","tier":"t","adsList":[]})"),
              os_text(kFileAtTheEnd));
}

// The data folder and the probe file lie on the file system of the image:
// while a scan, a preview or a recovery has the image open, a save and a probe
// answer null and write nothing, even once the image is renamed (the open
// handle, not the path, says what is being read); once the source is closed,
// both write again.
TEST_F(AdCommands, NothingOfOursIsWrittenOnAnOpenSourcesDevice) {
    const fs::path image = dir_ / "v.img";
    ImageBuilder().size(1 << 20).write(image);
    std::string path = R"({"path":)";
    text::append_json_string(path, image.string());
    const std::string row =
        R"({"id":"mft-1","volume":"v","name":"a.txt","parent":"p","size":1,"deleted":true,)"
        R"("method":"mft","runs":[],"resident":[65],"selected":true})";
    std::string target;
    text::append_json_string(target, (dir_ / "out").string());
    struct Case {
        const char* command;
        std::string arguments;
    };
    const Case cases[] = {
        {"scan_volume", path + R"(,"mode":"quick"})"},
        {"preview_file", path + R"(,"file":)" + row + "}"},
        {"recover_files", path + R"(,"files":[)" + row + R"(],"target":)" + target + "}"},
    };
    const std::string save = R"({"productId":"p","tier":"t","adsList":[]})";
    const fs::path probe_file = dir_ / "probe.txt";
    system_.environment["KESTRILO_PROBE_FILE"] = probe_file.string();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        fs::remove_all(dir_ / "Kestrilo");
        fs::remove(probe_file);
        {
            HeldRead held;
            ASSERT_TRUE(send(c.command, c.command, c.arguments));
            ASSERT_TRUE(held.wait_entered());
            EXPECT_EQ(ok("save_ads_cache", save), "null");
            EXPECT_EQ(ok("probe", R"({"tag":"x"})"), "null");
            fs::rename(image, dir_ / "renamed.img");
            EXPECT_EQ(ok("save_ads_cache", save), "null");
            EXPECT_EQ(ok("probe", R"({"tag":"x"})"), "null");
            EXPECT_FALSE(fs::exists(dir_ / "Kestrilo"));
            EXPECT_FALSE(fs::exists(probe_file));
            held.release();
            ASSERT_TRUE(log_.wait_reply(c.command).has_value());
            fs::rename(dir_ / "renamed.img", image);
        }
        EXPECT_EQ(ok("save_ads_cache", save), "null");
        EXPECT_EQ(ok("probe", R"({"tag":"x"})"), "null");
        EXPECT_TRUE(fs::exists(cache_file()));
        EXPECT_TRUE(fs::exists(probe_file));
    }
}

// The guard of our own files answers by the open sources' identities: an
// image's own file system is refused and another one is not; a source whose
// handle could not be examined refuses every folder while it is held.
TEST_F(AdCommands, TheGuardFollowsTheOpenSources) {
    const fs::path image = dir_ / "v.img";
    ImageBuilder().size(1 << 20).write(image);
    const auto here = platform::folder_identity(dir_.path().string());
    const auto elsewhere = platform::folder_identity("/proc");
    ASSERT_TRUE(here && elsewhere && !(*here == *elsewhere));
    app::SharedState& shared = *backend_->shared;
    EXPECT_TRUE(app::opened_sources_guard(shared)(*here));
    {
        auto held = app::open_held_volume(shared, image.string(), ntfs::LayoutNeed::BootOnly);
        ASSERT_TRUE(held.has_value());
        const platform::FolderGuard may_write = app::opened_sources_guard(shared);
        EXPECT_FALSE(may_write(*here));
        EXPECT_TRUE(may_write(*elsewhere));
        const std::uint64_t unknown = shared.sources.add(std::nullopt);
        EXPECT_FALSE(app::opened_sources_guard(shared)(*elsewhere));
        shared.sources.remove(unknown);
        EXPECT_TRUE(app::opened_sources_guard(shared)(*elsewhere));
    }
    EXPECT_TRUE(app::opened_sources_guard(shared)(*here));
    // A failed open holds nothing.
    EXPECT_FALSE(app::open_held_volume(shared, (dir_ / "none.img").string(),
                                       ntfs::LayoutNeed::BootOnly).has_value());
    EXPECT_TRUE(shared.sources.identities().empty());
}

TEST_F(AdCommands, OpenAdHosts) {
    system_.environment["AD_ALLOWED_HOSTS"] = " *.*.Partner.EXAMPLE , ";
    struct Case {
        const char* url;
        const char* reply;   // nullptr: opened
        const char* opened;  // what the opener got
    };
    const Case cases[] = {
        {"http://ads-srv.ktrl.test/", "广告链接必须是 https", nullptr},
        {"   ", "广告链接必须是 https", nullptr},
        {"", "广告链接必须是 https", nullptr},
        {"ftp://ktrl.test", "广告链接必须是 https", nullptr},
        {"https://", "广告链接缺少域名", nullptr},
        {"https://:8080/x", "广告链接缺少域名", nullptr},
        {"https://user@/x", "广告链接缺少域名", nullptr},
        {"https://[::1", "广告链接缺少域名", nullptr},
        {"https://a%25.ktrl.test", "广告链接缺少域名", nullptr},
        {"https://evil.test/", "广告域名不在白名单：evil.test", nullptr},
        {"https://evilktrl.test/", "广告域名不在白名单：evilktrl.test", nullptr},
        {"https://evil.test/?x=.ktrl.test", "广告域名不在白名单：evil.test", nullptr},
        {"https://evil.test#.ktrl.test", "广告域名不在白名单：evil.test", nullptr},
        {"https://evil.test\\.ktrl.test", "广告域名不在白名单：evil.test", nullptr},
        {"https://ktrl.test.evil.test/", "广告域名不在白名单：ktrl.test.evil.test", nullptr},
        {"https://[::1]/", "广告域名不在白名单：[::1]", nullptr},
        {"https://127.1/", "广告域名不在白名单：127.0.0.1", nullptr},
        {"https://other.example/", "广告域名不在白名单：other.example", nullptr},
        {" HTTPS://Ads-Srv.KTRL.test/Offer?id=1 ", nullptr, "https://ads-srv.ktrl.test/Offer?id=1"},
        {"https://ktrl.test", nullptr, "https://ktrl.test/"},
        {"https://x.y.ktrl.test.:443/a b", "广告域名不在白名单：x.y.ktrl.test.", nullptr},
        {"https://x.y.ktrl.test:443/a b", nullptr, "https://x.y.ktrl.test/a%20b"},
        {"https://ktrl.test@evil.test/", "广告域名不在白名单：evil.test", nullptr},
        {"https://user:pw@shop.ktrl.test:8443/", nullptr, "https://user:pw@shop.ktrl.test:8443/"},
        {"https://b.partner.example/", nullptr, "https://b.partner.example/"},
        {"https://%6Btrl.test/", nullptr, "https://ktrl.test/"},
        {"https:\\\\ktrl.test", "广告链接必须是 https", nullptr},
        {"https://\\ktrl.test\\a", nullptr, "https://ktrl.test/a"},
        {"https://\xEF\xBD\x8Btrl.test/", nullptr, "https://ktrl.test/"},  // full-width k
        {"https://B\xC3\xBC" "cher.KTRL.test/", nullptr, "https://xn--bcher-kva.ktrl.test/"},
        {"https://b\xC3\xBC" "cher-ktrl.test/", "广告域名不在白名单：xn--bcher-ktrl-9db.test", nullptr},
        {"https://evil.test%2Ektrl.test/", nullptr, "https://evil.test.ktrl.test/"},
        {"https://ktrl.test%2F.evil.test/", "广告链接缺少域名", nullptr},
        {"https://ktrl.test:443@evil.test/", "广告域名不在白名单：evil.test", nullptr},
        {"https://[2001:DB8::1]:8443/", "广告域名不在白名单：[2001:db8::1]", nullptr},
        {"https://ktrl.test./", "广告域名不在白名单：ktrl.test.", nullptr},
        {"https://ktrl.test../", "广告域名不在白名单：ktrl.test..", nullptr},
        {"https://ktrl.\ttest/a\nb", nullptr, "https://ktrl.test/ab"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        system_.opened.clear();
        std::string arguments = R"({"url":)";
        text::append_json_string(arguments, c.url);
        arguments += "}";
        const auto reply = call("open_ad", arguments);
        if (c.reply == nullptr) {
            EXPECT_FALSE(reply.is_error) << reply.text;
            EXPECT_EQ(reply.text, "null");
            EXPECT_EQ(system_.opened, std::vector<std::string>{c.opened});
        } else {
            EXPECT_TRUE(reply.is_error);
            EXPECT_EQ(reply.text, c.reply);
            EXPECT_TRUE(system_.opened.empty());
        }
    }
}

TEST_F(AdCommands, OpenAdReportsTheSpawnError) {
    system_.open_result = 2;
    EXPECT_EQ(error("open_ad", R"({"url":"https://ktrl.test/"})"), "打开浏览器失败 [code 2]");
}

TEST_F(AdCommands, ActivationUrlAddsNoHost) {
    system_.environment["KESTRILO_ACTIVATION_URL"] = "https://other.example";
    EXPECT_EQ(error("open_ad", R"({"url":"https://other.example/"})"),
              "广告域名不在白名单：other.example");
}

}  // namespace
}  // namespace kestrilo::testing

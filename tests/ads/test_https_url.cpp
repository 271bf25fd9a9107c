// The URL parser behind open_ad against the forms a browser gives, and the
// allow-list built from the environment.
#include <gtest/gtest.h>

#include <map>

#include "ads/ads.h"

namespace kestrilo::testing {
namespace {

TEST(HttpsUrl, ParsesAndSerializesAsABrowser) {
    struct Case {
        const char* input;
        const char* host;        // nullptr: no URL
        const char* serialized;
    };
    const Case cases[] = {
        {"https://Ads-Srv.KTRL.test", "ads-srv.ktrl.test", "https://ads-srv.ktrl.test/"},
        {"HTTPS://a.test/Path?Q=1#F", "a.test", "https://a.test/Path?Q=1#F"},
        {"https://user:pa ss@a.test:8443/x", "a.test", "https://user:pa%20ss@a.test:8443/x"},
        {"https://a@b@c.test/", "c.test", "https://a%40b@c.test/"},
        {"https://@c.test/", "c.test", "https://c.test/"},
        {"https://a.test:443/", "a.test", "https://a.test/"},
        {"https://a.test:0443", "a.test", "https://a.test/"},
        {"https://a.test:/", "a.test", "https://a.test/"},
        {"https://a.test:65536/", nullptr, nullptr},
        {"https://a.test:8x/", nullptr, nullptr},
        {"https://:443/", nullptr, nullptr},
        {"https://", nullptr, nullptr},
        {"https://user@", nullptr, nullptr},
        {"https://user@:1/", nullptr, nullptr},
        {"https:\\\\a.test\\b\\c", "a.test", "https://a.test/b/c"},
        {"https:////a.test/", "a.test", "https://a.test/"},
        {"https://evil.test\\@ktrl.test/", "evil.test", "https://evil.test/@ktrl.test/"},
        {"https://evil.test?.ktrl.test", "evil.test", "https://evil.test/?.ktrl.test"},
        {"https://evil.test#.ktrl.test", "evil.test", "https://evil.test/#.ktrl.test"},
        {"https://a.test./", "a.test.", "https://a.test./"},
        {"https://ads%2Dsrv%2Ektrl.test/", "ads-srv.ktrl.test", "https://ads-srv.ktrl.test/"},
        {"https://a%25b.test/", nullptr, nullptr},
        {"https://a%20b.test/", nullptr, nullptr},
        {"https://a<b.test/", nullptr, nullptr},
        {"https://B\xC3\xBC" "cher.test/", "xn--bcher-kva.test", "https://xn--bcher-kva.test/"},
        {"https://fa\xC3\x9F.test/", "xn--fa-hia.test", "https://xn--fa-hia.test/"},
        {"https://%E4%BE%8B\xE3\x80\x82test/", "xn--fsq.test", "https://xn--fsq.test/"},
        {"https://xn--bcher-kva.test/", "xn--bcher-kva.test", "https://xn--bcher-kva.test/"},
        {"https://xn--a.test/", nullptr, nullptr},
        {"https://%FF.test/", nullptr, nullptr},
        {"https://0x7f.1/", "127.0.0.1", "https://127.0.0.1/"},
        {"https://2130706433/", "127.0.0.1", "https://127.0.0.1/"},
        {"https://0177.0.0.1/", "127.0.0.1", "https://127.0.0.1/"},
        {"https://1.2.3.4./", "1.2.3.4", "https://1.2.3.4/"},
        {"https://1.2.3.256/", nullptr, nullptr},
        {"https://1.2.3.4.5/", nullptr, nullptr},
        {"https://a.0x/", nullptr, nullptr},  // ends in a number, so must be an address
        {"https://[::1]:8080/", "[::1]", "https://[::1]:8080/"},
        {"https://[0:0:0:0:0:0:0:1]/", "[::1]", "https://[::1]/"},
        {"https://[2001:DB8:0:0:1:0:0:1]/", "[2001:db8::1:0:0:1]", "https://[2001:db8::1:0:0:1]/"},
        {"https://[::ffff:1.2.3.4]/", "[::ffff:102:304]", "https://[::ffff:102:304]/"},
        {"https://[::1/", nullptr, nullptr},
        {"https://[1:2:3:4:5:6:7:8:9]/", nullptr, nullptr},
        {"https://a.test/a/./b/../c/%2e%2E/d", "a.test", "https://a.test/a/d"},
        {"https://a.test/\xE4\xBE\x8B?\xE4\xBE\x8B'#\xE4\xBE\x8B`", "a.test",
         "https://a.test/%E4%BE%8B?%E4%BE%8B%27#%E4%BE%8B%60"},
        {" \thttps://a.te\nst/ \n", "a.test", "https://a.test/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        const auto url = ads::parse_https_url(c.input);
        if (c.host == nullptr) {
            EXPECT_FALSE(url.has_value()) << url->serialized;
            continue;
        }
        ASSERT_TRUE(url.has_value());
        EXPECT_EQ(url->host, c.host);
        EXPECT_EQ(url->serialized, c.serialized);
    }
}

TEST(HttpsUrl, AllowList) {
    std::map<std::string, std::string> env;
    const ads::EnvironmentText read = [&](const std::string& name) -> std::optional<std::string> {
        const auto found = env.find(name);
        if (found == env.end()) return std::nullopt;
        return found->second;
    };
    EXPECT_EQ(ads::allowed_hosts(read),
              (std::vector<std::string>{"ads-srv.ktrl.test", "ktrl.test"}));
    env["AD_ALLOWED_HOSTS"] = "  *.*.Partner.Example\u3000, ,*.,X.test";
    EXPECT_EQ(ads::allowed_hosts(read), (std::vector<std::string>{"ads-srv.ktrl.test", "ktrl.test",
                                                                  "partner.example", "x.test"}));

    const auto allowed = ads::allowed_hosts(read);
    for (const char* host : {"ktrl.test", "a.ktrl.test", "a.b.partner.example"})
        EXPECT_TRUE(ads::host_allowed(host, allowed)) << host;
    // The host is compared as parsed: a trailing dot is part of it.
    for (const char* host : {"evilktrl.test", "ktrl.test.evil", "test", "ktrl.tes", ".", "ktrl.test.",
                             "a.ktrl.test."})
        EXPECT_FALSE(ads::host_allowed(host, allowed)) << host;
    env["AD_ALLOWED_HOSTS"] = "ktrl.test.";
    const auto dotted = ads::allowed_hosts(read);
    EXPECT_TRUE(ads::host_allowed("ktrl.test.", dotted));
    EXPECT_TRUE(ads::host_allowed("a.ktrl.test.", dotted));
}

TEST(HttpsUrl, DefaultServerShapes) {
    EXPECT_EQ("https://" + std::string(ads::DEFAULT_AD_ALLOWED_HOSTS[0]), ads::DEFAULT_ADS_SERVER_URL);
    EXPECT_TRUE(ads::DEFAULT_AD_ALLOWED_HOSTS[0].ends_with("." + std::string(ads::DEFAULT_AD_ALLOWED_HOSTS[1])));
}

}  // namespace
}  // namespace kestrilo::testing

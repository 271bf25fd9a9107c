// The ads panel's back end: the ads server's address, the cache file in the
// program's data folder, and the check of an ad's link before it is opened.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/platform.h"

namespace kestrilo::ads {

// The built-in ads server and the hosts an ad's link may go to: the server's
// host and its registrable domain (every host under it passes). The names lie
// under the reserved ".test" domain, which no one can own.
inline constexpr std::string_view DEFAULT_ADS_SERVER_URL = "https://ads-srv.ktrl.test";
inline constexpr std::array<std::string_view, 2> DEFAULT_AD_ALLOWED_HOSTS = {
    "ads-srv.ktrl.test", "ktrl.test"};

inline constexpr std::string_view AD_CACHE_FILE = "ads-cache.json";

// Reads an environment variable that counts as set (present, not empty, valid
// UTF-8); nothing otherwise.
using EnvironmentText = std::function<std::optional<std::string>(const std::string& name)>;

// ---------------------------------------------------------------------------
// The cache (ad_cache.cpp)

struct AdCache {
    std::string product_id{};
    std::string tier{};
    std::uint64_t fetched_at_ms = 0;
    std::vector<nlohmann::ordered_json> ads{};  // as the page passed them, keys in its order
    bool operator==(const AdCache&) const = default;
};

// {"product_id":…,"tier":…,"fetched_at_ms":…,"ads":[…]}, compact.
std::string serialize_ad_cache(const AdCache& cache);

// The record in a cache file's text; nothing when the text is not exactly one
// JSON object holding each of the four keys once with its type (other keys are
// skipped).
std::optional<AdCache> parse_ad_cache(std::string_view text);

// The program's data folder. Linux, always absolute: $APPDATA/Kestrilo when
// APPDATA is an absolute path, else $XDG_DATA_HOME/Kestrilo when that is, else
// ~/.local/share/Kestrilo with ~ the HOME folder or the account's home ("/"
// when neither is absolute). Windows: APPDATA (or "C:\" when it is not set)
// joined with Kestrilo by a backslash.
std::string app_data_dir(const EnvironmentText& environment,
                         const std::optional<std::string>& account_home);

// The cache in the folder, or nothing on any fault.
std::optional<AdCache> load_ad_cache(const std::string& data_dir);

// Makes the folder like mkdir -p and replaces the cache file whole; the I/O
// error's text on failure. False, with nothing made, when the guard refuses a
// folder on the way (see OutputFolder::make).
std::expected<bool, std::string> save_ad_cache(const std::string& data_dir, const AdCache& cache,
                                               const platform::FolderGuard& may_write);

// The ads list of a save call, with the page's key order, from the call's
// argument text; nothing when `adsList` is not an array.
std::optional<std::vector<nlohmann::ordered_json>> ads_list_argument(std::string_view arguments);

// Milliseconds since 1970 as the cache stamps them: 0 before 1970.
std::uint64_t cache_stamp(std::int64_t now_ms);

// ---------------------------------------------------------------------------
// Links (https_url.cpp, open_ad.cpp)

// An https URL as the WHATWG URL Standard parses it: the host in its parsed
// form (lower-case ASCII, IDNA applied; an IPv4 address in dotted decimal;
// an IPv6 address in brackets, compressed) and the URL serialized again.
struct HttpsUrl {
    std::string host;
    std::string serialized;
};

// Nothing when the text is no https URL with a host.
std::optional<HttpsUrl> parse_https_url(std::string_view text);

// The allow-list: the built-in hosts, then those of AD_ALLOWED_HOSTS.
std::vector<std::string> allowed_hosts(const EnvironmentText& environment);

bool host_allowed(std::string_view host, const std::vector<std::string>& allowed);

// Hands a URL to the browser; 0, or the error number of the failed start.
using UrlOpener = std::function<int(const std::string& url)>;

// Checks the link and opens it as parsed; the refusal's text otherwise.
std::expected<void, std::string> open_ad(std::string_view url, const EnvironmentText& environment,
                                         const UrlOpener& opener);

}  // namespace kestrilo::ads

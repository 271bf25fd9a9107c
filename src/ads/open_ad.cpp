// open_ad: an ad's link opens in the browser only when it is https and its
// host, as the URL parser reads it, is on the allow-list; what opens is the
// link as that parser serialized it, so the browser goes to the host that
// passed.
#include <algorithm>

#include "ads/ads.h"
#include "ads/messages.h"
#include "text/text.h"

namespace kestrilo::ads {
std::vector<std::string> allowed_hosts(const EnvironmentText& environment) {
    std::vector<std::string> hosts(DEFAULT_AD_ALLOWED_HOSTS.begin(), DEFAULT_AD_ALLOWED_HOSTS.end());
    const auto extra = environment("AD_ALLOWED_HOSTS");
    if (!extra) return hosts;
    std::string_view rest = *extra;
    while (true) {
        const auto comma = rest.find(',');
        std::string_view entry = text::trim(rest.substr(0, comma));
        while (entry.starts_with("*.")) entry.remove_prefix(2);
        if (!entry.empty()) hosts.push_back(text::ascii_lower(entry));
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return hosts;
}

// The host as the parser gave it: "ktrl.test." names the same DNS host as
// "ktrl.test" but is another text, allowed only when the list holds it so.
bool host_allowed(std::string_view host, const std::vector<std::string>& allowed) {
    return std::any_of(allowed.begin(), allowed.end(), [host](const std::string& entry) {
        return host == entry ||
               (host.size() > entry.size() && host.ends_with(entry) &&
                host[host.size() - entry.size() - 1] == '.');
    });
}

std::expected<void, std::string> open_ad(std::string_view url, const EnvironmentText& environment,
                                         const UrlOpener& opener) {
    const std::string_view trimmed = text::trim(url);
    if (trimmed.size() < 8 || text::ascii_lower(trimmed.substr(0, 8)) != "https://")
        return std::unexpected(messages::kNotHttps);
    const auto parsed = parse_https_url(trimmed);
    if (!parsed || parsed->host.empty()) return std::unexpected(messages::kNoHost);
    if (!host_allowed(parsed->host, allowed_hosts(environment)))
        return std::unexpected(text::fill_slots(messages::kHostNotAllowed, {parsed->host}));
    if (const int error = opener(parsed->serialized); error != 0)
        return std::unexpected(text::fill_slots(messages::kBrowserFailed, {std::to_string(error)}));
    return {};
}

}  // namespace kestrilo::ads

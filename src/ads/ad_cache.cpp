// The ads cache: one compact JSON object in "ads-cache.json" in the program's
// data folder. A save writes a temporary file and renames it over the cache,
// so a crash leaves the old cache or the new one; a load takes the file only
// when it is exactly the record (each key once: the JSON reader keeps the last
// of repeated keys silently, so repeats are caught while parsing) and reads
// anything else as no cache.
#include <set>

#include "ads/ads.h"
#include "platform/platform.h"
#include "platform/system.h"
#include "text/json_writer.h"
#include "text/text.h"

namespace kestrilo::ads {
namespace {

std::string join_folder(std::string_view base, std::string_view name) {
    while (base.size() > 1 && base.back() == '/') base.remove_suffix(1);
    std::string out(base == "/" ? "" : base);
    out += '/';
    out += name;
    return out;
}

bool absolute(const std::optional<std::string>& path) { return path && path->starts_with('/'); }

}  // namespace

std::string serialize_ad_cache(const AdCache& cache) {
    std::string out = "{\"product_id\":";
    text::append_json_string(out, cache.product_id);
    out += ",\"tier\":";
    text::append_json_string(out, cache.tier);
    out += ",\"fetched_at_ms\":" + std::to_string(cache.fetched_at_ms) + ",\"ads\":[";
    for (std::size_t i = 0; i < cache.ads.size(); ++i) {
        if (i > 0) out += ',';
        out += cache.ads[i].dump();
    }
    out += "]}";
    return out;
}

std::optional<AdCache> parse_ad_cache(std::string_view text) {
    // The reader would skip a byte-order mark; the cache never holds one.
    if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
    bool repeated = false;
    std::set<std::string> keys;
    const nlohmann::ordered_json::parser_callback_t watch =
        [&](int depth, nlohmann::ordered_json::parse_event_t event, nlohmann::ordered_json& parsed) {
            if (depth == 1 && event == nlohmann::ordered_json::parse_event_t::key &&
                !keys.insert(parsed.get<std::string>()).second) {
                repeated = true;
            }
            return true;
        };
    const auto value = nlohmann::ordered_json::parse(text, watch, false);
    if (value.is_discarded() || repeated || !value.is_object()) return std::nullopt;

    const auto product = value.find("product_id");
    const auto tier = value.find("tier");
    const auto fetched = value.find("fetched_at_ms");
    const auto ads = value.find("ads");
    const auto end = value.end();
    if (product == end || !product->is_string()) return std::nullopt;
    if (tier == end || !tier->is_string()) return std::nullopt;
    if (fetched == end || !fetched->is_number_unsigned()) return std::nullopt;
    if (ads == end || !ads->is_array()) return std::nullopt;

    AdCache cache;
    cache.product_id = product->get<std::string>();
    cache.tier = tier->get<std::string>();
    cache.fetched_at_ms = fetched->get<std::uint64_t>();
    cache.ads.assign(ads->begin(), ads->end());
    return cache;
}

std::string app_data_dir(const EnvironmentText& environment,
                         const std::optional<std::string>& account_home) {
    constexpr std::string_view kFolder = "Kestrilo";
    if (const auto base = environment("APPDATA"); absolute(base)) return join_folder(*base, kFolder);
    if (const auto base = environment("XDG_DATA_HOME"); absolute(base))
        return join_folder(*base, kFolder);
    std::string home = "/";
    if (const auto value = environment("HOME"); absolute(value)) {
        home = *value;
    } else if (absolute(account_home) && text::is_valid_utf8(*account_home)) {
        home = *account_home;
    }
    return join_folder(join_folder(join_folder(home, ".local"), "share"), kFolder);
}

std::optional<AdCache> load_ad_cache(const std::string& data_dir) {
    const auto text = platform::read_whole_file(join_folder(data_dir, AD_CACHE_FILE));
    if (!text) return std::nullopt;
    return parse_ad_cache(*text);
}

std::expected<bool, std::string> save_ad_cache(const std::string& data_dir, const AdCache& cache,
                                               const platform::FolderGuard& may_write) {
    if (auto made = platform::OutputFolder::make(data_dir, may_write); !made) {
        if (made.error().refused) return false;
        return std::unexpected(platform::io_error_text(made.error().io));
    }
    if (auto wrote = platform::replace_file(join_folder(data_dir, AD_CACHE_FILE),
                                            serialize_ad_cache(cache));
        !wrote) {
        return std::unexpected(platform::write_error_text(wrote.error()));
    }
    return true;
}

std::optional<std::vector<nlohmann::ordered_json>> ads_list_argument(std::string_view arguments) {
    const auto value = nlohmann::ordered_json::parse(arguments, nullptr, false);
    if (value.is_discarded() || !value.is_object()) return std::nullopt;
    const auto list = value.find("adsList");
    if (list == value.end() || !list->is_array()) return std::nullopt;
    return std::vector<nlohmann::ordered_json>(list->begin(), list->end());
}

std::uint64_t cache_stamp(std::int64_t now_ms) {
    return now_ms < 0 ? 0 : static_cast<std::uint64_t>(now_ms);
}

}  // namespace kestrilo::ads

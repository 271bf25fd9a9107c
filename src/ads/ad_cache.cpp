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

#if defined(_WIN32)
std::string join_folder(std::string_view base, std::string_view name) {
    std::string out(base);
    if (!out.empty() && !out.ends_with('\\') && !out.ends_with('/')) out += '\\';
    out += name;
    return out;
}
#else
std::string join_folder(std::string_view base, std::string_view name) {
    while (base.size() > 1 && base.back() == '/') base.remove_suffix(1);
    std::string out(base == "/" ? "" : base);
    out += '/';
    out += name;
    return out;
}

bool absolute(const std::optional<std::string>& path) { return path && path->starts_with('/'); }
#endif

// A value as the page passed it, through the program's JSON writer, with the
// keys of its objects in the page's order.
void write_value(text::JsonWriter& w, const nlohmann::ordered_json& value) {
    using Type = nlohmann::ordered_json::value_t;
    switch (value.type()) {
        case Type::object:
            w.open('{');
            for (const auto& [key, member] : value.items()) {
                w.key(key);
                write_value(w, member);
            }
            w.close('}');
            return;
        case Type::array:
            w.array(value, [&w](const nlohmann::ordered_json& element) { write_value(w, element); });
            return;
        case Type::string: text::append_json_string(w.out(), value.get_ref<const std::string&>()); return;
        case Type::boolean: w.out().append(value.get<bool>() ? "true" : "false"); return;
        case Type::number_unsigned: text::append_json_u64(w.out(), value.get<std::uint64_t>()); return;
        case Type::number_integer: text::append_json_i64(w.out(), value.get<std::int64_t>()); return;
        case Type::number_float:
            // A fraction's digits as the JSON reader's own library gives them
            // (its shortest form that reads back the same), so that the
            // numbers of a cache written before are written again unchanged.
            w.out().append(value.dump());
            return;
        case Type::null:
        case Type::binary:  // never made by the reader
        case Type::discarded: break;
    }
    w.out().append("null");
}

}  // namespace

std::string serialize_ad_cache(const AdCache& cache) {
    std::string out;
    text::JsonWriter w(out, text::JsonStyle::Compact);
    w.open('{');
    w.member("product_id", cache.product_id);
    w.member("tier", cache.tier);
    w.member("fetched_at_ms", cache.fetched_at_ms);
    w.key("ads");
    w.array(cache.ads, [&w](const nlohmann::ordered_json& ad) { write_value(w, ad); });
    w.close('}');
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

#if defined(_WIN32)
// Windows: APPDATA, or the system drive's root, joined with the folder by a
// backslash unless the base ends with one; an empty base gives the bare name.
std::string app_data_dir(const EnvironmentText& environment, const std::optional<std::string>&) {
    constexpr std::string_view kFolder = "Kestrilo";
    const std::string base = environment("APPDATA").value_or("C:\\");
    if (base.empty()) return std::string(kFolder);
    return base + (base.ends_with('\\') ? "" : "\\") + std::string(kFolder);
}
#else
// Linux: APPDATA or XDG_DATA_HOME when absolute, else the home's
// .local/share.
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
#endif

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

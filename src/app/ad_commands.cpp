// The ads panel's commands over the ads back end: the server's address, the
// cache in the data folder, and the opening of an ad's link.
#include "ads/ads.h"
#include "app/command_bodies.h"
#include "scan/json.h"
#include "text/json_writer.h"

namespace kestrilo::app {
namespace {

// The returned function keeps a reference to shared, so it must not outlive it.
ads::EnvironmentText environment_of(SharedState& shared) {
    return [&shared](const std::string& name) { return shared.env_text(name); };
}

// Recomputed on every load and save; the account home is asked for only when that callback is set.
std::string data_dir(SharedState& shared) {
    const auto home = shared.options.account_home ? shared.options.account_home() : std::nullopt;
    return ads::app_data_dir(environment_of(shared), home);
}

}  // namespace

// KESTRILO_ACTIVATION_URL overrides the built-in server address, and the reply is the address as a
// single JSON string.
void activation_server(SharedState& shared, std::string, ReplyHandle& reply) {
    const auto url = shared.env_text("KESTRILO_ACTIVATION_URL");
    std::string out;
    text::append_json_string(out, url ? *url : std::string(ads::DEFAULT_ADS_SERVER_URL));
    reply.resolve(std::move(out));
}

void load_ads_cache(SharedState& shared, std::string, ReplyHandle& reply) {
    const auto cache = ads::load_ad_cache(data_dir(shared));
    // A missing, unreadable or malformed cache resolves as JSON null instead of rejecting.
    reply.resolve(cache ? ads::serialize_ad_cache(*cache) : "null");
}

void save_ads_cache(SharedState& shared, std::string arguments, ReplyHandle& reply) {
    const Arguments args("save_ads_cache", arguments);
    auto product = args.text("productId");
    if (!product) return reply.reject(std::move(product.error()));
    auto tier = args.text("tier");
    if (!tier) return reply.reject(std::move(tier.error()));
    auto list = args.value("adsList");
    if (!list) return reply.reject(std::move(list.error()));
    if (!(*list)->is_array())
        return reply.reject(args.error("adsList", scan::json_invalid_type(**list, "a sequence")));

    ads::AdCache cache;
    cache.product_id = std::move(*product);
    cache.tier = std::move(*tier);
    // A missing clock stamps 0, as does a time before 1970.
    cache.fetched_at_ms = ads::cache_stamp(shared.options.now_ms ? shared.options.now_ms() : 0);
    // adsList was checked above, but it is read again from the raw text so that each ad keeps the
    // page's key order.
    cache.ads = ads::ads_list_argument(arguments).value_or(std::vector<nlohmann::ordered_json>{});

    // Nothing of ours is written onto a volume that is being read for recovery:
    // such a save is skipped.
    if (auto saved = ads::save_ad_cache(data_dir(shared), cache, opened_sources_guard(shared)); !saved)
        return reply.reject(std::move(saved.error()));
    // A save the guard refuses returns false and still resolves as success; only a failed write
    // rejects.
    reply.resolve("null");
}

void open_ad(SharedState& shared, std::string arguments, ReplyHandle& reply) {
    const Arguments args("open_ad", arguments);
    auto url = args.text("url");
    if (!url) return reply.reject(std::move(url.error()));
    // ads::open_ad checks the link and starts the browser, and its refusal text goes to the page
    // unchanged.
    auto opened = ads::open_ad(*url, environment_of(shared), shared.options.open_url);
    if (!opened) return reply.reject(std::move(opened.error()));
    reply.resolve("null");
}

}  // namespace kestrilo::app

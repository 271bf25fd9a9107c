// The ads panel's commands.
#include "app/command_bodies.h"
#include "scan/scan.h"

namespace kestrilo::app {

void activation_server(SharedState&, std::string_view, ReplyHandle& reply) { reply.resolve("\"\""); }
void load_ads_cache(SharedState&, std::string_view, ReplyHandle& reply) { reply.resolve("null"); }
void save_ads_cache(SharedState&, std::string_view arguments, ReplyHandle& reply) {
    const Arguments args("save_ads_cache", arguments);
    auto product = args.text("productId");
    if (!product) return reply.reject(product.error());
    auto tier = args.text("tier");
    if (!tier) return reply.reject(tier.error());
    auto list = args.value("adsList");
    if (!list) return reply.reject(list.error());
    if (!(*list)->is_array())
        return reply.reject(args.error("adsList", scan::json_invalid_type(**list, "a sequence")));
    reply.resolve("null");
}
void open_ad(SharedState&, std::string_view arguments, ReplyHandle& reply) {
    const Arguments args("open_ad", arguments);
    auto url = args.text("url");
    if (!url) return reply.reject(url.error());
    reply.resolve("null");
}

}  // namespace kestrilo::app

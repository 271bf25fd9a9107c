// The application's fixed configuration: identity, the one window and the
// policy its page is served with.
#include "shell/shell.h"
#include "text/text.h"

namespace kestrilo::shell {
namespace {

constexpr std::string_view kVersionText = "1.0.0";

// Our one scheme serves the page, so it is the scheme the policy names;
// commands travel through the engine's message handler, which the policy does
// not govern. The page's style and script are inline: the policy allows
// 'unsafe-inline' and carries no hash or nonce, either of which would make
// the engine ignore 'unsafe-inline' in its directive.
constexpr std::string_view kPolicy =
    "default-src * 'unsafe-inline' 'unsafe-eval' data: blob: kestrilo:; "
    "script-src * 'unsafe-inline' 'unsafe-eval' 'self'; "
    "connect-src * 'self' http: https: kestrilo:";

// A decimal number without a sign or a leading zero.
std::optional<std::uint64_t> version_part(std::string_view part) {
    if (part.starts_with('+') || (part.size() > 1 && part.front() == '0')) return std::nullopt;
    return text::read_decimal_u64(part);
}

}  // namespace

std::expected<Version, std::string> parse_version(std::string_view text) {
    const auto first = text.find('.');
    const auto second = first == std::string_view::npos ? first : text.find('.', first + 1);
    if (second == std::string_view::npos)
        return std::unexpected("invalid version \"" + std::string(text) + "\"");
    const auto major = version_part(text.substr(0, first));
    const auto minor = version_part(text.substr(first + 1, second - first - 1));
    const auto patch = version_part(text.substr(second + 1));
    if (!major || !minor || !patch)
        return std::unexpected("invalid version \"" + std::string(text) + "\"");
    return Version{*major, *minor, *patch};
}

std::string content_security_policy() { return std::string(kPolicy); }

std::expected<AppConfig, std::string> build_app_config() {
    auto version = parse_version(kVersionText);
    if (!version) return std::unexpected(version.error());
    AppConfig config{
        .identity = {.product_name = "Kestrilo",
                     .version = *version,
                     .identifier = "com.tolvenix.kestrilo"},
        .window = {.label = "main",
                   .title = "Kestrilo - Corvane",
                   .width = 1120,
                   .height = 760,
                   .min_width = 800,
                   .min_height = 600},
        .content_security_policy = content_security_policy(),
        .page = embedded_page(),
        .window_icon_png = embedded_window_icon(),
    };
    if (config.page.compressed.empty() || config.window_icon_png.empty())
        return std::unexpected("the embedded page or the window icon is missing");
    return config;
}

}  // namespace kestrilo::shell

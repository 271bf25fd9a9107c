// The embedded page's text: its inline script, its decompression and the
// style nonce filled in when it is served.
#include <brotli/decode.h>
#include <glib.h>

#include <memory>

#include "shell/shell.h"

namespace kestrilo::shell {

std::optional<std::string_view> inline_script(std::string_view html) {
    constexpr std::string_view kOpen = "<script";
    constexpr std::string_view kClose = "</script>";
    std::size_t at = 0;
    while ((at = html.find(kOpen, at)) != std::string_view::npos) {
        const auto tag_end = html.find('>', at);
        if (tag_end == std::string_view::npos) return std::nullopt;
        const auto tag = html.substr(at, tag_end - at);
        const auto close = html.find(kClose, tag_end + 1);
        if (close == std::string_view::npos) return std::nullopt;
        // An element that loads its code from elsewhere has no inline text.
        if (tag.find(" src") == std::string_view::npos)
            return html.substr(tag_end + 1, close - tag_end - 1);
        at = close + kClose.size();
    }
    return std::nullopt;
}

std::string sha256_hash_source(std::string_view text) {
    GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
    g_checksum_update(checksum, reinterpret_cast<const guchar*>(text.data()),
                      static_cast<gssize>(text.size()));
    guint8 digest[32];
    gsize length = sizeof digest;
    g_checksum_get_digest(checksum, digest, &length);
    g_checksum_free(checksum);
    std::unique_ptr<gchar, decltype(&g_free)> base64(g_base64_encode(digest, length), g_free);
    return std::string("'sha256-") + base64.get() + "'";
}

std::expected<std::string, std::string> decompress_page(const EmbeddedPage& page) {
    std::string plain(page.plain_size, '\0');
    std::size_t decoded = plain.size();
    const auto status = BrotliDecoderDecompress(page.compressed.size(), page.compressed.data(),
                                                &decoded, reinterpret_cast<std::uint8_t*>(plain.data()));
    if (status != BROTLI_DECODER_RESULT_SUCCESS || decoded != page.plain_size)
        return std::unexpected("the embedded page does not decompress");
    return plain;
}

std::string fill_style_nonce(std::string html, std::string_view nonce) {
    std::size_t at = 0;
    while ((at = html.find(kStyleNoncePlaceholder, at)) != std::string::npos) {
        html.replace(at, kStyleNoncePlaceholder.size(), nonce);
        at += nonce.size();
    }
    return html;
}

bool is_own_page_uri(std::string_view uri) {
    // The scheme, then "://": "kestrilo:" alone or "kestrilox://" is not ours.
    return uri.size() > kScheme.size() + 3 && uri.starts_with(kScheme) &&
           uri.substr(kScheme.size(), 3) == "://";
}

}  // namespace kestrilo::shell

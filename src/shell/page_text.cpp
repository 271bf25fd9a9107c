// The embedded page's text, decompressed when it is served, and the addresses
// that are the page's own.
#include <brotli/decode.h>

#include "shell/shell.h"

namespace kestrilo::shell {

std::expected<std::string, std::string> decompress_page(const EmbeddedPage& page) {
    std::string plain(page.plain_size, '\0');
    std::size_t decoded = plain.size();
    const auto status = BrotliDecoderDecompress(page.compressed.size(), page.compressed.data(),
                                                &decoded, reinterpret_cast<std::uint8_t*>(plain.data()));
    if (status != BROTLI_DECODER_RESULT_SUCCESS || decoded != page.plain_size)
        return std::unexpected("the embedded page does not decompress");
    return plain;
}

bool is_own_page_uri(std::string_view uri) {
    // The scheme, then "://": "kestrilo:" alone or "kestrilox://" is not ours.
    return uri.size() > kScheme.size() + 3 && uri.starts_with(kScheme) &&
           uri.substr(kScheme.size(), 3) == "://";
}

}  // namespace kestrilo::shell

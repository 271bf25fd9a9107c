/*
 * The text after a name's last dot, or the whole name when it has none: "a.tar.gz" gives "gz".
 */
#include "text/text.h"

namespace kestrilo::text {

std::string_view extension_of(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    return dot == std::string_view::npos ? name : name.substr(dot + 1);
}

}  // namespace kestrilo::text

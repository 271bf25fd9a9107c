// The window's one navigation: the first load of the page. Every load after it
// is refused, the page's own address included (a reload, a query, a fragment
// that comes with a reload): a new load would lose the rows and the bridge. A
// move to a fragment within the page is no load; the engine makes it without
// asking, and it keeps the page.
#include "shell/shell.h"

namespace kestrilo::shell {

bool PageNavigation::allow(std::string_view uri) {
    if (loaded_ || uri != kPageUri) return false;
    loaded_ = true;
    return true;
}

}  // namespace kestrilo::shell

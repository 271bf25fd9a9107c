#!/usr/bin/env bash
# Makes the wine prefix that the Windows build's tests run in, once: at
# $WINEPREFIX when it is set and holds no prefix yet (a prefix already there is
# left as it is), and waits until its wine server has stopped, so that drive
# letters linked in its dosdevices afterwards are seen by the next start.
#
#   WINEPREFIX=DIR scripts/wine-prefix.sh
#
# wine64 is taken from $KESTRILO_WINE64 (default /usr/lib/wine/wine64, Debian's
# wine64 package). Mono and Gecko are not installed into it: nothing here
# needs .NET or a browser engine, and fetching them would need the network.
set -euo pipefail
: "${WINEPREFIX:?set WINEPREFIX to the prefix folder}"
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wine=${KESTRILO_WINE64:-/usr/lib/wine/wine64}
wineserver=$(dirname "$wine")/wineserver
[[ -x $wine && -x $wineserver ]] || {
    echo "$0: $wine or its wineserver not found: install the Debian package wine64" >&2
    exit 1
}
if [[ ! -f $WINEPREFIX/system.reg ]]; then
    mkdir -p "$WINEPREFIX"
    if ! said=$("$wine" wineboot --init 2>&1); then
        echo "$said" >&2
        echo "$0: wineboot could not make the prefix $WINEPREFIX" >&2
        exit 1
    fi
fi
"$wineserver" -w

#!/usr/bin/env bash
# Configures and builds into the given folder (default: build). Extra arguments
# go to cmake's configure step.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-build}
shift || true
# Line tables only (-g1): enough for the sanitizers' reports and a debugger's
# backtrace, while full debug information costs about a third more of each
# file's compile time.
cmake -S "$root" -B "$root/$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" "$@" >/dev/null
cmake --build "$root/$dir" -j"$(nproc)"

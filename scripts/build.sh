#!/bin/sh
# Configures and builds into the directory given (default: build); further
# arguments go to cmake.
set -eu
cd "$(dirname "$0")/.."
dir="${1:-build}"
[ $# -gt 0 ] && shift
cmake -S . -B "$dir" -DRADIODEMO_WERROR=ON "$@" >/dev/null
cmake --build "$dir" -j "$(nproc)"

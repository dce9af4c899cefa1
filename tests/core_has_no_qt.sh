#!/bin/sh
# The folder of a file tells whether it may include Qt: only the window
# program under app/ (and the tests, benches and tools that drive it) may.
# The core that the window, radioctl and radiosim share includes neither Qt
# nor the window.
#
#   tests/core_has_no_qt.sh [SOURCE_DIR]
set -eu
cd "${1:-$(dirname "$0")/..}"
found=$(grep -nE '#include *[<"](Q[A-Za-z]*|qt[a-z]*/[^>"]*)[>"]|#include *"app/' \
    platform/* serial/* protocol/* terminal/* sim/* cli/* 2>/dev/null || true)
if [ -n "$found" ]; then
    echo "Qt or the window reached from the core:"
    echo "$found"
    exit 1
fi
echo "the core includes neither Qt nor the window"

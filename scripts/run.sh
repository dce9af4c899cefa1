#!/bin/sh
# Sets up, builds and starts radiodemo.
set -eu
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh build

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
    echo "radiodemo is a desktop program and needs a display, but neither DISPLAY nor" >&2
    echo "WAYLAND_DISPLAY is set. Run this from a desktop session, over ssh -X, or under" >&2
    echo "a virtual display: xvfb-run -s '-screen 0 1280x800x24' scripts/run.sh" >&2
    exit 1
fi
exec build/radiodemo

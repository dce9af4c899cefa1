#!/bin/sh
# Draws the main window as it looks at start into docs/main-window.png.
set -eu
cd "$(dirname "$0")/.."
scripts/build.sh build
QT_QPA_PLATFORM=offscreen build/grab_main_window docs/main-window.png
echo "wrote docs/main-window.png"

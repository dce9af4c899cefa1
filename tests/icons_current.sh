#!/bin/sh
# The icon set the window carries (app/icons: PNGs and the Windows .ico) is
# drawn from app/icons/radiodemo.svg as it is now. After a change to the SVG:
#   build/render_icon app/icons/radiodemo.svg app/icons
#
#   tests/icons_current.sh RENDER_ICON SOURCE_DIR
set -eu
render=$1
icons=$2/app/icons
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
"$render" "$icons/radiodemo.svg" "$out" 2>/dev/null
for f in "$out"/*; do
    name=$(basename "$f")
    if ! cmp -s "$f" "$icons/$name"; then
        echo "app/icons/$name is not drawn from the SVG as it is: run $render $icons/radiodemo.svg $icons"
        exit 1
    fi
done
echo "the icon set is drawn from the SVG as it is"

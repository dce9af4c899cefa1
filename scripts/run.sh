#!/bin/sh
# Sets up, builds and starts radiodemo with a virtual radio on COM1.
#
# The radio runs at 19200 bit/s with even parity, so Read shows how the tool
# probes its way to the radio's settings. Set RADIODEMO_COM1 yourself to use a
# real radio instead (RADIODEMO_COM1=/dev/ttyUSB0 scripts/run.sh).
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

if [ -n "${RADIODEMO_COM1:-}" ]; then
    echo "COM1 is $RADIODEMO_COM1"
    exec build/radiodemo
fi

dir="$(mktemp -d "${TMPDIR:-/tmp}/radiodemo.XXXXXX")"
sim=""
cleanup() {
    [ -n "$sim" ] && kill "$sim" 2>/dev/null && wait "$sim" 2>/dev/null
    rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

build/radiosim --link "$dir/com1" --baud 19200 --parity even \
    --model 1 --firmware 1.2 --channel 5 --air-code 4 --id 1234 >"$dir/radiosim.out" &
sim=$!
for _ in 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20; do
    [ -L "$dir/com1" ] && break
    sleep 0.1
done
if [ ! -L "$dir/com1" ]; then
    echo "the virtual radio did not start" >&2
    exit 1
fi
echo "COM1 is the virtual radio (19200 bit/s, even parity) at $dir/com1"
RADIODEMO_COM1="$dir/com1" build/radiodemo || status=$?
# The window ends with status 1 after Exit or its close box: that is a
# normal end, not a failure of this script.
[ "${status:-0}" -eq 1 ] && status=0
exit "${status:-0}"

#!/bin/sh
# Builds Qt 6 for 64-bit Windows (Core, Gui, Widgets, the windows platform
# plugin and the styles plugin, as shared DLLs) from Debian's own qt6-base
# source, cross-compiled with mingw-w64 and Debian's Linux Qt as host tools.
# The result is cached outside the clone, so it is built once per machine:
#   scripts/build-qt-windows.sh           builds it unless cached; the last
#                                         line of stdout is the Qt prefix
#   scripts/build-qt-windows.sh --prefix  only prints the prefix it would use
#
# The prefix is <cache>/qt6-windows-<Debian version of qt6-base>-<hash of this
# script and scripts/debian-source.sh>, where <cache> is
# $RADIODEMO_QT_WINDOWS_CACHE if set, otherwise /var/cache/radiodemo, or
# ~/.cache/radiodemo for a user who cannot write there. Use it with:
#   cmake -DCMAKE_TOOLCHAIN_FILE=<prefix>/lib/cmake/Qt6/qt.toolchain.cmake ...
# Qt is LGPL-3: <prefix>/source/ keeps the exact Debian source that was built,
# with this script.
#
# Needs apt-get as root or through sudo for what the build needs. Takes 5 to
# 8 min on 15 cores and about 25 min on 2; Qt takes 80 MB, its source 45 MB.
set -eu

self="$(cd "$(dirname "$0")" && pwd)/$(basename "$0")"
mingw=x86_64-w64-mingw32
packages="dpkg-dev cmake ninja-build g++-mingw-w64-x86-64-posix qt6-base-dev qt6-base-dev-tools"

say() { echo "build-qt-windows: $*" >&2; }

# shellcheck source=scripts/debian-source.sh
. "$(dirname "$self")/debian-source.sh"
what="Qt for Windows"
# The target Qt has to be the very version of the host tools, so it is the
# source of qt6-base-dev that is built.
begin_build "${1:-}" qt6-base-dev qt6-windows

work=""
staging="$prefix.tmp"
builder=""
cleanup() {
    if [ -n "$builder" ]; then
        kill "$builder" 2>/dev/null || true
        wait "$builder" 2>/dev/null || true
    fi
    if [ -n "$work" ]; then rm -rf "$work"; fi
    rm -rf "$staging"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
# What an interrupted run left behind.
rm -rf "$staging"

minutes() {
    s=$(($(date +%s) - $1))
    printf '%d min %02d s' $((s / 60)) $((s % 60))
}
start="$(date +%s)"
work="$(mktemp -d "${TMPDIR:-/tmp}/radiodemo-qt-windows.XXXXXX")"
say "building Qt $debver for Windows into $prefix (work folder $work)"

# --- fetch
t="$(date +%s)"
fetch_source qt6-base "$debver" "$work"
src="$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'qt6-base-*')"
if [ ! -x "$src/configure" ]; then
    say "apt-get source unpacked no qt6-base with a configure script"
    exit 1
fi
say "fetch: $(minutes "$t")"

# --- configure
t="$(date +%s)"
# The project's cmake/mingw-w64.cmake links statically; Qt is built as DLLs,
# so it gets settings of its own. Libraries and headers come from the
# mingw-w64 root only, so nothing of the Linux system is taken for Windows.
# They go to Qt's build as cache variables and, for what is built with this
# Qt later, into qt.toolchain.extra.cmake, which Qt's qt.toolchain.cmake
# includes from beside itself. (A toolchain file given to configure would be
# recorded in qt.toolchain.cmake by its absolute path, which would be gone
# with the build folder, and would not follow a move of the prefix.)
windows="
-DCMAKE_SYSTEM_NAME=Windows
-DCMAKE_SYSTEM_PROCESSOR=x86_64
-DCMAKE_C_COMPILER=$mingw-gcc-posix
-DCMAKE_CXX_COMPILER=$mingw-g++-posix
-DCMAKE_RC_COMPILER=$mingw-windres
-DCMAKE_FIND_ROOT_PATH=/usr/$mingw
-DCMAKE_FIND_ROOT_PATH_MODE_PROGRAM=NEVER
-DCMAKE_FIND_ROOT_PATH_MODE_LIBRARY=ONLY
-DCMAKE_FIND_ROOT_PATH_MODE_INCLUDE=ONLY
-DCMAKE_FIND_ROOT_PATH_MODE_PACKAGE=ONLY"
multiarch="$(dpkg-architecture -qDEB_HOST_MULTIARCH)"
mkdir "$work/build"
# Bundled third-party libraries, so the DLLs need nothing but the compiler's
# runtime. Modules the project does not use are left out, for time and size.
# Debian's tarball lacks the wintab sources, hence no tablet events.
# shellcheck disable=SC2086 # $windows is split into its -D arguments
(cd "$work/build" && "$src/configure" \
    -prefix "$prefix" \
    -release -shared \
    -xplatform win32-g++ \
    -qt-host-path /usr \
    -nomake examples -nomake tests \
    -no-pkg-config \
    -no-opengl -no-dbus -no-icu -no-zstd \
    -qt-zlib -qt-libpng -qt-libjpeg -qt-freetype -qt-harfbuzz -qt-pcre \
    -no-feature-sql -no-feature-network -no-feature-testlib \
    -no-feature-printsupport -no-feature-concurrent -no-feature-xml \
    -no-feature-vulkan -no-feature-androiddeployqt -no-feature-tabletevent \
    -- -G Ninja $windows \
    -DQT_HOST_PATH_CMAKE_DIR="/usr/lib/$multiarch/cmake") \
    >"$work/configure.log" 2>&1 || fail configure "$work/configure.log"
say "configure: $(minutes "$t")"

# --- build
t="$(date +%s)"
# It runs long, so a line a minute tells how far it got. Ninja is started
# itself (not through cmake --build) so that an interrupt reaches it.
ninja -C "$work/build" >"$work/build.log" 2>&1 &
builder=$!
ticks=0
while kill -0 "$builder" 2>/dev/null; do
    sleep 5
    ticks=$((ticks + 1))
    if [ $((ticks % 12)) -eq 0 ]; then
        steps="$(grep -o '^\[[0-9]*/[0-9]*\]' "$work/build.log" | tail -n 1)"
        say "  building, ${steps:-starting} after $(minutes "$t")"
    fi
done
status=0
wait "$builder" || status=$?
builder=""
[ "$status" -eq 0 ] || fail build "$work/build.log"
say "build: $(minutes "$t")"

# --- install
t="$(date +%s)"
# Into $prefix.tmp (DESTDIR), then renamed to $prefix in one step: a prefix
# that exists is always complete.
DESTDIR="$staging" cmake --install "$work/build" >"$work/install.log" 2>&1 || fail install "$work/install.log"
tree="$staging$prefix"
for f in bin/Qt6Core.dll bin/Qt6Gui.dll bin/Qt6Widgets.dll \
    plugins/platforms/qwindows.dll plugins/styles/qwindowsvistastyle.dll \
    lib/cmake/Qt6/qt.toolchain.cmake; do
    if [ ! -f "$tree/$f" ]; then
        say "the build installed no $f"
        exit 1
    fi
done
# qt.toolchain.cmake has put the Qt prefix first in CMAKE_FIND_ROOT_PATH
# already: the mingw-w64 root comes after it.
{
    echo "# Windows x86_64 with mingw-w64's posix compilers, from $(basename "$self")"
    echo "$windows" | sed -n 's/^-D\([A-Z_]*\)=\(.*\)/set(\1 \2)/p' |
        sed 's/^set(CMAKE_FIND_ROOT_PATH /list(APPEND CMAKE_FIND_ROOT_PATH /'
} >"$tree/lib/cmake/Qt6/qt.toolchain.extra.cmake"
# LGPL-3: what is shipped has to come with its exact source and how it was built.
mkdir "$tree/source"
cp "$work"/qt6-base_*.dsc "$work"/qt6-base_*.orig.tar.* "$work"/qt6-base_*.debian.tar.* "$tree/source/"
cp "$self" "$debian_source_lib" "$tree/source/"
cat >"$tree/source/README" <<EOF
Qt $debver for Windows, built from Debian's qt6-base source package.
Unpack the source (with Debian's patches) by: dpkg-source -x qt6-base_*.dsc
$(basename "$self") and debian-source.sh are what built it.
EOF
mv "$tree" "$prefix"
rm -rf "$staging" "$prefix.log"
say "install: $(minutes "$t")"

say "done in $(minutes "$start"); $(du -sh "$prefix" | cut -f1) in $prefix"
echo "$prefix"

#!/bin/sh
# Installs what radiodemo needs to build, run and test on Debian 12, with
# apt-get as root or through sudo. Packages already present are not touched.
#   scripts/setup.sh        what building and running need
#   scripts/setup.sh tests  also PostgreSQL's server and sqlite3, for the
#                           record's tests and bench (the tests skip the
#                           server's cases without it)
#   scripts/setup.sh fuzz   also clang with libFuzzer, for the fuzz target
#   scripts/setup.sh windows  also mingw-w64, GoogleTest's sources, Wine and
#                           NSIS for the Windows build, its installer and its
#                           run under Wine (with Xvfb, xdotool and tesseract
#                           with its English and Chinese,
#                           which press and read the window), Qt for
#                           Windows (scripts/build-qt-windows.sh: built once,
#                           then cached) and SQLite for Windows, for
#                           radioctl.exe's record (scripts/build-sqlite-
#                           windows.sh, cached beside Qt)
#   scripts/setup.sh package  also what builds and checks the Debian package
set -eu

# The record: SQLite and libpq to build; PostgreSQL's server (and sqlite3,
# which bench_record fills its file with, and python3, which reads its CSV
# back) only for the tests, so that a
# station that only runs the tool gets no database server.
packages="cmake g++ make pkg-config qt6-base-dev libxcb1-dev qt6-svg-dev qt6-translations-l10n libgtest-dev nlohmann-json3-dev libcli11-dev fonts-wqy-microhei libsqlite3-dev libpq-dev"
[ "${1:-}" = "tests" ] && packages="$packages postgresql sqlite3 python3"
[ "${1:-}" = "fuzz" ] && packages="$packages clang-14 libclang-rt-14-dev"
[ "${1:-}" = "windows" ] && packages="$packages g++-mingw-w64-x86-64-posix googletest wine wine64 nsis python3 xvfb xauth xdotool x11-apps netpbm tesseract-ocr tesseract-ocr-eng tesseract-ocr-chi-sim"
[ "${1:-}" = "package" ] && packages="$packages dpkg-dev lintian desktop-file-utils"

self="$(cd "$(dirname "$0")" && pwd)/$(basename "$0")"
say() { echo "setup: $*" >&2; }
# shellcheck source=scripts/debian-source.sh
. "$(dirname "$self")/debian-source.sh"

# Wine is taken with what it recommends (its libraries' companions), as it
# was tried; everything else without.
[ "${1:-}" = "windows" ] && recommends=""
# shellcheck disable=SC2086 # $packages is split into its names
install_packages $packages || true
# Qt and SQLite for Windows are built from Debian's sources once the
# packages are in.
if [ "${1:-}" = "windows" ]; then
    "$(dirname "$0")/build-qt-windows.sh"
    exec "$(dirname "$0")/build-sqlite-windows.sh"
fi

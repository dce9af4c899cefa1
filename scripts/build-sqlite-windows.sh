#!/bin/sh
# Builds SQLite for 64-bit Windows, for radioctl.exe's record: a static
# libsqlite3.a and its sqlite3.h, from Debian's own sqlite3 source package
# (the version the Linux build links), cross-compiled with mingw-w64.
# Debian's source is SQLite's tree, without the one-file sqlite3.c that
# SQLite's releases carry, so the script makes that file from the tree
# first (SQLite's own `make sqlite3.c`, with the host's cc and tclsh), then
# compiles it for Windows. The result is cached outside the clone, beside Qt
# for Windows, so it is built once per machine (about 45 s):
#   scripts/build-sqlite-windows.sh           builds it unless cached; the
#                                             last line of stdout is the prefix
#   scripts/build-sqlite-windows.sh --prefix  only prints the prefix it would use
#
# The prefix is <cache>/sqlite3-windows-<Debian version of sqlite3>-<hash of
# this script and scripts/debian-source.sh>, with <cache> as
# scripts/debian-source.sh chooses it, beside Qt for Windows. It holds
# include/sqlite3.h, lib/libsqlite3.a, and in source/ the Debian source
# description it was built from and this script. cmake/mingw-w64.cmake finds
# it there.
#
# Needs apt-get as root or through sudo for what the build needs.
set -eu

self="$(cd "$(dirname "$0")" && pwd)/$(basename "$0")"
mingw=x86_64-w64-mingw32
# tcl: SQLite's tree makes its sqlite3.c with tclsh.
packages="dpkg-dev make gcc tcl gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 libsqlite3-dev"
# How sqlite3.c is compiled. Threads are on (the radios of one apply share
# a connection); nothing loads extensions, so the loader is left out. No
# option here may change SQL's grammar: those would have to be given to the
# making of sqlite3.c as well.
cflags="-O2 -DSQLITE_THREADSAFE=1 -DSQLITE_OMIT_LOAD_EXTENSION"

say() { echo "build-sqlite-windows: $*" >&2; }

# shellcheck source=scripts/debian-source.sh
. "$(dirname "$self")/debian-source.sh"
what="SQLite for Windows"
# radioctl.exe keeps its record with the SQLite radioctl has: the source of
# libsqlite3-dev.
begin_build "${1:-}" libsqlite3-dev sqlite3-windows

work=""
staging="$prefix.tmp"
cleanup() {
    if [ -n "$work" ]; then rm -rf "$work"; fi
    rm -rf "$staging"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
rm -rf "$staging"  # what an interrupted run left

start="$(date +%s)"
work="$(mktemp -d "${TMPDIR:-/tmp}/radiodemo-sqlite-windows.XXXXXX")"
say "building SQLite $debver for Windows into $prefix"

fetch_source sqlite3 "$debver" "$work"
src="$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'sqlite3-*')"
if [ ! -x "$src/configure" ] || [ ! -f "$src/tool/mksqlite3c.tcl" ]; then
    say "apt-get source unpacked no SQLite tree that makes sqlite3.c"
    exit 1
fi

# sqlite3.c and sqlite3.h, made on the host: configure only sets up the
# generators (lemon, mkkeywordhash), whose output is the same for any target.
mkdir "$work/build"
(cd "$work/build" && "$src/configure" --disable-tcl --disable-readline --disable-load-extension &&
    make sqlite3.c) >"$work/amalgamation.log" 2>&1 || fail "making sqlite3.c" "$work/amalgamation.log"

# Compiled where it lies, by its plain name, so that nothing of this
# machine's paths goes into the library.
# shellcheck disable=SC2086 # $cflags is split into its options
(cd "$work/build" && "$mingw-gcc-posix" $cflags -c sqlite3.c -o sqlite3.o &&
    "$mingw-ar" rcsD libsqlite3.a sqlite3.o) >"$work/compile.log" 2>&1 || fail compile "$work/compile.log"

# Into $prefix.tmp, then renamed in one step: a prefix that exists is whole.
mkdir -p "$staging/include" "$staging/lib" "$staging/source"
cp "$work/build/sqlite3.h" "$work/build/sqlite3ext.h" "$staging/include/"
cp "$work/build/libsqlite3.a" "$staging/lib/"
cp "$work"/sqlite3_*.dsc "$self" "$debian_source_lib" "$staging/source/"
cat >"$staging/source/README" <<EOF
SQLite $debver for Windows, from Debian's sqlite3 source package (the .dsc
names its files and their checksums), by $(basename "$self"): sqlite3.c made
from the tree, then compiled by $mingw-gcc-posix $cflags
EOF
mv "$staging" "$prefix"
rm -f "$prefix.log"
say "done in $(($(date +%s) - start)) s: $prefix"
echo "$prefix"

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
# this script>, with <cache> as scripts/build-qt-windows.sh chooses it:
# $RADIODEMO_QT_WINDOWS_CACHE if set, otherwise /var/cache/radiodemo, or
# ~/.cache/radiodemo for a user who cannot write there. It holds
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

case "${1:-}" in
    "" | --prefix) ;;
    *)
        echo "usage: $0 [--prefix]" >&2
        exit 2
        ;;
esac

# The source of the installed libsqlite3-dev (or of the one apt would
# install): radioctl.exe keeps its record with the SQLite radioctl has.
sqlite_debian_version() {
    if dpkg-query -W -f='${Status}' libsqlite3-dev 2>/dev/null | grep -q "install ok installed"; then
        dpkg-query -W -f='${source:Version}' libsqlite3-dev
    else
        apt-cache policy libsqlite3-dev 2>/dev/null |
            sed -n 's/^ *Candidate: //p' | sed 's/+b[0-9]*$//; s/^(none)$//'
    fi
}

# Sets debver, parent and prefix; the hash of this script is in the name, so
# a change of how SQLite is built makes a new prefix.
find_prefix() {
    debver="$(sqlite_debian_version)"
    if [ -z "$debver" ]; then
        say "apt knows no libsqlite3-dev; is this Debian 12?"
        exit 1
    fi
    hash="$(sha256sum "$self" | cut -c1-12)"
    name="sqlite3-windows-${debver#*:}-$hash"
    if [ -n "${RADIODEMO_QT_WINDOWS_CACHE:-}" ]; then
        parent="$RADIODEMO_QT_WINDOWS_CACHE"
        case "$parent" in /*) ;; *) parent="$PWD/$parent" ;; esac
    elif [ "$(id -u)" -eq 0 ] || [ -w /var/cache ] || [ -w /var/cache/radiodemo ] ||
        [ -d "/var/cache/radiodemo/$name" ]; then
        parent=/var/cache/radiodemo
    else
        parent="${XDG_CACHE_HOME:-${HOME:?}/.cache}/radiodemo"
    fi
    prefix="$parent/$name"
}

built() {
    say "SQLite for Windows is built already"
    echo "$prefix"
    exit 0
}

find_prefix
if [ "${1:-}" = "--prefix" ]; then
    echo "$prefix"
    exit 0
fi
[ -d "$prefix" ] && built

if [ "$(id -u)" -eq 0 ]; then
    as_root=""
elif command -v sudo >/dev/null 2>&1; then
    as_root="sudo"
else
    as_root="none"
fi
root() {
    if [ "$as_root" = "none" ]; then
        say "this needs root: $*"
        say "run it as root, or install sudo"
        exit 1
    fi
    $as_root "$@"
}

missing=""
for p in $packages; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
    say "installing$missing"
    root apt-get update -qq
    # shellcheck disable=SC2086
    root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $missing
    find_prefix
    [ -d "$prefix" ] && built
fi

# One build at a time per cache; a second run waits for the first's result.
mkdir -p "$parent"
exec 9>"$parent/.sqlite3-windows.lock"
if ! flock -n 9; then
    say "another build of SQLite for Windows runs; waiting for it"
    flock 9
fi
[ -d "$prefix" ] && built

work=""
staging="$prefix.tmp"
cleanup() {
    if [ -n "$work" ]; then rm -rf "$work"; fi
    rm -rf "$staging"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
rm -rf "$staging"  # what an interrupted run left

fail() {
    say "$1 failed; the end of its log:"
    tail -n 40 "$2" >&2
    cp "$2" "$prefix.log"
    say "whole log: $prefix.log"
    exit 1
}

# apt-get source needs a deb-src entry: in Debian 12's deb822 .sources files
# deb-src goes into Types:, in one-line .list files a deb-src line goes
# beside each deb line.
has_source() {
    apt-cache showsrc sqlite3 2>/dev/null | grep -qx "Version: $debver"
}
add_deb_src() {
    added=""
    for f in /etc/apt/sources.list.d/*.sources; do
        if [ ! -f "$f" ] || ! grep -q '^URIs:.*debian' "$f" || grep -q '^Types:.*deb-src' "$f"; then
            continue
        fi
        root sed -i '/^Types:/{/deb-src/!s/$/ deb-src/}' "$f"
        added="$added $f"
    done
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        if [ ! -f "$f" ] || ! grep -q '^deb[[:space:]].*debian' "$f" || grep -q '^deb-src[[:space:]]' "$f"; then
            continue
        fi
        grep '^deb[[:space:]].*debian' "$f" | sed 's/^deb/deb-src/' | root tee -a "$f" >/dev/null
        added="$added $f"
    done
    if [ -n "$added" ]; then say "added deb-src to$added"; fi
}

start="$(date +%s)"
work="$(mktemp -d "${TMPDIR:-/tmp}/radiodemo-sqlite-windows.XXXXXX")"
say "building SQLite $debver for Windows into $prefix"

if ! has_source; then
    add_deb_src
    say "apt-get update, for the source lists"
    root apt-get update -qq
fi
if ! has_source; then
    say "apt-get has no source of sqlite3 $debver; is there a deb-src entry for Debian?"
    exit 1
fi
(cd "$work" && apt-get source -q "sqlite3=$debver") >"$work/fetch.log" 2>&1 || fail fetch "$work/fetch.log"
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
cp "$work"/sqlite3_*.dsc "$self" "$staging/source/"
cat >"$staging/source/README" <<EOF
SQLite $debver for Windows, from Debian's sqlite3 source package (the .dsc
names its files and their checksums), by $(basename "$self"): sqlite3.c made
from the tree, then compiled by $mingw-gcc-posix $cflags
EOF
mv "$staging" "$prefix"
rm -f "$prefix.log"
say "done in $(($(date +%s) - start)) s: $prefix"
echo "$prefix"

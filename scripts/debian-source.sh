# shellcheck shell=sh disable=SC2154 # self, what and say are the caller's
# Sourced, not run: what the scripts that build a Windows library from
# Debian's own source package share (scripts/build-qt-windows.sh,
# scripts/build-sqlite-windows.sh), and scripts/setup.sh's install. The caller sets `self` (its own path),
# `what` (what it builds, for its messages: "Qt for Windows"), `packages`
# (what the build needs) and `say` (how it speaks), then calls
#   begin_build ARG BINARY NAME   the command line, the prefix, the packages
#                                 and the cache's lock, or the end when built
#   fetch_source SRC DEBVER DIR   apt-get source, adding deb-src if need be
#   fail STEP LOG                 ends with the log's end, keeping the whole log

debian_source_lib="$(cd "$(dirname "$self")" && pwd)/debian-source.sh"

# The Debian source version of an installed binary package, or of the one apt
# would install: what is built for Windows is what the Linux build has.
source_version_of() {
    if dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; then
        dpkg-query -W -f='${source:Version}' "$1"
    else
        apt-cache policy "$1" 2>/dev/null |
            sed -n 's/^ *Candidate: //p' | sed 's/+b[0-9]*$//; s/^(none)$//'
    fi
}

# Sets parent and prefix: <cache>/NAME-<version>-<hash>. The hash covers the
# caller and this file, so a change of how the library is built makes a new
# prefix instead of reusing a stale one. <cache> is $RADIODEMO_QT_WINDOWS_CACHE
# if set, otherwise /var/cache/radiodemo, or ~/.cache/radiodemo for a user who
# cannot write there.
find_prefix() {
    if [ -z "$2" ]; then
        say "apt knows no source of $1; is this Debian 12?"
        exit 1
    fi
    hash="$(cat "$self" "$debian_source_lib" | sha256sum | cut -c1-12)"
    name="$1-${2#*:}-$hash"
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

# A prefix that exists is whole (it is renamed into place at the end).
end_if_built() {
    if [ -d "$prefix" ]; then
        say "$what is built already"
        echo "$prefix"
        exit 0
    fi
}

root() {
    if [ "$(id -u)" -eq 0 ]; then
        "$@"
    elif command -v sudo >/dev/null 2>&1; then
        sudo "$@"
    else
        say "this needs root: $*"
        say "run it as root, or install sudo"
        exit 1
    fi
}

# apt-get what of the packages is missing; returns 1 when nothing was.
# Packages come without what they recommend unless $recommends says else.
install_packages() {
    missing=""
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
    done
    [ -n "$missing" ] || return 1
    if [ "$(id -u)" -ne 0 ] && ! command -v sudo >/dev/null 2>&1; then
        say "these packages are missing:$missing"
        say "install them as root (apt-get install$missing), or install sudo"
        exit 1
    fi
    say "installing$missing"
    root apt-get update -qq
    # shellcheck disable=SC2086
    root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq ${recommends---no-install-recommends} $missing
}

# ARG is the caller's command line: none builds unless built, and the last
# line of stdout is the prefix; --prefix only prints the prefix. What is built
# is the Debian source of the BINARY package (installed, or the one apt would
# install), into <cache>/NAME-<version>-<hash>. Sets debver, parent, prefix;
# returns holding the cache's lock (a second run waits for the first, then
# finds its result), or ends the script when the build is there.
begin_build() {
    case "$1" in
        "" | --prefix) ;;
        *)
            echo "usage: $(basename "$self") [--prefix]" >&2
            exit 2
            ;;
    esac
    debver="$(source_version_of "$2")"
    find_prefix "$3" "$debver"
    if [ "$1" = "--prefix" ]; then
        echo "$prefix"
        exit 0
    fi
    end_if_built
    # shellcheck disable=SC2086 # $packages is split into its names
    if install_packages $packages; then
        debver="$(source_version_of "$2")"
        find_prefix "$3" "$debver"
        end_if_built
    fi
    mkdir -p "$parent"
    exec 9>"$parent/.$3.lock"
    if ! flock -n 9; then
        say "another build of $what runs; waiting for it"
        flock 9
    fi
    end_if_built
}

# On failure the log's end is shown and the whole log kept beside the cache,
# since the work folder goes.
fail() {
    say "$1 failed; the end of its log:"
    tail -n 40 "$2" >&2
    cp "$2" "$prefix.log"
    say "whole log: $prefix.log"
    exit 1
}

# apt-get source needs a deb-src entry. Debian 12 lists its archives in
# deb822 .sources files (deb-src goes into Types:), older set-ups in
# one-line .list files (a deb-src line beside each deb line).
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

# The source package SRC at DEBVER, unpacked into DIR (and only it: apt-get
# source stops at the first package it cannot fetch).
fetch_source() {
    if ! apt-cache showsrc "$1" 2>/dev/null | grep -qx "Version: $2"; then
        add_deb_src
        say "apt-get update, for the source lists"
        root apt-get update -qq
    fi
    if ! apt-cache showsrc "$1" 2>/dev/null | grep -qx "Version: $2"; then
        say "apt-get has no source of $1 $2; is there a deb-src entry for Debian?"
        exit 1
    fi
    (cd "$3" && apt-get source -q "$1=$2") >"$3/fetch.log" 2>&1 || fail fetch "$3/fetch.log"
}

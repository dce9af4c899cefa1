#!/bin/sh
# The Windows programs, DLLs, zip and installer are the same bytes from one
# build to the next: the programs are linked again and the packages made
# again, and each exe and DLL in them, the zip and the installer must match
# the first's by checksum. Cheap (a relink and a cpack run) where a second
# build from scratch would take minutes; it catches what a link, a strip, a
# zip or the installer's compiler stamps with the time it ran, or an order
# the file system happens to list.
#
#   tests/windows/same_bytes_twice.sh BUILD_WIN
set -eu
win=$(cd "$1" && pwd)
sums() {
    (cd "$win/_CPack_Packages/win64/ZIP" && find . -name '*.exe' -o -name '*.dll' | LC_ALL=C sort | xargs sha256sum)
    (cd "$win" && sha256sum radiodemo-*-win64.zip radiodemo-*-setup.exe)
}
[ -d "$win/_CPack_Packages/win64/ZIP" ] || { echo "FAILED: no package in $win (cd $win && cpack)"; exit 1; }
sums >"$win/sums-first"
sleep 1  # a second later, so that any time stamp taken would differ
rm -f "$win/radiodemo.exe" "$win/radiodemo-zh.exe" "$win/radioctl.exe"
cmake --build "$win" >"$win/relink.log" 2>&1 || { tail -20 "$win/relink.log"; exit 1; }
rm -rf "$win/_CPack_Packages"
(cd "$win" && cpack >cpack-again.log 2>&1) || { tail -20 "$win/cpack-again.log"; exit 1; }
sums >"$win/sums-again"
if ! diff "$win/sums-first" "$win/sums-again"; then
    echo "FAILED: the programs, DLLs or packages differ between two builds"
    exit 1
fi
echo "the programs, DLLs, zip and installer the same in two builds ($(wc -l <"$win/sums-first") files)"

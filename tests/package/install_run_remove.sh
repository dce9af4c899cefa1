#!/bin/sh
# The Debian package as a user gets it: built with cpack from BUILD, checked by
# lintian (no errors), installed with apt-get, its programs started from where
# it put them, and removed again.
#
#   tests/package/install_run_remove.sh BUILD
set -eu
build=$(cd "$1" && pwd)
if [ "$(id -u)" -eq 0 ]; then as_root=""; else as_root="sudo"; fi

rm -f "$build"/radiodemo_*.deb
if ! (cd "$build" && cpack -G DEB >cpack.log 2>&1); then
    cat "$build/cpack.log"
    exit 1
fi
deb=$(ls "$build"/radiodemo_*_amd64.deb)
echo "-- $(basename "$deb"): $(dpkg-deb -f "$deb" Depends)"
lint=0
lintian --fail-on error "$deb" >"$build/lintian.log" 2>&1 || lint=$?
grep -v 'running with root privileges' "$build/lintian.log" || true
[ "$lint" -eq 0 ] || { echo "FAILED: lintian reports errors"; exit 1; }

DEBIAN_FRONTEND=noninteractive $as_root apt-get install -y -qq --no-install-recommends "$deb" >"$build/apt-install.log" 2>&1 ||
    { cat "$build/apt-install.log"; exit 1; }
trap 'DEBIAN_FRONTEND=noninteractive $as_root apt-get remove -y -qq radiodemo >/dev/null 2>&1 || true' EXIT

failures=0
fail() {
    echo "FAILED: $*"
    failures=$((failures + 1))
}
for program in radioctl radiosim radiodemo radiodemo-zh; do
    /usr/bin/$program --version >/dev/null || fail "$program --version"
    /usr/bin/$program --help >/dev/null || fail "$program --help"
done
for program in radiodemo radiodemo-zh; do
    code=0
    QT_QPA_PLATFORM=offscreen timeout 2 /usr/bin/$program >"$build/$program-run.log" 2>&1 || code=$?
    # timeout's 124: still running after two seconds, until it was told to end.
    [ "$code" -eq 124 ] || fail "$program ended by itself with status $code: $(cat "$build/$program-run.log")"
done
for f in /usr/share/man/man1/radiodemo.1.gz /usr/share/man/man1/radiodemo-zh.1.gz \
    /usr/share/man/man1/radiosim.1.gz /usr/share/man/man1/radioctl.1.gz \
    /usr/share/applications/radiodemo.desktop /usr/share/applications/radiodemo-zh.desktop \
    /usr/share/icons/hicolor/48x48/apps/radiodemo.png \
    /usr/share/icons/hicolor/256x256/apps/radiodemo.png /usr/share/icons/hicolor/scalable/apps/radiodemo.svg \
    /usr/share/doc/radiodemo/README.md /usr/share/doc/radiodemo/copyright \
    /usr/share/bash-completion/completions/radioctl; do
    [ -f "$f" ] || fail "$f is not installed"
done
for entry in /usr/share/applications/radiodemo.desktop /usr/share/applications/radiodemo-zh.desktop; do
    desktop-file-validate "$entry" || fail "$entry is not a valid desktop entry"
done
# What the package brings with it: a font with the Chinese captions, and
# Qt's Chinese texts for the system dialogs of radiodemo-zh.
[ -n "$(fc-list :lang=zh-cn family)" ] || fail "no font with Chinese characters is installed"
[ -n "$(find /usr/share/qt6/translations -name 'qtbase_zh_CN.qm')" ] || fail "Qt's Chinese translations are not installed"
# Tab after "radioctl --port COM1 re" offers the commands read and regs.
completed=$(bash -c '. /usr/share/bash-completion/completions/radioctl
    COMP_WORDS=(radioctl --port COM1 re); COMP_CWORD=3; _radioctl; echo "${COMPREPLY[*]}"')
[ "$completed" = "read regs" ] || fail "bash completion of 'radioctl --port COM1 re' gave '$completed'"

DEBIAN_FRONTEND=noninteractive $as_root apt-get remove -y -qq radiodemo >"$build/apt-remove.log" 2>&1 ||
    { cat "$build/apt-remove.log"; fail "apt-get remove"; }
trap - EXIT
[ ! -e /usr/bin/radiodemo ] || fail "radiodemo is still installed after the removal"

if [ $failures -ne 0 ]; then
    echo "$failures check(s) failed"
    exit 1
fi
echo "the package installs, runs and goes again"

#!/bin/sh
# Every source of the window and the tools compiled for Windows in
# syntax-only mode with mingw-w64, against Debian's Qt headers (as system
# headers, so that their own warnings about Linux's export attributes stay
# out). It needs no Qt built for Windows, so it runs in seconds where that
# build is not at hand, and it also reaches the tools, which the Windows
# build does not make: nothing Linux-only is left outside the platform
# layer's termios files, and <windows.h> clashes with none of our names. It
# does not link, and does not check Qt's platform plugins or moc's output.
#
#   tests/windows/window_compiles_for_windows.sh
set -eu
cd "$(dirname "$0")/../.."

cxx=x86_64-w64-mingw32-g++-posix
qt=$(qmake6 -query QT_INSTALL_HEADERS 2>/dev/null || echo /usr/include/x86_64-linux-gnu/qt6)
flags="-std=c++17 -fsyntax-only -Wall -Wextra -Werror -I."
for m in "" QtCore QtGui QtWidgets QtSvg; do flags="$flags -isystem $qt/$m"; done

sources=""
for f in app/*.cpp app/*/*.cpp platform/*.cpp serial/*.cpp protocol/*.cpp terminal/*.cpp tools/*.cpp; do
    case "$f" in
    platform/win32serial_posix_*.cpp) ;;  # Linux only
    *) sources="$sources $f" ;;
    esac
done
# shellcheck disable=SC2086
printf '%s\n' $sources | xargs -P "$(nproc)" -I{} $cxx $flags -DRADIODEMO_LANG_ENGLISH=1 -DRADIODEMO_VERSION='"0"' {}
echo "$(printf '%s\n' $sources | wc -l) sources compile for Windows"

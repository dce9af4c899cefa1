#!/bin/sh
# The Windows package as a Windows user meets it, under Wine, on a 1280 x 900
# screen at 150 %: the installer run silently into a fresh Wine prefix, the
# installed radiodemo.exe started in a Wine desktop on Xvfb through its
# Start-menu shortcut (as a click starts it), Read pressed (File, Read
# Paras), the radio read, radiosim ended and the port said gone, COM12 typed
# into the port dialog and read, the dialog's OK on the COM12 it shows, read
# again, the window closed; then the Chinese radiodemo-zh.exe from its own
# shortcut reads a radio and says so in Chinese, on Qt's Chinese buttons; and
# the uninstaller run silently, which leaves nothing in the registry.
#
#   tests/windows/window_under_wine.sh BUILD_WIN BUILD
#
# BUILD_WIN holds the installer cpack made (radiodemo-*-setup.exe), BUILD the
# Linux build (radiosim). COM1 leads to radiosim's link, COM2 to COM9 lead
# nowhere, and every COM name Wine links to a device of this machine is
# removed before anything starts. The read is checked from both ends: the
# frames radiosim heard (the probe and the four read steps), and the texts
# the window shows, read off screenshots of its windows: "Read correct!",
# the model and version, the radio's serial settings.
#
# Wine's output goes to files, never into pipes: its server keeps them open.
set -eu

. "$(dirname "$0")/wine_com1.sh"
wine_private_ports "$0" "$@"
win=$(cd "$1" && pwd)
lin=$(cd "$2" && pwd)
setup=$(ls "$win"/radiodemo-*-setup.exe 2>/dev/null | head -1)
[ -n "$setup" ] || { echo "FAILED: no installer in $win (cd $win && cpack)"; exit 1; }
for tool in Xvfb xdotool xwd xwdtopnm pnmscale pnmtopng tesseract; do
    command -v $tool >/dev/null || { echo "FAILED: $tool is missing (scripts/setup.sh windows)"; exit 1; }
done
run="$win/wine-window-run"
rm -rf "$run"
mkdir -p "$run"
export WINEPREFIX="$run/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

failures=0
fail() {
    echo "FAILED: $*"
    failures=$((failures + 1))
}
started=$(date +%s)

# A display of its own: the first free number from 90 on.
n=90
while [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; do n=$((n + 1)); done
Xvfb ":$n" -screen 0 1280x900x24 -nolisten tcp >"$run/xvfb.log" 2>&1 &
xvfb=$!
export DISPLAY=":$n"
sim=""
sim12=""
cleanup() {
    [ -n "$sim" ] && kill "$sim" 2>/dev/null || true
    [ -n "$sim12" ] && kill "$sim12" 2>/dev/null || true
    wineserver -k 2>/dev/null || true
    kill "$xvfb" 2>/dev/null || true
}
trap cleanup EXIT
i=0
while ! xdotool getdisplaygeometry >/dev/null 2>&1 && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done

wineboot -i >"$run/wineboot.log" 2>&1
# 150 % (144 dots per inch, Wine's own setting of the display's scaling),
# and a Chinese font, which a Wine prefix lacks.
wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 144 /f >"$run/dpi.log" 2>&1
cp /usr/share/fonts/truetype/wqy/wqy-microhei.ttc "$WINEPREFIX/drive_c/windows/Fonts/" ||
    fail "no Chinese font to give Wine (fonts-wqy-microhei)"

# start_sim LOG: the radio, 19200 bit/s with even parity, channel 5, air
# code 4 (9600), on COM1's link, what it hears in LOG.
start_sim() {
    "$lin/radiosim" --verbose --link "$run/com1" --baud 19200 --parity even --channel 5 --air-code 4 \
        >/dev/null 2>"$1" &
    sim=$!
    i=0
    while [ ! -L "$run/com1" ] && [ $i -lt 100 ]; do sleep 0.05; i=$((i + 1)); done
}
start_sim "$run/heard.log"
link="$run/com1"

wine_com1 "$link" "$run"

echo "-- the installer, silently"
dir='C:\radiodemo'
wine "$setup" /S "/D=$dir" >"$run/install.log" 2>&1 || fail "the installer ended with $?"
installed="$WINEPREFIX/drive_c/radiodemo"
for f in radiodemo.exe radiodemo-zh.exe radioctl.exe Qt6Core.dll Qt6Gui.dll Qt6Widgets.dll \
    platforms/qwindows.dll styles/qwindowsvistastyle.dll qt.conf translations/qtbase_zh_CN.qm LICENSE \
    licenses/Qt.txt Uninstall.exe; do
    [ -e "$installed/$f" ] || fail "the installer left no $f"
done
link=$(find "$WINEPREFIX/drive_c" -path '*Start Menu*' -name 'Radiodemo.lnk' 2>/dev/null | head -1)
[ -n "$link" ] || fail "no Start-menu entry for the window"
link_zh=$(find "$WINEPREFIX/drive_c" -path '*Start Menu*' -name '数传电台演示软件.lnk' 2>/dev/null | head -1)
[ -n "$link_zh" ] || fail "no Start-menu entry for the Chinese window"
[ -n "$(find "$WINEPREFIX/drive_c" -path '*Desktop*' -name 'Radiodemo.lnk' 2>/dev/null)" ] ||
    fail "no desktop shortcut for the window"

echo "-- the Start-menu shortcut starts the window, which reads the radio"
wine explorer /desktop=radiodemo,1280x900 start /wait "$(winepath -w "$link")" >"$run/window.log" 2>&1 &
window=$!
# The Wine desktop, once the main window is up in it.
desk=""
i=0
while [ $i -lt 300 ]; do
    desk=$(xdotool search --name 'Wine desktop' 2>/dev/null | head -1 || true)
    [ -n "$desk" ] && xdotool search --name 'TRANSCEIVER' >/dev/null 2>&1 && break
    sleep 0.1
    i=$((i + 1))
done
[ -n "$desk" ] || fail "the Wine desktop did not come up"
sleep 1  # the window takes the focus
# The whole desktop, to see where the window opened: at 150 % its design
# position would put it past the screen's right and bottom edges, so it must
# have moved inside, frame and all. The desktop's last column and last row
# then show nothing but the desktop's own colour.
xwd -root -silent 2>/dev/null | xwdtopnm 2>/dev/null | pnmtopng >"$run/desktop.png" 2>/dev/null || true
colours() {  # colours LEFT TOP WIDTH HEIGHT: the colours in that part of the desktop
    pngtopnm "$run/desktop.png" 2>/dev/null | pnmcut -left "$1" -top "$2" -width "$3" -height "$4" | pnmnoraw |
        tail -n +4 | tr -s ' \n' '\n' | grep -v '^$' | paste - - - | sort -u
}
edges=$( (colours 1279 0 1 900; colours 0 899 1280 1) | sort -u | wc -l)
[ "$edges" -eq 1 ] || fail "the window reaches past the screen's edge at 150 % (see $run/desktop.png)"
# shot NAME TITLE [LANGUAGES [SCALE]]: the Wine window of that title as
# NAME.png (Wine draws each window into an X window of its own), and the texts
# on it, read at SCALE (3 unless said) times the size (tesseract's languages,
# English unless said).
shot() {
    id=$(xdotool search --name "$2" 2>/dev/null | tail -1 || true)
    [ -n "$id" ] || return 1
    xwd -id "$id" -silent >"$run/$1.xwd" 2>/dev/null || return 1
    xwdtopnm "$run/$1.xwd" 2>/dev/null | pnmtopng >"$run/$1.png" 2>/dev/null
    xwdtopnm "$run/$1.xwd" 2>/dev/null | pnmscale "${4:-3}" 2>/dev/null | ppmtopgm | pnmtopng >"$run/$1-3x.png" 2>/dev/null
    tesseract "$run/$1-3x.png" "$run/$1" -l "${3:-eng}" --psm 11 >/dev/null 2>&1
}
xdotool windowfocus --sync "$desk" 2>/dev/null || true
xdotool key --clearmodifiers alt+f
sleep 1
xdotool key r
# The message box carries the program's name as its title.
i=0
while [ $i -lt 40 ]; do
    sleep 0.5
    shot message '^Radiodemo$' && grep -q 'Read correct' "$run/message.txt" && break
    i=$((i + 1))
done
grep -q 'Read correct' "$run/message.txt" 2>/dev/null || fail "no \"Read correct!\" shown (see $run/message.png)"
# What reads reliably off the window: the model and version, the radio's
# serial rate and the port's settings in the status bar (a shot may catch
# the window while it paints: a few are taken).
shows() {
    for text in '930 1.2' '19200' '19200-E-1'; do
        grep -q "$text" "$run/window.txt" 2>/dev/null || return 1
    done
}
i=0
while [ $i -lt 10 ]; do
    shot window 'TRANSCEIVER' && shows && break
    sleep 0.5
    i=$((i + 1))
done
shows || fail "the window does not show the model, 19200 and 19200-E-1 (see $run/window.png: $(tr '\n' ' ' <"$run/window.txt" 2>/dev/null))"
# The probe at 19200 even was answered and the four read steps followed.
frames=$(grep -c 'heard' "$run/heard.log" || true)
[ "$frames" -ge 5 ] || fail "radiosim heard $frames frames, not the probes and four read steps"
grep -q 'heard 55 AA 03 0A 00 00 0D' "$run/heard.log" || fail "radiosim never heard the ID read step"

echo "-- radiosim ends: the window says the port is gone"
xdotool key Return  # the message
sleep 1
# The window whole, with no box over it (a shot shows black where one is):
# the README's picture is taken from this one.
shot picture 'TRANSCEIVER' || true
kill "$sim"
sim=""
i=0
while [ $i -lt 40 ]; do
    sleep 0.5
    shot gone '^Radiodemo$' && grep -q 'is gone' "$run/gone.txt" && break
    i=$((i + 1))
done
grep -q 'is gone (device removed' "$run/gone.txt" 2>/dev/null ||
    fail "no \"The port COM1 is gone\" shown (see $run/gone.png: $(tr '\n' ' ' <"$run/gone.txt" 2>/dev/null))"

# close_window PID: File, Exit, and the window's start ends.
close_window() {
    xdotool key --clearmodifiers alt+f
    sleep 0.5
    xdotool key x
    i=0
    while kill -0 "$1" 2>/dev/null && [ $i -lt 300 ]; do sleep 0.1; i=$((i + 1)); done
    ! kill -0 "$1" 2>/dev/null
}

echo "-- COM12, typed into the port dialog, keeps its name through Read and OK"
# A second radio, at 38400 bit/s without parity, on COM12: past the list's
# nine entries. The window then holds no port (COM1 is gone), so each Read
# below can reach the radio only through the port the dialog opened.
link12="$run/com12"
"$lin/radiosim" --verbose --link "$link12" --baud 38400 --parity none >/dev/null 2>"$run/heard12.log" &
sim12=$!
i=0
while [ ! -L "$link12" ] && [ $i -lt 100 ]; do sleep 0.05; i=$((i + 1)); done
wine reg add 'HKLM\Software\Wine\Ports' /v COM12 /d "$link12" /f >>"$run/reg.log" 2>&1
ln -sfn "$link12" "$WINEPREFIX/dosdevices/com12"
# read12 NAME: Read pressed, and "Read correct!" seen in the box NAME.
read12() {
    xdotool key --clearmodifiers alt+f
    sleep 0.5
    xdotool key r
    i=0
    while [ $i -lt 40 ]; do
        sleep 0.5
        shot "$1" '^Radiodemo$' && grep -q 'Read correct' "$run/$1.txt" && return 0
        i=$((i + 1))
    done
    return 1
}
xdotool key Return  # the message of the port gone
sleep 1
xdotool key --clearmodifiers alt+e
sleep 0.5
xdotool key o
sleep 1
xdotool key ctrl+a
xdotool type COM12
xdotool key Return  # OK, the dialog's default
sleep 1
shot refused 'CommError' && fail "OK on the typed COM12 said $(tr '\n' ' ' <"$run/refused.txt")"
read12 read12 || fail "no \"Read correct!\" from COM12 (see $run/read12.png)"
xdotool key Return
sleep 1
i=0
while [ $i -lt 10 ]; do
    shot window12 'TRANSCEIVER' && grep -q 'COM12' "$run/window12.txt" && grep -q '38400-.-1' "$run/window12.txt" && break
    sleep 0.5
    i=$((i + 1))
done
grep -q 'COM12' "$run/window12.txt" 2>/dev/null && grep -q '38400-.-1' "$run/window12.txt" ||
    fail "the status bar does not show COM12 and 38400-N-1 (see $run/window12.png: $(tr '\n' ' ' <"$run/window12.txt" 2>/dev/null))"
# The dialog shows the port it has, and its OK opens that port again.
xdotool key --clearmodifiers alt+e
sleep 0.5
xdotool key o
sleep 1
# The box's text comes up selected, which the shot cannot read, and Return
# on a selection only takes it: End first, as a user's click into the box
# would.
xdotool key End
sleep 0.5
i=0
while [ $i -lt 6 ]; do
    shot dialog12 'Port Property' eng 2  # its combo boxes read at twice the size && grep -q 'COM12' "$run/dialog12.txt" && break
    sleep 0.5
    i=$((i + 1))
done
grep -q 'COM12' "$run/dialog12.txt" 2>/dev/null ||
    fail "the port dialog does not show COM12 (see $run/dialog12.png: $(tr '\n' ' ' <"$run/dialog12.txt" 2>/dev/null))"
xdotool key Return
sleep 1
shot refused 'CommError' && fail "OK on the COM12 shown said $(tr '\n' ' ' <"$run/refused.txt")"
heard=$(grep -c 'heard' "$run/heard12.log" || true)
read12 reread12 || fail "no \"Read correct!\" from COM12 after the dialog's OK (see $run/reread12.png)"
[ "$(grep -c 'heard' "$run/heard12.log" || true)" -gt "$heard" ] || fail "the read after OK did not reach COM12"
# The box of that read is still shown, as the port-gone box was before;
# the radio on COM12 goes on to the end (were it ended now, the window would
# say COM12 gone).

echo "-- the window closes"
xdotool key Return  # the message
sleep 1
close_window "$window" || fail "Exit did not end the window"

echo "-- the Chinese shortcut starts the Chinese window, which reads the radio"
start_sim "$run/heard-zh.log"
wine explorer /desktop=radiodemo,1280x900 start /wait "$(winepath -w "$link_zh")" >"$run/window-zh.log" 2>&1 &
window=$!
i=0
while ! xdotool search --name '^数传电台演示软件$' >/dev/null 2>&1 && [ $i -lt 300 ]; do sleep 0.1; i=$((i + 1)); done
sleep 1
desk=$(xdotool search --name 'Wine desktop' 2>/dev/null | head -1 || true)
xdotool windowfocus --sync "$desk" 2>/dev/null || true
xdotool key --clearmodifiers alt+f
sleep 1
xdotool key r
# Its box carries "读参数" as its title; its text and Qt's Chinese OK button
# are read off it (the characters may come apart with spaces between them).
said_zh() {
    tr -d ' \n' <"$run/message-zh.txt" 2>/dev/null | grep -q "$1"
}
i=0
while [ $i -lt 40 ]; do
    sleep 0.5
    shot message-zh '^读参数$' chi_sim && said_zh '参数读取成功' && said_zh '确定' && break
    i=$((i + 1))
done
said_zh '参数读取成功' ||
    fail "no \"参数读取成功\" shown (see $run/message-zh.png: $(tr '\n' ' ' <"$run/message-zh.txt" 2>/dev/null))"
said_zh '确定' || fail "the Chinese box has no 确定 button: Qt's Chinese texts were not found (see $run/message-zh.png)"
grep -q 'heard 55 AA 03 0A 00 00 0D' "$run/heard-zh.log" || fail "radiosim never heard the Chinese window's ID read step"
xdotool key Return
sleep 1
close_window "$window" || fail "Exit did not end the Chinese window"

echo "-- the uninstaller runs"
wine "$installed/Uninstall.exe" /S >"$run/uninstall.log" 2>&1 || true
# The uninstaller copies itself away and finishes from there: its files and
# its Start-menu entries go in their own time.
leftover() {
    find "$installed" -type f 2>/dev/null | head -1
    find "$WINEPREFIX/drive_c" -path '*Start Menu*' -name 'radiodemo*' 2>/dev/null | head -1
}
i=0
while [ -n "$(leftover)" ] && [ $i -lt 300 ]; do sleep 0.1; i=$((i + 1)); done
left=$(find "$installed" -type f 2>/dev/null | head -5)
[ -z "$left" ] || fail "the uninstaller left $left"
[ -z "$(find "$WINEPREFIX/drive_c" -path '*Start Menu*' -name 'radiodemo*' 2>/dev/null)" ] ||
    fail "the uninstaller left the Start-menu entries"

for key in 'HKLM\Software\radiodemo developers' 'HKCU\Software\radiodemo developers' \
    'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\radiodemo'; do
    wine reg query "$key" >"$run/reg-left.log" 2>&1 && fail "the uninstaller left $key"
done

echo "-- $(($(date +%s) - started)) s under Wine"
if [ $failures -ne 0 ]; then
    echo "$failures check(s) failed"
    exit 1
fi
echo "all checks passed"

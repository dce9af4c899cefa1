#!/bin/sh
# The Windows build under Wine: the unit tests of the Qt-free code, then
# radioctl.exe end to end against radiosim on a pty.
#
#   tests/windows/radioctl_under_wine.sh BUILD_WIN BUILD
#
# BUILD_WIN holds the mingw-w64 build (radioctl.exe, tests/core_tests.exe),
# BUILD the Linux one (radiosim). Wine reaches radiosim's link as COM1 through
# HKLM\Software\Wine\Ports, in a Wine prefix made for the run under BUILD_WIN;
# COM2 to COM9 lead nowhere, so that no COM name reaches a device of this
# machine (Wine's own default would map COM1 to /dev/ttyS0). radioctl is
# always given its port: COM1 for read, detect from a wrong setting, write with
# new serial settings and a read at them, a refused value; COM7 for a port
# that leads nowhere. The record: its default file, in WAL, told by history
# --csv, six radioctl adding to it at once, PostgreSQL refused as a record
# radioctl.exe does not keep, a file named outside ASCII. A station programs
# the radio it finds at COM1 and records it. Then one radioctl
# holds COM1 while another is refused it, as held by another program, until
# the first has ended; last, radiosim ends under a repeated send and under a
# monitor, which say the port is gone.
#
# Not checked here, because Wine does not make them: line errors (Wine's
# ClearCommError reports none). The Linux tests check them.
#
# Wine's output goes to files, never into pipes: its server keeps them open.
set -eu

. "$(dirname "$0")/wine_com1.sh"
wine_private_ports "$0" "$@"
win=$(cd "$1" && pwd)
lin=$(cd "$2" && pwd)
run="$win/wine-run"
rm -rf "$run"
mkdir -p "$run"
export WINEPREFIX="$run/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY

failures=0
fail() {
    echo "FAILED: $*"
    failures=$((failures + 1))
}

started=$(date +%s)
wineboot -i >"$run/wineboot.log" 2>&1

echo "-- core_tests.exe"
if wine "$win/tests/core_tests.exe" >"$run/core_tests.log" 2>&1; then
    grep -E '^\[  PASSED  \]' "$run/core_tests.log"
else
    cat "$run/core_tests.log"
    fail "core_tests.exe"
fi

# The radio: 19200 bit/s with even parity, channel 7, air code 5, ID 4321.
link="$run/com1"
start_sim() {
    "$lin/radiosim" --verbose --link "$link" --baud 19200 --parity even --channel 7 --air-code 5 --id 4321 \
        >/dev/null 2>>"$run/heard.log" &
    sim=$!
    i=0
    while [ ! -L "$link" ] && [ $i -lt 100 ]; do sleep 0.05; i=$((i + 1)); done
}
start_sim
trap 'kill $sim 2>/dev/null || true; wineserver -k 2>/dev/null || true' EXIT

wine_com1 "$link" "$run"

# radioctl.exe ARGS...: its exit code in $code, its output in $run/out.
radioctl_exe() {
    code=0
    wine "$win/radioctl.exe" "$@" >"$run/out.crlf" 2>&1 || code=$?
    tr -d '\r' <"$run/out.crlf" >"$run/out"  # Windows ends its lines with CR LF
}
radioctl_at() {  # radioctl_at PORT ARGS...
    port=$1
    shift
    radioctl_exe --port "$port" "$@"
}
radioctl() { radioctl_at COM1 "$@"; }
expect() {  # expect WHAT EXIT LINE...: the exit code and lines of the output
    what=$1 want=$2
    shift 2
    [ "$code" -eq "$want" ] || fail "$what: exit $code, not $want: $(cat "$run/out")"
    for line in "$@"; do
        grep -qxE "$line" "$run/out" || fail "$what: no line '$line' in: $(cat "$run/out")"
    done
}
heard() { grep -c heard "$run/heard.log" || true; }

echo "-- radioctl.exe against radiosim as COM1"
radioctl read
expect "read" 0 'baud: +19200' 'parity: +even' 'channel: +7' 'id: +4321'

radioctl --baud 9600 --parity none detect
expect "detect from 9600 none" 0 'baud: +19200' 'parity: +even'

radioctl write --channel 9 --baud 38400 --parity odd
expect "write with new serial settings" 0 'baud: +38400' 'parity: +odd' 'channel: +9'
radioctl --baud 38400 --parity odd read
expect "read at the new settings" 0 'baud: +38400' 'parity: +odd' 'channel: +9' 'id: +4321'

before=$(heard)
radioctl write --channel 13
expect "a channel the radio cannot take" 2 'radioctl: --channel takes 1 to 12, not 13.*'
[ "$(heard)" -eq "$before" ] || fail "a refused write sent frames"

radioctl_at COM7 read
# Windows answers "no such device"; Wine opens a COM name whose target is
# missing and only then refuses its settings.
expect "a port that leads nowhere" 4 'radioctl: COM7( .*)?: (no such device|not a serial device)'

echo "-- the record: a SQLite file in the user's AppData\\Local, kept by radioctl.exe side by side"
record=$(find "$WINEPREFIX/drive_c/users" -path '*/AppData/Local/radiodemo/record.sqlite' 2>/dev/null)
if [ -z "$record" ]; then
    fail "no record.sqlite in the user's AppData\\Local\\radiodemo"
elif [ "$(od -An -tu1 -j18 -N2 "$record" | tr -s ' ')" != " 2 2" ]; then
    fail "the record is not in WAL mode"  # a WAL file has 2 and 2 at bytes 18 and 19
fi
radioctl_exe history --csv
expect "history --csv" 0 'uuid,time,utc_offset,station,operator,command,port,.*' \
    '[0-9a-f-]{36},[^,]+Z,[^,]+,[^,]+,[^,]+,read,COM1,.*,4321,.*,ok,.*'
# Six at once, each refused its port: six entries, none lost to another's lock.
many=""
for i in 1 2 3 4 5 6; do
    wine "$win/radioctl.exe" --port COM8 read >"$run/many$i.log" 2>&1 &
    many="$many $!"
done
for p in $many; do wait "$p" || true; done
radioctl_exe history --csv --port COM8
[ "$(grep -c ',read,COM8,' "$run/out")" -eq 6 ] || fail "six radioctl.exe at once: not six entries in: $(cat "$run/out")"
before=$(heard)
radioctl --record postgresql://x@y/z read
expect "a PostgreSQL record" 2 'radioctl: radioctl.exe keeps its record in a SQLite file only.*'
[ "$(heard)" -eq "$before" ] || fail "a refused record sent frames"
# A name outside ASCII comes in the code page and goes to SQLite in UTF-8:
# the file has its own name. (C.UTF-8: every Debian has it, and Wine's code
# page for it holds ü.)
LANG=C.UTF-8 wine "$win/radioctl.exe" --port COM8 --record 'C:\records\Zürich.sqlite' read >"$run/named.log" 2>&1 || true
[ -f "$WINEPREFIX/drive_c/records/Zürich.sqlite" ] ||
    fail "a record named outside ASCII: no Zürich.sqlite in C:/records: $(ls "$WINEPREFIX/drive_c/records" 2>&1) $(cat "$run/named.log")"

echo "-- a station that programs the radio it finds at COM1"
# The radio is at 38400 odd by now; the station finds it, writes the
# profile's channel, reads it back and records it, then waits for the next
# radio until its time is up (124).
printf '{"channel": 4}\n' >"$run/line.json"
radioctl_exe --json --timeout 20 station 'Z:'"$(echo "$run/line.json" | tr / '\\')" --ports COM1
expect "station" 124 '\{.*"event":"pass".*"port":"COM1".*' '\{.*"event":"summary".*'
radioctl_exe --port COM1 --baud 38400 --parity odd read
expect "the station's radio, read again" 0 'channel: +4'
radioctl_exe history --csv --port COM1
grep -q ',station,COM1,' "$run/out" || fail "the station's radio is not in the record: $(cat "$run/out")"

echo "-- a port one of ours holds, and a port that goes"
# held_by_us: waits until radioctl's ports says COM1 is held (by the
# radioctl started in the background).
held_by_us() {
    i=0
    while [ $i -lt 100 ]; do
        radioctl_at COM1 ports
        grep -q 'held by another program' "$run/out" && return 0
        sleep 0.2
        i=$((i + 1))
    done
}
wine "$win/radioctl.exe" --port COM1 monitor --seconds 60 >"$run/holder.log" 2>&1 &
holder=$!
held_by_us
expect "ports while a monitor holds COM1" 0 '.*held by another program.*'
radioctl read
expect "a read of a held port" 4 'radioctl: COM1( .*)?: held by another program'
kill -KILL $holder 2>/dev/null || true  # no close: the system lets the claim go
wait $holder 2>/dev/null || true
radioctl read
expect "a read once the holder was killed" 0 'channel: +4'

# gone WHAT ARGS...: radiosim ends under a radioctl holding COM1, which then
# says the port is gone.
gone() {
    what=$1
    shift
    wine "$win/radioctl.exe" --port COM1 "$@" >"$run/gone.crlf" 2>&1 &
    holder=$!
    held_by_us
    kill $sim
    wait $sim 2>/dev/null || true
    code=0
    wait $holder || code=$?
    tr -d '\r' <"$run/gone.crlf" >"$run/out"
    expect "$what" 4 ".*the port COM1 is gone \\(device removed\\).*"
}
gone "a send whose radio went" send --repeat 600 --period 100 ping
start_sim
gone "a monitor whose radio went" monitor --seconds 60

echo "-- $(($(date +%s) - started)) s under Wine"
if [ $failures -ne 0 ]; then
    echo "$failures check(s) failed"
    exit 1
fi
echo "all checks passed"

#!/bin/sh
# A program that ends in any way leaves the virtual radio's link openable for
# the next program of the same user: radioctl monitor ended by SIGTERM and by
# SIGKILL, each followed by a read that must find the radio. Everything runs
# as a user without root rights (nobody, when the test runs as root): root
# would be let into an exclusive terminal anyway.
#
#   tests/ended_hosts.sh RADIOSIM RADIOCTL
set -eu
radiosim=$1
radioctl=$2
if [ "$(id -u)" -eq 0 ]; then
    as_user="setpriv --reuid=nobody --regid=nogroup --clear-groups"
else
    as_user=""
fi
dir=$(mktemp -d)
chmod 0777 "$dir"
# The programs as that user can reach them, wherever the build is.
cp "$radiosim" "$dir/radiosim" && radiosim=$dir/radiosim
cp "$radioctl" "$dir/radioctl" && radioctl=$dir/radioctl
cleanup() {
    [ -z "${sim:-}" ] || kill "$sim" 2>/dev/null || true
    [ -z "${host:-}" ] || kill -KILL "$host" 2>/dev/null || true
    rm -rf "$dir"
}
trap cleanup EXIT
link=$dir/radio
$as_user "$radiosim" --link "$link" --baud 19200 --parity even >"$dir/sim.log" 2>&1 &
sim=$!
i=0
while [ ! -L "$link" ] && [ $i -lt 200 ]; do sleep 0.05; i=$((i + 1)); done
[ -L "$link" ] || { echo "FAILED: radiosim made no link"; cat "$dir/sim.log"; exit 1; }
device=$(readlink "$link")

# Whether process $1 has the link's device open.
holds() {
    for fd in /proc/"$1"/fd/*; do
        [ "$(readlink "$fd" 2>/dev/null)" = "$device" ] && return 0
    done
    return 1
}

failures=0
for sig in TERM KILL; do
    RADIODEMO_COM1=$link $as_user "$radioctl" --port COM1 monitor >/dev/null 2>"$dir/monitor.err" &
    host=$!
    i=0
    while ! holds "$host" && [ $i -lt 200 ]; do sleep 0.05; i=$((i + 1)); done
    holds "$host" || { echo "FAILED: monitor never held the port: $(cat "$dir/monitor.err")"; exit 1; }
    kill -"$sig" "$host"
    { wait "$host"; } 2>/dev/null || true
    host=""
    code=0
    out=$(RADIODEMO_COM1=$link timeout 20 $as_user "$radioctl" --port COM1 read 2>&1) || code=$?
    if [ $code -eq 0 ]; then
        echo "-- after SIG$sig: the next read finds the radio"
    else
        echo "FAILED: after monitor ended by SIG$sig, the next read ended $code: $out"
        failures=$((failures + 1))
    fi
done
[ $failures -eq 0 ]

# Sourced by the scripts that run the Windows programs under Wine:
#   wine_com1 LINK RUN
# makes COM1 of the Wine prefix in $WINEPREFIX lead to LINK (radiosim's
# link) and COM2 to COM9 nowhere, through HKLM\Software\Wine\Ports, and
# removes every COM name that Wine links to a device of this machine (it
# links the machine's own ports as the next free names), so that no program
# reaches a port of this machine. The Wine server then runs for the rest of
# the script (one that quits between two programs can drop the next one);
# nothing is started unless COM1 is seen to lead to LINK. RUN holds the logs.
wine_com1() {
    {
        echo 'Windows Registry Editor Version 5.00'
        echo
        echo '[HKEY_LOCAL_MACHINE\Software\Wine\Ports]'
        for p in 2 3 4 5 6 7 8 9; do echo "\"COM$p\"=\"/nonexistent/radiodemo-wine-run\""; done
    } >"$2/ports.reg"
    wine reg import "$(winepath -w "$2/ports.reg" 2>/dev/null)" >"$2/reg.log" 2>&1
    wine reg add 'HKLM\Software\Wine\Ports' /v COM1 /d "$1" /f >>"$2/reg.log" 2>&1
    wineserver -k || true
    wineserver -w
    wineserver -p >"$2/wineserver.log" 2>&1
    wine cmd /c exit >"$2/remap.log" 2>&1 || true
    for l in "$WINEPREFIX"/dosdevices/com*; do
        case "$(readlink "$l" 2>/dev/null || true)" in /dev/*) rm -f "$l" ;; esac
    done
    if [ "$(readlink "$WINEPREFIX/dosdevices/com1" 2>/dev/null || true)" != "$1" ]; then
        echo "FAILED: Wine's COM1 does not lead to radiosim's link; nothing started"
        exit 1
    fi
}

# Sourced as well, first of all:
#   wine_private_ports "$0" "$@"
# runs the script again in a mount namespace of its own in which every
# /dev/ttyS* of this machine is /dev/null: Wine links COM names to the
# machine's ports anew each time its server starts, and a program of the
# test must reach none of them, even between two of wine_com1's clean-ups.
# Where no such namespace can be made, the script runs as it is, and
# wine_com1's clean-up alone keeps the ports out of reach.
wine_private_ports() {
    [ -n "${RADIODEMO_WINE_PORTS_HIDDEN:-}" ] && return 0
    export RADIODEMO_WINE_PORTS_HIDDEN=1
    if unshare -m true 2>/dev/null; then
        # shellcheck disable=SC2016
        exec unshare -m sh -c 'for t in /dev/ttyS*; do [ -e "$t" ] && mount --bind /dev/null "$t"; done; exec sh "$@"' \
            sh "$@"
    fi
    echo "(no mount namespace here: this machine's ports are kept from Wine by the COM links alone)"
}

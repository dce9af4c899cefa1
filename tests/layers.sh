#!/bin/sh
# The floors of the code, each including only from its own floor and those
# below it; a floor below reports up through a listener or a signal:
#
#   app/                  the main window, start-up, the texts of the languages
#   app/serial, app/protocol, app/factory
#                         the secondary windows and the window's port
#   app/vcl               the widgets and dialogs on Qt
#   platform/ serial/ protocol/ terminal/ sim/ cli/
#                         the core the window, radioctl and radiosim share:
#                         no Qt, no window
#
#   tests/layers.sh [SOURCE_DIR]
set -eu
cd "${1:-$(dirname "$0")/..}"
status=0
complain() {
    if [ -n "$2" ]; then
        echo "$1:"
        echo "$2"
        status=1
    fi
}
# The service mode's unlock is the window's, but a rule of clicks and ticks
# that is tested without a window: it stays free of Qt too.
core="platform/* serial/* protocol/* terminal/* sim/* cli/* app/ServiceUnlock.*"
# shellcheck disable=SC2086
complain "Qt or the window reached from the core" \
    "$(grep -nE '#include *[<"](Q[A-Za-z]*|qt[a-z]*/[^>"]*)[>"]|#include *"app/' $core 2>/dev/null || true)"
complain "the main window reached from a floor below it" \
    "$(grep -nE '#include *"(app/[A-Za-z_]+\.h|Rv_srdo\.h|Language\.h|AppWindows\.h|about\.h)"' app/*/* 2>/dev/null || true)"
complain "a secondary window reached from the widgets" \
    "$(grep -nE '#include *"app/(serial|protocol|factory)/' app/vcl/* 2>/dev/null || true)"
[ $status -eq 0 ] && echo "every floor includes only from itself and below"
exit $status

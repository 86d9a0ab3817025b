#!/usr/bin/env bash
# Runs test_windows_exchange under wine with the simulated controller, a program of this machine,
# on the pseudo-terminal that the wine prefix's COM1 leads to:
#   windows_exchange.sh WINE_RUN TEST PLCSIM COM1_LINK
set -euo pipefail
wine_run=$1 test=$2 plcsim=$3 link=$4

controller=
stop_controller() {
    [[ -n $controller ]] && kill "$controller" 2>/dev/null && wait "$controller" 2>/dev/null || true
    controller=
}
log=$(mktemp)
trap 'stop_controller; rm -f "$log"' EXIT

# Runs the named cases, with the controller started with the given options; with "none", nothing
# behind COM1, and with "folder", a folder, which nobody may open as a port.
with_controller() {
    local options=$1
    shift
    rm -rf "$link"
    if [[ $options == none ]]; then
        :
    elif [[ $options == folder ]]; then
        mkdir "$link"
    else
        # shellcheck disable=SC2086
        "$plcsim" --link "$link" $options >/dev/null &
        controller=$!
        for _ in $(seq 100); do
            [[ -e $link ]] && break
            sleep 0.05
        done
    fi
    "$wine_run" "$test" "$@" 2>&1 | tee "$log"
    # The wine server holds the terminal as its controlling one and ends when it hangs up.
    "$wine_run" --wait
    stop_controller
    # A program cut off by its wine server's end may still report success.
    grep -q '^Totals: .* 0 failed' "$log"
}

# The windows first, in a program of their own: after a plain control's exchange, a window's
# exchange in the same program stops before its first poll under wine's offscreen platform, which
# the program itself (a window's control lives as long as the program) never meets.
with_controller "--trailing late" windowsShowTheAnswers
with_controller "--trailing late" portOneIsCom1 answeredAndEarlierCharactersDropped secondOpenerRefused
with_controller "--stop-after 3" timeOutOneSecondAfterTheLastCharacter
with_controller none "failuresInWindowsWords:no such port"
with_controller folder "failuresInWindowsWords:access denied"
with_controller "" "failuresInWindowsWords:COM1 held by another plclink"
with_controller --deaf writeThatTheLineStopsTaking
with_controller "" deviceNamespacePrefix
rm -rf "$link"

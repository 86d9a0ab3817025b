#!/usr/bin/env bash
# The program as shipped on a virtual X server, its port 1 on a simulated controller that never
# answers: opens the read window from the menu, presses Command4, and while the exchange times out
# measures the processor time of the program's user-interface thread over a stretch of the
# polling (from 0.15 s to 0.85 s after the press, away from the press, the port's opening and the
# message box). Prints that time and the stretch's length, in nanoseconds.
#   time_out_on_x.sh PROGRAM
set -euo pipefail
program=$1
# The program as shipped talks to the X server, whatever platform the caller was given.
export QT_QPA_PLATFORM=xcb
runtime=$(mktemp -d)
trap 'rm -rf "$runtime"' EXIT
export XDG_RUNTIME_DIR=$runtime
# Neither the home nor a bus of whoever runs the benchmark: a home of this run's own, and a session
# bus address that leads nowhere, so that the toolkit, finding none on the virtual X server, has
# none launched (dbus-launch, where dbus-x11 is installed, would leave one running and write into
# the home).
export HOME=$runtime/home XDG_CONFIG_HOME=$runtime/home/.config XDG_CACHE_HOME=$runtime/home/.cache \
    XDG_DATA_HOME=$runtime/home/.local/share XDG_STATE_HOME=$runtime/home/.local/state
mkdir "$HOME"
export DBUS_SESSION_BUS_ADDRESS=unix:path=$runtime/no-session-bus
unset AT_SPI_BUS_ADDRESS
# The program is killed while its port is open, which leaves its lock file behind: in a lock
# folder of this run's own, not the machine's. The launcher execs the program, whose PID it keeps.
launcher=("$(dirname "$0")/../tests/own_lock_folder.sh" "$runtime/lock" "$runtime/machine-lock")
mkdir "$runtime/lock"
xvfb-run -a -s "-screen 0 1280x800x24 -dpi 96 -nolisten tcp" bash -c '
    set -euo pipefail
    "$0" "$@" & pid=$!
    trap "kill $pid 2>/dev/null || true" EXIT
    # Time spent on a processor by the thread that runs the user interface, in nanoseconds.
    cpu() { read -r ns _ < "/proc/$pid/task/$pid/schedstat"; echo "$ns"; }
    main=$(timeout 30 xdotool search --sync --onlyvisible --name "PROGRAM\$" | head -1)
    xdotool windowfocus --sync "$main"
    # The menu opens on its first item, 쓰기; 읽기 is the next. The read window comes up in the
    # main window'"'"'s workspace, its 화면삭제 with the focus; six steps on is Command4.
    xdotool key alt+f; sleep 0.5; xdotool key Down Return; sleep 1
    xdotool key Tab Tab Tab Tab Tab Tab; sleep 0.3
    xdotool key space
    sleep 0.15
    c0=$(cpu); t0=$(date +%s%N)
    sleep 0.7
    c1=$(cpu); t1=$(date +%s%N)
    # The time-out ends in its message box.
    timeout 30 xdotool search --sync --onlyvisible --name "^에러\$" >/dev/null
    echo "$((c1 - c0)) $((t1 - t0))"
' "${launcher[@]}" "$program"

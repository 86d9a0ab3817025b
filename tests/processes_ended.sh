#!/usr/bin/env bash
# Every test runs with a mark in its environment (PLCLINK_TEST_RUN, tests/CMakeLists.txt), which
# whatever it starts inherits, daemons that leave its process group among them: --prepare notes
# when the run began, --check after the last test names every process of the run that is still
# alive (marked, and started since then), which would otherwise go on running beside whatever the
# machine runs next:
#   processes_ended.sh --prepare BEGAN
#   processes_ended.sh --check BEGAN MARK
set -euo pipefail
began=$2
# Times as the system counts processes' starts: in hundredths of a second since it booted.
if [[ $1 == --prepare ]]; then
    awk '{ printf "%d\n", $1 * 100 }' /proc/uptime >"$began"
    exit 0
fi
mark="PLCLINK_TEST_RUN=$3"
since=$(<"$began")
ticks=$(getconf CLK_TCK)

# The marked processes started since the run began, each as "PID COMMAND LINE".
left() {
    local environ dir stat fields
    for environ in $(grep -lzxF "$mark" /proc/[0-9]*/environ 2>/dev/null); do
        dir=${environ%/environ}
        stat=$(<"$dir/stat") 2>/dev/null || continue
        # The fields after the command's name, which may hold spaces and parentheses; the 22nd
        # field, the start in clock ticks since boot, is the 20th of them.
        read -ra fields <<<"${stat##*) }"
        ((fields[19] * 100 / ticks >= since)) || continue
        echo "${dir#/proc/} $(tr '\0' ' ' <"$dir/cmdline" 2>/dev/null)"
    done
}

# A process that is being ended may take a moment, such as a bus's services once the bus is gone.
SECONDS=0
while alive=$(left) && [[ -n $alive ]] && ((SECONDS < 10)); do
    sleep 0.1
done
if [[ -n $alive ]]; then
    echo "FAIL: processes that the tests started are still running:"
    echo "$alive"
    exit 1
fi
echo "every process that the tests started has ended"

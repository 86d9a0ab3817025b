#!/usr/bin/env bash
# Runs a test (or the program of scripts/run and scripts/screenshot) with a lock folder of its own
# in place of the system's, so that the program's lock files never meet those of the machine's
# other programs, stale ones among them:
#   own_lock_folder.sh LOCKS MACHINE COMMAND...
# In a mount namespace of the command's own, LOCKS is mounted over /run/lock (and /var/lock, where
# that is a folder of its own), and the machine's lock folder over MACHINE, where a test that
# needs to can still reach it (PLCLINK_TEST_MACHINE_LOCKS). Root has the namespace by right; any
# other user through a user namespace in which it is root for the mounts, and then itself again
# (without its supplementary groups, which a user namespace cannot map).
set -euo pipefail
locks=$1 machine=$2
shift 2
mkdir -p "$machine"
namespace=(unshare --mount --propagation private)
again=()
if [[ $(id -u) -ne 0 ]]; then
    namespace=(unshare --map-root-user --mount --propagation private)
    again=(unshare --map-user="$(id -u)" --map-group="$(id -g)")
fi
mounts='mount --bind /run/lock "$1" && mount --bind "$0" /run/lock'
if [[ -d /var/lock && ! /var/lock -ef /run/lock ]]; then
    mounts+=' && mount --bind "$0" /var/lock'
fi
if ! "${namespace[@]}" true 2>/dev/null; then
    echo "FAIL: no mount namespace of its own for ${*} (${namespace[*]}), so its lock files" \
        "would be the machine's; run it as root, or where users may have a user namespace" >&2
    exit 1
fi
PLCLINK_TEST_MACHINE_LOCKS=$machine exec "${namespace[@]}" \
    bash -c "$mounts"' && shift && exec "$@"' "$locks" "$machine" "${again[@]}" "$@"

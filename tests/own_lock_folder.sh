#!/usr/bin/env bash
# Runs a test (or the benchmark's program) with a lock folder of its own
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
if ! refused=$("${namespace[@]}" true 2>&1); then
    echo "FAIL: no mount namespace of its own for ${*}, so its lock files would be the" \
        "machine's: ${namespace[*]}: ${refused:-refused}" >&2
    if [[ $(id -u) -ne 0 ]]; then
        echo "Run the tests as root, or where users may have a user namespace" \
            "(on Debian: sysctl kernel.unprivileged_userns_clone=1 user.max_user_namespaces=10000)." >&2
    elif [[ $refused == *propagation* ]]; then
        echo "In a chroot, make its root a mount point of its own first (mount --bind ROOT ROOT" \
            "before chroot ROOT), so that its mounts can be made private." >&2
    else
        echo "Run the tests where root may make a mount namespace (a container needs" \
            "CAP_SYS_ADMIN for it, as with docker run --privileged)." >&2
    fi
    exit 1
fi
PLCLINK_TEST_MACHINE_LOCKS=$machine exec "${namespace[@]}" \
    bash -c "$mounts"' && shift && exec "$@"' "$locks" "$machine" "${again[@]}" "$@"

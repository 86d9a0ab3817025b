#!/usr/bin/env bash
# Every test runs with a home, a runtime folder and a lock folder of its own (tests/CMakeLists.txt):
# --prepare makes them empty before the first, --check after the last names what any test left in
# the home, which would otherwise have been left in the home of whoever ran the tests:
#   home_untouched.sh --prepare HOME RUNTIME LOCKS
#   home_untouched.sh --check HOME
set -euo pipefail
home=$2
case $1 in
--prepare)
    rm -rf "$home" "$3" "$4"
    mkdir -p "$home"
    mkdir -p -m 700 "$3"
    # As the system's own: anyone may leave a lock file, and remove only their own.
    mkdir -p -m 1777 "$4"
    ;;
--check)
    left=$(cd "$home" && find . -mindepth 1 | sort)
    if [[ -n $left ]]; then
        echo "FAIL: the tests left in the home:"
        echo "$left"
        exit 1
    fi
    echo "the tests left nothing in the home"
    ;;
esac

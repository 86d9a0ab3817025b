#!/usr/bin/env bash
# Installs plclink under wine with its installer, silently as a deployment to many machines would,
# checks what it put where, starts the installed program, then uninstalls it and checks that
# nothing of it stays. It installs into a wine prefix of its own, with a home of its own, both
# removed afterwards:
#   windows_install.sh WINE_RUN SETUP VERSION
set -euo pipefail
wine_run=$1 setup=$2 version=$3
if [[ ! -e $setup ]]; then
    echo "No installer $setup: scripts/build-windows makes it"
    exit 77
fi
work=$(mktemp -d)
prefix=$work/prefix
export PLCLINK_WINEPREFIX=$prefix HOME=$work/home
mkdir "$HOME"
trap '"$wine_run" --wait; rm -rf "$work"' EXIT
"$wine_run" --boot
folder="$prefix/drive_c/Program Files/plclink"
shortcut="$prefix/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/plclink.lnk"
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\plclink'
fail() {
    echo "FAIL: $*"
    exit 1
}
# Waits up to 30 s for a condition; the uninstaller runs on from a copy of itself.
within() {
    for _ in $(seq 300); do
        eval "$1" && return
        sleep 0.1
    done
    fail "$2"
}

strings -el "$setup" | grep -qx "$version" || fail "the installer has no version resource $version"
"$wine_run" "$setup" /S
[[ -x $folder/plclink.exe ]] || fail "no $folder/plclink.exe"
[[ -e $folder/platforms/qwindows.dll && -e $folder/LICENSE.txt ]] || fail "files missing in $folder"
strings -el "$folder/plclink.exe" | grep -qx "$version" || fail "the program has no version $version"
[[ -e $shortcut ]] || fail "no Start-menu entry $shortcut"
entry=$("$wine_run" reg query "$key")
for value in "DisplayName.*plclink" "DisplayVersion.*$version" 'DisplayIcon.*plclink.exe,0' \
    "UninstallString.*uninstall.exe" "EstimatedSize"; do
    grep -q "$value" <<<"$entry" || fail "the Apps entry lacks $value: $entry"
done

# The installed program starts with nothing but what the installer brought, on the display that
# wine draws on.
PLCLINK_WINEPATH= "$wine_run" "C:\\Program Files\\plclink\\plclink.exe" &
program=$!
sleep 3
kill -0 "$program" 2>/dev/null || fail "the installed program ended at once"
kill "$program"
wait "$program" 2>/dev/null || true

"$wine_run" "C:\\Program Files\\plclink\\uninstall.exe" /S
within "[[ ! -e '$folder' ]]" "$folder is still there: $(ls "$folder" 2>&1 | tr '\n' ' ')"
[[ ! -e $shortcut ]] || fail "the Start-menu entry is still there"
if "$wine_run" reg query "$key" >/dev/null 2>&1; then
    fail "the Apps entry is still there"
fi
echo "installed, started and uninstalled cleanly"

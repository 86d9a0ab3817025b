#!/usr/bin/env bash
# Reads the manifest back from the built program and checks what Windows takes from it: run as
# the user who starts it (no elevation), Windows 10 and 11 behaviour, per-monitor DPI awareness
# version 2 and UTF-8 as the code page, each in the namespace where Windows looks for it; then
# starts the program under wine and checks that Qt, finding the DPI awareness set already, does
# not warn that it could not set it:
#   windows_manifest.sh WINE_RUN PROGRAM
set -euo pipefail
wine_run=$1 program=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
    echo "FAIL: $*"
    exit 1
}

# windres writes the resource of type 24 (RT_MANIFEST), number 1, as quoted lines.
x86_64-w64-mingw32-windres -i "$program" -O rc -o "$work/resources.rc"
python3 - "$work/resources.rc" <<'PYTHON' || exit 1
import re, sys
import xml.etree.ElementTree as ET

rc = open(sys.argv[1], encoding="utf-8", errors="replace").read()
block = re.search(r'^1 24 .*?\nBEGIN\n(.*?)\nEND', rc, re.S | re.M)
if not block:
    sys.exit("FAIL: the program has no manifest (resource 1 of type RT_MANIFEST)")
text = "".join(
    re.match(r'\s*"(.*)"\s*$', line).group(1).replace('""', '"').replace("\\n", "\n")
    for line in block.group(1).splitlines())
root = ET.fromstring(text)
wanted = [
    ("{urn:schemas-microsoft-com:asm.v3}trustInfo/{urn:schemas-microsoft-com:asm.v3}security/"
     "{urn:schemas-microsoft-com:asm.v3}requestedPrivileges/"
     "{urn:schemas-microsoft-com:asm.v3}requestedExecutionLevel", "level", "asInvoker"),
    ("{urn:schemas-microsoft-com:compatibility.v1}compatibility/"
     "{urn:schemas-microsoft-com:compatibility.v1}application/"
     "{urn:schemas-microsoft-com:compatibility.v1}supportedOS",
     "Id", "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"),
    ("{urn:schemas-microsoft-com:asm.v3}application/{urn:schemas-microsoft-com:asm.v3}windowsSettings/"
     "{http://schemas.microsoft.com/SMI/2016/WindowsSettings}dpiAwareness", None, "PerMonitorV2"),
    ("{urn:schemas-microsoft-com:asm.v3}application/{urn:schemas-microsoft-com:asm.v3}windowsSettings/"
     "{http://schemas.microsoft.com/SMI/2019/WindowsSettings}activeCodePage", None, "UTF-8"),
]
if root.tag != "{urn:schemas-microsoft-com:asm.v1}assembly":
    sys.exit(f"FAIL: the manifest's root is {root.tag}")
for path, attribute, value in wanted:
    found = [e.get(attribute) if attribute else (e.text or "").strip() for e in root.findall(path)]
    if value not in found:
        sys.exit(f"FAIL: the manifest lacks {path.split('}')[-1]} {value}; it has {found}")
PYTHON

# With the awareness set by the manifest, Windows refuses Qt's own SetProcessDpiAwarenessContext
# with ERROR_ACCESS_DENIED, which Qt takes without a word; any other failure is a warning on the
# error stream. Wine knows no per-monitor version 2 and refuses it as an invalid parameter, with or
# without a manifest: that warning is the only one allowed.
"$wine_run" "$program" >"$work/output" 2>&1 &
started=$!
sleep 3
kill -0 "$started" 2>/dev/null || fail "the program ended at once: $(cat "$work/output")"
kill "$started"
wait "$started" 2>/dev/null || true
wine_lacks_v2='SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2) failed: COM error 0x57'
if grep -i 'dpiawareness' "$work/output" | grep -vF "$wine_lacks_v2"; then
    fail "Qt warned about the DPI awareness on start"
fi
echo "the manifest is there and Qt takes its DPI awareness without a warning"

#!/usr/bin/env bash
# Draws the icon's PNG sizes and the Windows icon from plclink.svg; they are committed, run this
# after changing it. Needs Debian's librsvg2-bin and python3.
set -euo pipefail
cd "$(dirname "$0")"
for size in 16 24 32 48 64 128 256; do
    rsvg-convert -w "$size" -h "$size" plclink.svg -o "plclink-$size.png"
done

# The Windows icon: the same sizes, each stored as its PNG (as Windows reads them since Vista).
python3 - plclink.ico plclink-{16,24,32,48,64,128,256}.png <<'PY'
import struct, sys
out, pngs = sys.argv[1], sys.argv[2:]
images = [open(p, "rb").read() for p in pngs]
header = struct.pack("<HHH", 0, 1, len(images))
offset = len(header) + 16 * len(images)
entries = b""
for data in images:
    width, height = struct.unpack(">II", data[16:24])
    entries += struct.pack("<BBBBHHII", width % 256, height % 256, 0, 0, 1, 32, len(data), offset)
    offset += len(data)
open(out, "wb").write(header + entries + b"".join(images))
PY

#!/usr/bin/env bash
# Draws the icon's PNG sizes from plclink.svg; they are committed, run this after changing it.
# Needs Debian's librsvg2-bin.
set -euo pipefail
cd "$(dirname "$0")"
for size in 16 24 32 48 64 128 256; do
    rsvg-convert -w "$size" -h "$size" plclink.svg -o "plclink-$size.png"
done

#!/usr/bin/env bash
# Renders the application icons from the one vector source, icons/mark.svg.
# Needs librsvg2-bin (rsvg-convert), icoutils (icotool) and icnsutils (png2icns).
set -euo pipefail
cd "$(dirname "$0")/../icons"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

render() { rsvg-convert --width "$1" --height "$1" --format png --output "$2" mark.svg; }

render 32 32x32.png
render 128 128x128.png
render 256 128x128@2x.png

ico_sizes=(16 24 32 48 64 256)
for size in "${ico_sizes[@]}"; do render "$size" "$work/ico-$size.png"; done
# Every image stored as PNG, as the Windows icon group expects.
icotool --create --raw="$work/ico-16.png" --raw="$work/ico-24.png" --raw="$work/ico-32.png" \
  --raw="$work/ico-48.png" --raw="$work/ico-64.png" --raw="$work/ico-256.png" --output icon.ico

icns_sizes=(16 32 48 128 256 512)
icns_inputs=()
for size in "${icns_sizes[@]}"; do
  render "$size" "$work/icns-$size.png"
  icns_inputs+=("$work/icns-$size.png")
done
png2icns icon.icns "${icns_inputs[@]}" >/dev/null

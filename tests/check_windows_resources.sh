#!/usr/bin/env bash
# Checks the Windows resources of built executables with wrestool (icoutils): the version
# information, icon group 32512 with six 32-bit PNG images, and the manifest.
# Usage: check_windows_resources.sh program.exe...
set -euo pipefail
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "$exe: $*" >&2; failures=$((failures + 1)); }

for exe in "$@"; do
  list=$(wrestool -l "$exe")
  grep -q -- '--type=16 --name=1 --language=1033' <<<"$list" || fail "no version resource"
  grep -q -- '--type=14 --name=32512 --language=1033' <<<"$list" || fail "no icon group 32512"
  grep -q -- '--type=24 --name=1 --language=1033' <<<"$list" || fail "no manifest"

  # Version information: its strings are UTF-16.
  version=$(wrestool -x --raw --type=16 "$exe" | iconv -f UTF-16LE -t UTF-8 | tr '\0' '\n')
  for text in 000004b0 CompanyName FileDescription ProductName "NURV Worker" FileVersion \
    ProductVersion 0.1.0; do
    grep -qF -- "$text" <<<"$version" || fail "version information lacks \"$text\""
  done
  # The fixed part: signature, structure version, file and product version 0.1.0.0, flags mask
  # 0x3F, flags 0, VOS_NT_WINDOWS32, VFT_APP, subtype 0 (little-endian 32-bit words).
  fixed=$(wrestool -x --raw --type=16 "$exe" | od -An -tx1 -v | tr -d ' \n')
  grep -q "bd04effe00000100010000000000000001000000000000003f000000000000000400040001000000000000" \
    <<<"$fixed" || fail "the fixed version information differs"

  # Icon group 32512: six images, 16 to 256 pixels, 32 bits each, every one stored as PNG.
  wrestool -x --type=14 --name=32512 "$exe" >"$work/icon.ico"
  sizes=$(icotool -l "$work/icon.ico" | sed -n 's/.*--width=\([0-9]*\) --height=\1 --bit-depth=32.*/\1/p' |
    sort -n | tr '\n' ' ')
  [ "$sizes" = "16 24 32 48 64 256 " ] || fail "icon sizes are \"$sizes\""
  for name in $(wrestool -l --type=3 "$exe" | sed -n 's/.*--name=\([0-9]*\).*/\1/p'); do
    wrestool -x --raw --type=3 --name="$name" "$exe" >"$work/image"
    signature=$(head -c 8 "$work/image" | od -An -tx1 | tr -d ' \n')
    [ "$signature" = "89504e470d0a1a0a" ] || fail "icon image $name is not a PNG"
  done

  manifest=$(wrestool -x --raw --type=24 --name=1 "$exe")
  for text in 'name="Microsoft.Windows.Common-Controls"' 'version="6.0.0.0"' \
    'publicKeyToken="6595b64144ccf1df"' '<longPathAware' '>true</longPathAware>' \
    'level="asInvoker"' 'uiAccess="false"'; do
    grep -qF -- "$text" <<<"$manifest" || fail "manifest lacks $text"
  done
done
if ((failures)); then exit 1; fi
echo "resources checked: $#"
